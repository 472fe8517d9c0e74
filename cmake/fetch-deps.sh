#!/usr/bin/env bash
# Fetches what the clang + libc++ and musl presets need beyond the machine's
# own packages, into a folder outside the source tree, and installs nothing.
# Parts, each a folder of that name:
#
#   musl-arm64           musl:arm64, musl-dev:arm64 and the kernel's headers
#                        (linux-libc-dev:arm64), unpacked with dpkg-deb -x into
#                        one root:
#                          lib/ld-musl-aarch64.so.1     the loader (-> libc.so)
#                          lib/aarch64-linux-musl/      libc.so
#                          usr/lib/aarch64-linux-musl/  crt1.o Scrt1.o crti.o
#                                                       crtn.o libc.a ...
#                          usr/include/aarch64-linux-musl/  musl's headers
#                          usr/include/{linux,asm-generic}, usr/include/
#                                                       aarch64-linux-gnu/asm
#                        qemu-aarch64 -L <root> runs its programs.
#   libcxx-musl-x86_64   LLVM's libc++, libc++abi and libunwind built from
#   libcxx-musl-aarch64  Debian's llvm-toolchain-14 source with clang for
#                        x86_64-linux-musl (against the machine's musl-dev) or
#                        aarch64-linux-musl (against musl-arm64):
#                          include/c++/v1/           libc++'s headers
#                          lib/libc++.so.1           libc++ with libc++abi in it
#                                                    (NEEDED libunwind.so.1,
#                                                    libc.so); libc++.so links it
#                          lib/libunwind.so.1        LLVM's unwinder; libunwind.so
#                          lib/libc++abi.a lib/libc++experimental.a
#                        x86_64 also:
#                          linux-include/            linux, asm, asm-generic:
#                                                    links to the machine's
#                                                    kernel headers alone
#                        aarch64 also:
#                          clang-resource/           a clang -resource-dir: the
#                                                    machine's clang headers and
#                                                    lib/linux/ with compiler-rt's
#                                                    builtins and crtbegin/crtend
#                                                    for aarch64 (Debian's
#                                                    libclang-rt-14-dev:arm64)
#   llvm-runtimes-src    the part of that source the two builds need, with
#                        Debian's patches to it applied (downloaded once)
#   qemu-plugin          include/qemu-plugin.h alone, from Debian's qemu
#                        source (the version of the machine's qemu-user)
#   benchmark-src        the source of Debian's Google Benchmark (preset
#                        `libcxx`): the packaged library is built against
#                        libstdc++, and a libc++ program cannot link it
#   arm64-libcxx         Debian's arm64 libc++, libc++abi and libunwind packages
#                        (for glibc) unpacked into one folder
#
# Usage: cmake/fetch-deps.sh [PART]...      (--help: this text)
# With no part: musl-arm64 libcxx-musl-x86_64 libcxx-musl-aarch64 qemu-plugin
# benchmark-src. The folder is $R274_DEPS_DIR, else $XDG_CACHE_HOME/r274xqd,
# else ~/.cache/r274xqd; the presets look in the same place. Running it again
# leaves a finished part as it is; each part is assembled in a scratch folder
# and renamed into place when complete. It needs no root.
#
# apt works on a private state folder with the archives the machine's apt
# already uses (its sources.list and sources.list.d), so the machine's package
# setup is left untouched. The arm64 packages must never be installed
# (apt-get install musl:arm64): that pulls in libc6:arm64 beside the cross
# sysroot, after which qemu loads a C library that does not match the cross
# loader and every test that starts a thread hangs.
#
# The libc++ builds need clang, lld, llvm-14 (llvm-ar), libclang-rt-14-dev,
# musl-tools (x86_64), cmake, ninja-build, python3, patch and xz-utils; each
# takes about 40 s on 5 cores and 80 s on 2, half of it in CMake's checks.
set -euo pipefail

deps=${R274_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/r274xqd}
all_parts=(musl-arm64 libcxx-musl-x86_64 libcxx-musl-aarch64 qemu-plugin benchmark-src arm64-libcxx
           llvm-runtimes-src)

case "${1:-}" in
    -h | --help) sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
esac
parts=("$@")
[ "${#parts[@]}" -gt 0 ] || parts=(musl-arm64 libcxx-musl-x86_64 libcxx-musl-aarch64 qemu-plugin benchmark-src)
for p in "${parts[@]}"; do
    case " ${all_parts[*]} " in
        *" $p "*) ;;
        *) echo "fetch-deps.sh: unknown part '$p' (${all_parts[*]})" >&2; exit 2 ;;
    esac
done

# The machine's apt sources as deb822 stanzas for arm64 packages and for
# sources: every enabled deb or deb-src entry of the one-line and the deb822
# files, with its options (Signed-By and the like) kept.
machine_sources() {
    local files=()
    [ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
    for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && files+=("$f")
    done
    [ "${#files[@]}" -gt 0 ] || { echo "fetch-deps.sh: the machine has no apt sources" >&2; return 1; }
    awk '
    function flush() {
        if (deb && uris != "" && suites != "" && tolower(enabled) != "no" && !seen[uris "|" suites "|" comps]++) {
            printf "Types: deb deb-src\nURIs: %s\nSuites: %s\n", uris, suites
            if (comps != "") printf "Components: %s\n", comps
            printf "Architectures: arm64\n%s%s\n", extra, extra == "" ? "" : "\n"
        }
        deb = 0; uris = suites = comps = extra = enabled = ""; keep = 0
    }
    FNR == 1 { flush() }
    FILENAME ~ /\.sources$/ {
        if ($0 ~ /^#/) next
        if ($0 ~ /^[ \t]*$/) { flush(); next }
        if ($0 ~ /^[ \t]/) { if (keep) extra = extra "\n" $0; next }
        name = tolower(substr($0, 1, index($0, ":") - 1))
        value = substr($0, index($0, ":") + 1)
        gsub(/^[ \t]+|[ \t]+$/, "", value)
        keep = 0
        if (name == "types") deb = (" " value " ") ~ /[ \t]deb(-src)?[ \t]/
        else if (name == "uris") uris = value
        else if (name == "suites") suites = value
        else if (name == "components") comps = value
        else if (name == "enabled") enabled = value
        else if (name !~ /^architectures/) { extra = extra (extra == "" ? "" : "\n") $0; keep = 1 }
        next
    }
    {
        line = $0
        sub(/#.*/, "", line)
        if (line !~ /^[ \t]*deb(-src)?[ \t]/) next
        sub(/^[ \t]*deb(-src)?[ \t]+/, "", line)
        opts = ""
        if (line ~ /^\[/) {
            opts = substr(line, 2, index(line, "]") - 2)
            line = substr(line, index(line, "]") + 1)
        }
        n = split(line, w, /[ \t]+/)
        j = 0
        for (i = 1; i <= n; ++i) if (w[i] != "") v[++j] = w[i]
        if (j < 2) next
        deb = 1; uris = v[1]; suites = v[2]
        for (i = 3; i <= j; ++i) comps = comps (comps == "" ? "" : " ") v[i]
        m = split(opts, o, /[ \t]+/)
        for (i = 1; i <= m; ++i) {
            if (index(o[i], "=") == 0) continue
            key = substr(o[i], 1, index(o[i], "=") - 1)
            val = substr(o[i], index(o[i], "=") + 1)
            if (key ~ /^arch/) continue
            gsub(/,/, " ", val)
            extra = extra (extra == "" ? "" : "\n") key ": " val
        }
        flush()
    }
    END { flush() }' "${files[@]}"
}

apt_dir=$deps/apt
apt_opts=()
# Sets apt up once per run; call it outside the subshells that use it.
apt_init() {
    if [ "${#apt_opts[@]}" -eq 0 ]; then
        mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.d"
        machine_sources >"$apt_dir/sources.d/machine.sources"
        if [ ! -s "$apt_dir/sources.d/machine.sources" ]; then
            echo "fetch-deps.sh: no enabled deb entry in the machine's apt sources" >&2
            return 1
        fi
        apt_opts=(-q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources.d"
                  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
                  -o APT::Architecture=arm64 -o APT::Architectures::=arm64
                  -o "APT::Sandbox::User=$(id -un)")
        apt-get "${apt_opts[@]}" update >/dev/null
    fi
}
private_apt() {
    apt-get "${apt_opts[@]}" "$@"
}

# The version of a package installed on the machine, or of its source
# package, if it is installed.
installed_version() {
    dpkg-query -W -f='${db:Status-Status} ${Version}\n' "$1" 2>/dev/null | awk '$1 == "installed" { print $2 }'
}
installed_source_version() {
    dpkg-query -W -f='${db:Status-Status} ${source:Version}\n' "$1" 2>/dev/null | awk '$1 == "installed" { print $2 }'
}

# Downloads the source package $1 into the current folder: the version $2
# where the archive still has it, else its newest.
source_download() {
    if [ -n "${2:-}" ] && private_apt source --download-only "$1=$2" >/dev/null 2>&1; then
        return 0
    fi
    private_apt source --download-only "$1" >/dev/null
}

scratch() {
    mktemp -d "$deps/$1.XXXXXX"
}

# Moves the finished root $2 of part $1 into place and drops the scratch $3.
finish() {
    rm -rf "${deps:?}/$1"
    mv "$2" "$deps/$1"
    rm -rf "$3"
}

# Part $1: the arm64 packages named after it, unpacked into one root.
unpack_arm64() {
    local part=$1 work
    shift
    apt_init
    work=$(scratch "$part")
    (cd "$work" && private_apt download "${@/%/:arm64}" >/dev/null)
    mkdir "$work/root"
    for deb in "$work"/*.deb; do
        dpkg-deb -x "$deb" "$work/root"
        dpkg-deb -f "$deb" Package Version | paste -sd' ' >>"$work/root/.complete"
    done
    finish "$part" "$work/root" "$work"
}

fetch_arm64_libcxx() {
    unpack_arm64 arm64-libcxx libc++-14-dev libc++1-14 libc++abi1-14 libc++abi-14-dev libunwind-14 libunwind-14-dev
}

fetch_musl_arm64() {
    unpack_arm64 musl-arm64 musl musl-dev linux-libc-dev
}

fetch_benchmark_src() {
    local work
    apt_init
    work=$(scratch benchmark-src)
    (cd "$work" && source_download benchmark)
    mkdir "$work/root"
    tar -xzf "$work"/benchmark_*.orig.tar.gz -C "$work/root" --strip-components=1
    basename "$work"/benchmark_*.dsc .dsc >"$work/root/.complete"
    finish benchmark-src "$work/root" "$work"
}

fetch_qemu_plugin() {
    local work
    apt_init
    work=$(scratch qemu-plugin)
    (cd "$work" && source_download qemu "$(installed_source_version qemu-user)")
    mkdir -p "$work/root/include"
    tar -xJf "$work"/qemu_*.orig.tar.xz -C "$work/root/include" --wildcards --strip-components=3 \
        '*/include/qemu/qemu-plugin.h'
    [ -f "$work/root/include/qemu-plugin.h" ] || { echo "fetch-deps.sh: no qemu-plugin.h in qemu's source" >&2; return 1; }
    basename "$work"/qemu_*.dsc .dsc >"$work/root/.complete"
    finish qemu-plugin "$work/root" "$work"
}

# What the runtimes' CMake reads, from the upstream tarball, without tests
# and documents; then each of Debian's patches that touches nothing else.
llvm_dirs=(cmake runtimes libcxx libcxxabi libunwind llvm/cmake llvm/utils/llvm-lit)
fetch_llvm_runtimes_src() {
    local work top
    apt_init
    work=$(scratch llvm-runtimes-src)
    (cd "$work" && source_download llvm-toolchain-14 "$(installed_source_version clang-14)")
    mkdir "$work/root" "$work/debian"
    top=$(basename "$work"/llvm-toolchain-14_*.orig.tar.xz .orig.tar.xz)
    tar -xJf "$work"/llvm-toolchain-14_*.orig.tar.xz -C "$work/root" --strip-components=1 \
        --exclude='*/test' --exclude='*/docs' --exclude='*/benchmarks' "${llvm_dirs[@]/#/$top/}"
    tar -xJf "$work"/llvm-toolchain-14_*.debian.tar.xz -C "$work/debian"
    local patches=$work/debian/debian/patches p f ok
    while read -r p _; do
        case "$p" in '' | '#'*) continue ;; esac
        ok=1
        while read -r f; do
            case "$f" in
                */test/* | */docs/* | */benchmarks/*) ok=0 ;;
                cmake/* | runtimes/* | libcxx/* | libcxxabi/* | libunwind/* | llvm/cmake/* | llvm/utils/llvm-lit/*) ;;
                *) ok=0 ;;
            esac
        done < <(awk '/^\+\+\+ / { sub(/^[^\/]*\//, "", $2); print $2 }' "$patches/$p")
        if [ "$ok" = 1 ]; then
            patch -d "$work/root" -p1 -s -N <"$patches/$p"
            echo "$p" >>"$work/root/.patches"
        fi
    done <"$patches/series"
    basename "$work"/llvm-toolchain-14_*.dsc .dsc >"$work/root/.complete"
    finish llvm-runtimes-src "$work/root" "$work"
}

# libc++ with libc++abi linked into it, over LLVM's libunwind, for
# $1-linux-musl. Needs llvm-runtimes-src, and for aarch64 musl-arm64.
build_libcxx_musl() {
    local arch=$1 triple=$1-linux-musl part=libcxx-musl-$1 work
    work=$(scratch "$part")
    local root=$work/root inc libs crt kernel resource=""
    mkdir -p "$root"
    case "$arch" in
        x86_64)
            inc=/usr/include/x86_64-linux-musl
            libs=/usr/lib/x86_64-linux-musl
            crt=$libs
            if [ ! -f "$inc/stdio.h" ] || [ ! -f "$libs/libc.so" ]; then
                echo "fetch-deps.sh: musl for x86_64 is missing: apt-get install musl-tools" >&2
                return 1
            fi
            mkdir "$root/linux-include"
            ln -s /usr/include/linux "$root/linux-include/linux"
            ln -s /usr/include/asm-generic "$root/linux-include/asm-generic"
            ln -s /usr/include/x86_64-linux-gnu/asm "$root/linux-include/asm"
            kernel=(-idirafter "$root/linux-include")
            ;;
        aarch64)
            local musl=$deps/musl-arm64
            inc=$musl/usr/include/aarch64-linux-musl
            libs="$musl/lib/aarch64-linux-musl $musl/usr/lib/aarch64-linux-musl"
            crt=$musl/usr/lib/aarch64-linux-musl
            kernel=(-idirafter "$musl/usr/include" -idirafter "$musl/usr/include/aarch64-linux-gnu")
            # compiler-rt's builtins and start files for aarch64: Debian's,
            # of the machine's clang, in a resource folder of their own.
            apt_init
            local rt=libclang-rt-14-dev:arm64 version
            version=$(installed_version clang-14)
            (cd "$work" && { { [ -n "$version" ] && private_apt download "$rt=$version" >/dev/null 2>&1; } ||
                private_apt download "$rt" >/dev/null; })
            mkdir "$work/rt"
            dpkg-deb -x "$work"/libclang-rt-14-dev_*.deb "$work/rt"
            resource=$root/clang-resource
            mkdir -p "$resource/lib/linux"
            ln -s "$(clang -print-resource-dir)/include" "$resource/include"
            local f
            for f in libclang_rt.builtins-aarch64.a clang_rt.crtbegin-aarch64.o clang_rt.crtend-aarch64.o; do
                cp "$work"/rt/usr/lib/llvm-14/lib/clang/*/lib/linux/$f "$resource/lib/linux/"
            done
            ;;
    esac
    local cflags=(${resource:+-resource-dir=$resource} -nostdlibinc -isystem "$inc" "${kernel[@]}")
    local ldflags=(-fuse-ld=lld --rtlib=compiler-rt --unwindlib=none -nostdlib++ "--gcc-toolchain=$work/no-gcc"
                   "-B$crt")
    for d in $libs; do ldflags+=("-L$d"); done
    local jobs
    jobs=$(nproc)
    [ "$jobs" -le 8 ] || jobs=8
    cmake -G Ninja -S "$deps/llvm-runtimes-src/runtimes" -B "$work/build" -Wno-dev \
        -DLLVM_ENABLE_RUNTIMES="libcxxabi;libcxx;libunwind" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$root" -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
        -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$arch" \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_C_COMPILER_TARGET="$triple" -DCMAKE_CXX_COMPILER_TARGET="$triple" \
        -DCMAKE_ASM_COMPILER_TARGET="$triple" \
        -DCMAKE_C_FLAGS="${cflags[*]}" -DCMAKE_CXX_FLAGS="${cflags[*]}" -DCMAKE_ASM_FLAGS="${cflags[*]}" \
        -DCMAKE_EXE_LINKER_FLAGS="${ldflags[*]}" -DCMAKE_SHARED_LINKER_FLAGS="${ldflags[*]}" \
        -DCMAKE_MODULE_LINKER_FLAGS="${ldflags[*]}" \
        -DCMAKE_AR="$(command -v llvm-ar-14)" -DCMAKE_RANLIB="$(command -v llvm-ranlib-14)" \
        -DLIBCXX_HAS_MUSL_LIBC=ON -DLIBCXX_CXX_ABI=libcxxabi \
        -DLIBCXX_ENABLE_STATIC=OFF -DLIBCXX_ENABLE_STATIC_ABI_LIBRARY=ON \
        -DLIBCXXABI_ENABLE_SHARED=OFF -DLIBCXXABI_USE_LLVM_UNWINDER=ON -DLIBUNWIND_ENABLE_STATIC=OFF \
        -DLIBCXX_USE_COMPILER_RT=ON -DLIBCXXABI_USE_COMPILER_RT=ON -DLIBUNWIND_USE_COMPILER_RT=ON \
        -DLLVM_INCLUDE_TESTS=OFF -DLLVM_INCLUDE_DOCS=OFF -DLIBCXX_INCLUDE_TESTS=OFF \
        -DLIBCXX_INCLUDE_BENCHMARKS=OFF -DLIBCXXABI_INCLUDE_TESTS=OFF -DLIBUNWIND_INCLUDE_TESTS=OFF \
        >"$work/configure.log" 2>&1 || { tail -n 30 "$work/configure.log" >&2; return 1; }
    cmake --build "$work/build" --target install -j "$jobs" >"$work/build.log" 2>&1 ||
        { grep -A 20 FAILED "$work/build.log" | head -n 60 >&2; return 1; }
    { cat "$deps/llvm-runtimes-src/.complete"; echo "for $triple"; } >"$root/.complete"
    finish "$part" "$root" "$work"
}

need() {
    [ -f "$deps/$1/.complete" ] || "fetch_${1//-/_}"
}

fetch_libcxx_musl_x86_64() {
    need llvm-runtimes-src
    build_libcxx_musl x86_64
}

fetch_libcxx_musl_aarch64() {
    need llvm-runtimes-src
    need musl-arm64
    build_libcxx_musl aarch64
}

mkdir -p "$deps"
for p in "${parts[@]}"; do
    need "$p"
    echo "$deps/$p"
done
