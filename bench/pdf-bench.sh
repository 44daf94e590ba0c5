#!/usr/bin/env bash
# One PDF per document: xps2img -f pdf against its peers, mutool convert (the
# same MuPDF writer, as it comes) and xpstopdf (libgxps over cairo), on the
# same documents in one run; mutool both as it comes (streams left
# uncompressed) and with -O compress, which is what xps2img writes. Each is run REPEAT times; the median wall time
# and the PDF's size are printed side by side, with the ratios against
# xps2img, and whether pdftotext finds the text in each.
#
#   bench/pdf-bench.sh BUILD_DIR [FILE.xps ...]
# BUILD_DIR is a release build folder (bin/xps2img, bench/xps2img_bench_doc).
# Without files, the generated 32-page A4 report and, when the shared corpus
# is there, its 33-page Word sample are used, as run-bench.sh does.
set -euo pipefail

BUILD=$(realpath "${1:?usage: pdf-bench.sh BUILD_DIR [FILE.xps ...]}")
shift
REPEAT=${REPEAT:-5}
XPS2IMG="$BUILD/bin/xps2img"
MAKEDOC="$BUILD/bench/xps2img_bench_doc"
for tool in /usr/bin/time mutool xpstopdf pdftotext pdfinfo "$XPS2IMG"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

# shellcheck source=documents.sh
source "$(dirname "$0")/documents.sh"

# measure PDF COMMAND...: runs COMMAND, which writes PDF, REPEAT times; sets
# SECONDS_MEDIAN, KB (the PDF's size) and WORDS (what pdftotext reads of it).
measure() {
    local pdf=$1 times=()
    shift
    for _ in $(seq "$REPEAT"); do
        rm -rf "$WORK/out" && mkdir "$WORK/out"
        /usr/bin/time -f "%e" -o "$WORK/time" "$@" >/dev/null 2>"$WORK/stderr" ||
            { echo "$* failed:" >&2; cat "$WORK/stderr" >&2; exit 1; }
        times+=("$(cat "$WORK/time")")
    done
    SECONDS_MEDIAN=$(printf '%s\n' "${times[@]}" | median)
    KB=$(($(stat -c %s "$pdf") / 1024))
    WORDS=$(pdftotext "$pdf" - | wc -w)
}

for file in "${FILES[@]}"; do
    name=$(basename "${file%.*}")
    echo
    echo "== $(basename "$file"), median of $REPEAT runs"
    printf '%-28s %9s %10s %9s %9s %8s\n' tool seconds "size KB" "time vs" "size vs" words
    measure "$WORK/out/$name.pdf" "$XPS2IMG" -f pdf --no-progress "$file" "$WORK/out"
    base_s=$SECONDS_MEDIAN base_kb=$KB
    row() { # label
        awk -v l="$1" -v s="$SECONDS_MEDIAN" -v k="$KB" -v bs="$base_s" -v bk="$base_kb" -v w="$WORDS" \
            'BEGIN { printf "%-28s %9.3f %10d %8.2fx %8.2fx %8d\n", l, s, k, s / bs, k / bk, w }'
    }
    row "xps2img -f pdf"
    measure "$WORK/out/out.pdf" mutool convert -o "$WORK/out/out.pdf" "$file"
    row "mutool convert"
    measure "$WORK/out/out.pdf" mutool convert -O compress -o "$WORK/out/out.pdf" "$file"
    row "mutool convert -O compress"
    measure "$WORK/out/out.pdf" xpstopdf "$file" "$WORK/out/out.pdf"
    row "xpstopdf"
done
