#!/usr/bin/env bash
# Many small documents: COUNT one-page files (the benchmark's A4 report page)
# converted at 300 dpi by one `xps2img -o OUTDIR FILE...` run, against COUNT
# runs of `xps2img FILE OUTDIR` one after the other (what the window does per
# file), and against the archive recipe (GNU parallel, a job per core).
# Each is run REPEAT times; the medians of wall time are printed with pages per
# second and the ratios.
#
#   bench/many-files.sh BUILD_DIR [COUNT]
set -euo pipefail

BUILD=$(realpath "${1:?usage: many-files.sh BUILD_DIR [COUNT]}")
COUNT=${2:-1000}
REPEAT=${REPEAT:-3}
DPI=300
XPS2IMG="$BUILD/bin/xps2img"
MAKEDOC="$BUILD/bench/xps2img_bench_doc"
RECIPE="$(realpath "$(dirname "$0")/../scripts/xps2img-archive.sh")"
for tool in "$XPS2IMG" "$MAKEDOC" parallel; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
mkdir "$WORK/in"
"$MAKEDOC" "$WORK/page.xps" 1
for i in $(seq "$COUNT"); do cp "$WORK/page.xps" "$WORK/in/doc$i.xps"; done
(cd "$WORK/in" && ls) >"$WORK/list"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# measure COMMAND...: runs it REPEAT times in the input folder with a fresh
# output folder and prints the median wall time in seconds.
measure() {
    local times=()
    for _ in $(seq "$REPEAT"); do
        rm -rf "$WORK/out" && mkdir "$WORK/out"
        local start end
        start=$(date +%s.%N)
        (cd "$WORK/in" && "$@") >/dev/null 2>"$WORK/stderr" || { cat "$WORK/stderr" >&2; exit 1; }
        end=$(date +%s.%N)
        [ "$(find "$WORK/out" -name '*.jpeg' | wc -l)" -eq "$COUNT" ] || { echo "not $COUNT images: $*" >&2; exit 1; }
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
    done
    printf '%s\n' "${times[@]}" | median
}

one_run() { xargs -a "$WORK/list" -d '\n' "$XPS2IMG" -f jpeg -d "$DPI" -o "$WORK/out"; }
single_runs() {
    while read -r f; do "$XPS2IMG" "$f" "$WORK/out" -f jpeg -d "$DPI" -i "${f%.xps}-"; done <"$WORK/list"
}
recipe() { XPS2IMG="$XPS2IMG" "$RECIPE" ../out -d "$DPI" <"$WORK/list"; }

echo "== $COUNT one-page A4 files at $DPI dpi, $(nproc) cores, median of $REPEAT runs"
one=$(measure one_run)
single=$(measure single_runs)
spread=$(measure recipe)
printf '%-40s %9s %9s %9s\n' "" seconds pages/s "vs -o"
for row in "one xps2img -o run:$one" "$COUNT single xps2img runs:$single" "archive recipe, a job per core:$spread"; do
    awk -v l="${row%%:*}" -v s="${row##*:}" -v n="$COUNT" -v b="$one" \
        'BEGIN { printf "%-40s %9.2f %9.1f %8.2fx\n", l, s, n / s, s / b }'
done
awk -v a="$single" -v b="$one" 'BEGIN { printf "single runs take %.2f times as long as one -o run\n", a / b }'
