# Sourced by the benchmarks: a working folder removed at exit (WORK), the
# documents to measure (FILES: the arguments, or the generated 32-page A4
# report made with MAKEDOC and, when the shared corpus is there, its 33-page
# Word sample) and median, which reads numbers a line and prints their median.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

FILES=()
for f in "$@"; do FILES+=("$(realpath "$f")"); done
if [ ${#FILES[@]} -eq 0 ]; then
    "$MAKEDOC" "$WORK/report-32p.xps" 32
    FILES=("$WORK/report-32p.xps")
    CORPUS="$(dirname "$0")/../../shared/corpus/real/aspose-SampleFromWord_1.xps"
    [ -f "$CORPUS" ] && FILES+=("$(realpath "$CORPUS")")
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
