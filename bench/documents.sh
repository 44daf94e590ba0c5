# Sourced by the benchmarks: a working folder removed at exit (WORK), the
# documents to measure (FILES: the arguments, or documents of several shapes
# made with MAKEDOC: a 32-page A4 report, a 50-page form of small text runs in
# six fonts, 16 pages of photographs, 3 A1 posters; and, when the shared
# corpus is there, its 33-page Word sample) and median, which reads numbers a
# line and prints their median.
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

FILES=()
for f in "$@"; do FILES+=("$(realpath "$f")"); done
if [ ${#FILES[@]} -eq 0 ]; then
    "$MAKEDOC" "$WORK/report-32p.xps" 32
    "$MAKEDOC" "$WORK/form-50p.xps" 50 form
    "$MAKEDOC" "$WORK/images-16p.xps" 16 images
    "$MAKEDOC" "$WORK/poster-a1-3p.xps" 3 poster
    FILES=("$WORK/report-32p.xps" "$WORK/form-50p.xps" "$WORK/images-16p.xps" "$WORK/poster-a1-3p.xps")
    CORPUS="$(dirname "$0")/../../shared/corpus/real/aspose-SampleFromWord_1.xps"
    [ -f "$CORPUS" ] && FILES+=("$(realpath "$CORPUS")")
fi

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
