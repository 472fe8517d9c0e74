#!/usr/bin/env bash
# Fetches what the clang + libc++ presets need beyond the machine's own
# packages, into a folder outside the source tree, and installs nothing:
#
#   arm64-libcxx   LLVM's libc++, libc++abi and libunwind for AArch64 (preset
#                  `device`), Debian's arm64 packages unpacked into one folder
#   benchmark-src  the source of Debian's Google Benchmark (preset `libcxx`):
#                  the packaged library is built against libstdc++, and a
#                  libc++ program cannot link it
#
# Usage: cmake/fetch-deps.sh [arm64-libcxx | benchmark-src]...  (none: both)
# The folder is $R274_DEPS_DIR, else $XDG_CACHE_HOME/r274xqd, else
# ~/.cache/r274xqd; the presets look in the same place. Running it again
# leaves a finished part as it is.
#
# apt works on a private state folder here, so the machine's package setup is
# left untouched and root is not needed. The arm64 packages must never be
# installed (apt-get install libc++-14-dev:arm64): that pulls in libc6:arm64
# beside the cross sysroot, after which qemu loads a C library that does not
# match the cross loader and every test that starts a thread hangs.
set -euo pipefail

deps=${R274_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/r274xqd}
arm64_packages=(libc++-14-dev libc++1-14 libc++abi1-14 libc++abi-14-dev libunwind-14 libunwind-14-dev)

parts=("$@")
[ "${#parts[@]}" -gt 0 ] || parts=(arm64-libcxx benchmark-src)
for p in "${parts[@]}"; do
    case "$p" in
        arm64-libcxx | benchmark-src) ;;
        *) echo "fetch-deps.sh: unknown part '$p' (arm64-libcxx, benchmark-src)" >&2; exit 2 ;;
    esac
done

apt_dir=$deps/apt
apt_opts=()
private_apt() {
    if [ "${#apt_opts[@]}" -eq 0 ]; then
        local codename
        codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
        mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
        cat >"$apt_dir/sources.list" <<EOF
deb [arch=arm64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $codename main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $codename main
EOF
        apt_opts=(-q -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
                  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
                  -o APT::Architecture=arm64 -o APT::Architectures::=arm64
                  -o "APT::Sandbox::User=$(id -un)")
        apt-get "${apt_opts[@]}" update >/dev/null
    fi
    apt-get "${apt_opts[@]}" "$@"
}

# Each part is assembled in a scratch folder and renamed into place when
# complete, so an interrupted run leaves nothing that looks finished.
fetch_arm64_libcxx() {
    local dest=$deps/arm64-libcxx
    [ -f "$dest/.complete" ] && return 0
    local work
    work=$(mktemp -d "$deps/arm64-libcxx.XXXXXX")
    (cd "$work" && private_apt download "${arm64_packages[@]/%/:arm64}" >/dev/null)
    mkdir "$work/root"
    for deb in "$work"/*.deb; do
        dpkg-deb -x "$deb" "$work/root"
        dpkg-deb -f "$deb" Package Version | paste -sd' ' >>"$work/root/.complete"
    done
    rm -rf "$dest"
    mv "$work/root" "$dest"
    rm -rf "$work"
}

fetch_benchmark_src() {
    local dest=$deps/benchmark-src
    [ -f "$dest/.complete" ] && return 0
    local work
    work=$(mktemp -d "$deps/benchmark-src.XXXXXX")
    (cd "$work" && private_apt source --download-only benchmark >/dev/null)
    mkdir "$work/root"
    tar -xzf "$work"/benchmark_*.orig.tar.gz -C "$work/root" --strip-components=1
    basename "$work"/benchmark_*.dsc .dsc >"$work/root/.complete"
    rm -rf "$dest"
    mv "$work/root" "$dest"
    rm -rf "$work"
}

mkdir -p "$deps"
for p in "${parts[@]}"; do
    case "$p" in
        arm64-libcxx) fetch_arm64_libcxx ;;
        benchmark-src) fetch_benchmark_src ;;
    esac
    echo "$deps/$p"
done
