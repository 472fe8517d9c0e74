#!/bin/sh
# Runs count_bench's builds under qemu-aarch64 with the instruction-counting
# plugin and prints guest instructions per call, ours beside musl's plain
# routines (and glibc's, for reference), with the ratios.
#
#   count_table.sh PLUGIN CALLS OURS MUSL [GLIBC]
#
# OURS, MUSL and GLIBC are each the command that runs that build, one word
# list: the emulator with its options, then the program (count_bench built
# with COUNT_OURS, and as static programs of musl and glibc). The plugin's
# option is put after the emulator's name. Fails unless every build counts
# its calibration routine at exactly 64 instructions a call.
set -eu

if [ "$#" -lt 4 ]; then
    echo "usage: count_table.sh PLUGIN CALLS OURS MUSL [GLIBC]" >&2
    exit 2
fi
plugin=$1
calls=$2
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run LABEL COMMAND: LABEL.names (case, calls) and LABEL.counts (two a case).
run() {
    label=$1
    # shellcheck disable=SC2086 # the command is a word list
    set -- $2
    emulator=$1
    shift
    if ! "$emulator" -plugin "$plugin,out=$work/$label.counts" "$@" "$calls" >"$work/$label.names"; then
        echo "count_table.sh: the $label build failed under $emulator" >&2
        exit 1
    fi
    # Instructions a call: the routine's run less the stub's, plus the
    # stub's own ret, which the difference took away.
    if ! paste "$work/$label.names" - - <"$work/$label.counts" |
        awk -F '\t' -v label="$label" '
            NF != 4 || $3 !~ /^[0-9]+$/ || $4 !~ /^[0-9]+$/ { bad = 1; exit }
            { per = ($4 - $3) / $2 + 1; print $1 "\t" per }
            NR == 1 && per != 64 {
                printf "count_table.sh: %s counts %s instructions a call of the 64-instruction calibration routine\n", label, per > "/dev/stderr"
                bad = 1; exit
            }
            END { exit bad }' >"$work/$label.per"; then
        echo "count_table.sh: the $label build's counts are not one pair for each case" >&2
        exit 1
    fi
}

run ours "$1"
run musl "$2"
sides="ours musl"
if [ "$#" -ge 3 ]; then
    run glibc "$3"
    sides="ours musl glibc"
fi

cut -f1 "$work/ours.per" >"$work/cases"
for s in $sides; do
    if ! cut -f1 "$work/$s.per" | cmp -s - "$work/cases"; then
        echo "count_table.sh: the $s build ran other cases than ours" >&2
        exit 1
    fi
done

echo "Guest instructions per call on AArch64 (qemu-aarch64, $calls calls a case)"
echo
if [ -f "$work/glibc.per" ]; then
    paste "$work/ours.per" "$work/musl.per" "$work/glibc.per" | cut -f1,2,4,6
else
    paste "$work/ours.per" "$work/musl.per" | cut -f1,2,4
fi | awk -F '\t' '
    function cell(x) { return x == int(x) ? sprintf("%d", x) : sprintf("%.1f", x) }
    BEGIN {
        printf "| %-34s | %9s | %9s |", "routine", "ours", "musl"
        glibc = 0
    }
    NR == 1 {
        glibc = NF == 4
        if (glibc) printf " %9s |", "glibc"
        printf " %9s |", "ours/musl"
        if (glibc) printf " %10s |", "ours/glibc"
        printf "\n|%s|%s|%s|", "------------------------------------", "----------:", "----------:"
        if (glibc) printf "%s|", "----------:"
        printf "%s|", "----------:"
        if (glibc) printf "%s|", "-----------:"
        printf "\n"
    }
    NR == 1 { next } # the calibration, checked above
    {
        printf "| %-34s | %9s | %9s |", $1, cell($2), cell($3)
        if (glibc) printf " %9s |", cell($4)
        printf " %9.2f |", $2 / $3
        if (glibc) printf " %10.2f |", $2 / $4
        printf "\n"
    }'
