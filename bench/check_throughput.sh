#!/bin/sh
# Checking a production batch against only reading it: forges COUNT distinct
# dumps with otp-forge (each its own serial, AF and aperture codes), then
# runs check_bench, which times `cat FILES > /dev/null`, the bare
# `otp-inspect --check FILES > /dev/null` and the line's whole command
# (`--check --golden GOLDEN --report PAGE`, the golden image being the
# bundled sample) side by side, interleaved, and prints the ratio of each
# check to cat, of the medians and of the fastest runs, for one core, two
# cores and all cores. The target is a ratio of at most 3 for both.
#
# usage: bench/check_throughput.sh [BUILD_DIR [COUNT [REPETITIONS [CORE [CORE2]]]]]
#   defaults: build/default 10000 7, the last core this may use for the
#   one-core runs, and it with the last other one for the two-core runs
#   (none when this may use one core only).
set -eu
build=${1:-build/default}
count=${2:-10000}
reps=${3:-7}
allowed=$(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' | while IFS=- read -r a b; do seq "$a" "${b:-$a}"; done)
core=${4:-$(echo "$allowed" | tail -1)}
core2=${5:-$(echo "$allowed" | grep -vx "$core" | tail -1)}
forge=$build/tools/otp-forge/otp-forge
bench=$build/bench/check_bench
src=$(cd "$(dirname "$0")/.." && pwd)
for f in "$forge" "$bench" "$build/tools/otp-inspect/otp-inspect"; do
    [ -x "$f" ] || { echo "check_throughput: $f is not built" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/check-throughput.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/desc" "$work/dumps"

# One description per module, forged in parallel.
awk -v n="$count" -v sample="$src/samples/r274xqd_sample.otp.txt" -v dir="$work/desc" 'BEGIN {
    for (i = 0; i < n; i++) {
        f = sprintf("%s/m%05d.otp.txt", dir, i)
        serial = sprintf("R274XQD4E032512%07dKT9Q2B6M", i)
        printf "include = \"%s\"\nserial.module.bytes = \"%s\"\nfuse_id.bytes = \"%s\"\n", sample, serial, serial > f
        printf "af_calib.points[0].lens_pos = %d\naf_calib.points[1].lens_pos = %d\n", 200 + i % 25, 310 + i % 17 > f
        printf "aperture.entries[1].code_first = %d\n", 1980 + i % 41 > f
        close(f)
    }
}'
ls "$work/desc" | sed 's/\.otp\.txt$//' |
    xargs -P "$(nproc)" -n 100 sh -c 'f=$0 w=$1; shift; for m; do "$f" "$w/desc/$m.otp.txt" -o "$w/dumps/$m.bin" || exit 255; done' \
        "$forge" "$work"
ls "$work"/dumps/*.bin > "$work/list"
echo "forged $(wc -l < "$work/list") dumps of $(stat -c %s "$(head -1 "$work/list")") bytes in $work/dumps"
# Every dump must pass, or the check would be timed on a different path.
"$build/tools/otp-inspect/otp-inspect" --check - < "$work/list" | tail -1

"$bench" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
    --benchmark_format=json --benchmark_out="$work/result.json" --benchmark_out_format=json \
    "$work/list" "$build/samples/r274xqd_sample.bin" "$core" $core2 > /dev/null
python3 - "$work/result.json" "$core" $core2 <<'PY'
import json, statistics, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["run_name"].split("/iterations")[0], []).append(b["real_time"])
def show(scope, label):
    cat = runs["cat/" + scope]
    for what in ("check", "full"):
        check = runs[what + "/" + scope]
        print("%-22s %-5s cat median %8.1f ms  fastest %8.1f ms | check median %8.1f ms  fastest %8.1f ms | "
              "ratio median %.2f  fastest %.2f" % (label, what, statistics.median(cat), min(cat),
                                                  statistics.median(check), min(check),
                                                  statistics.median(check) / statistics.median(cat),
                                                  min(check) / min(cat)))
show("one_core", "one core (core %s)" % sys.argv[2])
if len(sys.argv) > 3:
    show("two_cores", "two cores (%s,%s)" % (sys.argv[2], sys.argv[3]))
show("all_cores", "all cores")
PY
