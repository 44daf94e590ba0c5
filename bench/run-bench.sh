#!/usr/bin/env bash
# Renders the same documents with xps2img (one thread and every core), its two
# peers (mutool draw, xpstojpeg) and the floor (MuPDF interpreting and
# rasterising plus libjpeg-turbo encoding, nothing else, one thread), side by
# side in one run. Each is run REPEAT times; medians of wall time and peak
# memory (of all its processes together, xps2img_treepeak) are printed, with pages per second and
# ratios against xps2img -j1. The machine's capacity is one row too: as many
# copies of xps2img -j1 at once as there are cores, each on its own copy of
# the document, their time divided by their number (what the machine does
# with every core when nothing has to be shared); every-core time is put
# against it, and so is its own CPU time spread over the cores (the time with
# no core ever idle: the rest is the start and the last pages), and every
# core's CPU time against -j1's (what spreading the pages costs). Each
# document ends with its goals, and the run with one line per document of
# every-core time against capacity and of CPU time against -j1. Then PNG:
# PNG_FILES one-page files (default 200; 0 for none) with every core, with -j1
# and with mutool draw (one thread).
#
#   bench/run-bench.sh BUILD_DIR [FILE.xps ...]
# BUILD_DIR is a release build folder (bin/xps2img, bench/xps2img_floor,
# bench/xps2img_bench_doc, bench/xps2img_treepeak). Without files, the documents of documents.sh and
# a generated 4-page A2 report are used. PEERS=0 leaves out mutool and
# xpstojpeg.
# BASELINE=/path/to/an/older/xps2img adds that build's rows, measured in the
# same run, and the ratio of the two (before a change and after it).
# PAGES20K=1 adds a document of 20,000 small pages at a low resolution, where
# the page lookup, not the drawing, is what is measured.
# SHARED_MB=N adds 8 pages sharing one part that inflates to N MB: the peak
# should stay near one copy per document thread (1 + cores / 8 of them).
set -euo pipefail

BUILD=$(realpath "${1:?usage: run-bench.sh BUILD_DIR [FILE.xps ...]}")
shift
REPEAT=${REPEAT:-3}
BASELINE=${BASELINE:-}
DPI=300
XPS2IMG="$BUILD/bin/xps2img"
FLOOR="$BUILD/bench/xps2img_floor"
MAKEDOC="$BUILD/bench/xps2img_bench_doc"
TREEPEAK="$BUILD/bench/xps2img_treepeak"
CORES=$(nproc)
for tool in /usr/bin/time mutool xpstojpeg "$XPS2IMG" "$FLOOR" "$TREEPEAK" ${BASELINE:+"$BASELINE"}; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

# shellcheck source=documents.sh
source "$(dirname "$0")/documents.sh"
if [ $# -eq 0 ]; then
    "$MAKEDOC" "$WORK/report-a2-4p.xps" 4 a2
    FILES+=("$WORK/report-a2-4p.xps")
fi
PNG_FILES=${PNG_FILES:-200}
PEERS=${PEERS:-1}
SUMMARY=()

# measure NAME COMMAND...: runs it REPEAT times in a fresh output folder and
# sets SECONDS_MEDIAN (wall time, to the microsecond: time's own is in
# hundredths, a tenth of a run of 0.1 s), KB_MEDIAN (the peak of all its
# processes at once) and CPU_MEDIAN (user and system seconds, /usr/bin/time's,
# of the command alone).
measure() {
    local name=$1 times=() kbs=() cpus=() start end
    shift
    for _ in $(seq "$REPEAT"); do
        rm -rf "$WORK/out" && mkdir "$WORK/out"
        start=$(date +%s.%N)
        (cd "$WORK/out" && "$TREEPEAK" "$WORK/peak" /usr/bin/time -f "%U %S" -o "$WORK/time" "$@" >/dev/null 2>"$WORK/stderr") ||
            { echo "$name failed:" >&2; cat "$WORK/stderr" >&2; exit 1; }
        end=$(date +%s.%N)
        read -r user system <"$WORK/time"
        read -r kb <"$WORK/peak"
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')")
        kbs+=("$kb")
        cpus+=("$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')")
    done
    SECONDS_MEDIAN=$(printf '%s\n' "${times[@]}" | median)
    KB_MEDIAN=$(printf '%s\n' "${kbs[@]}" | median)
    CPU_MEDIAN=$(printf '%s\n' "${cpus[@]}" | median)
}

# measure_builds ARGS...: runs xps2img ARGS and, with BASELINE, the baseline's
# ARGS, one after the other REPEAT times, so that both meet the same load on a
# shared machine; sets SECONDS_MEDIAN, KB_MEDIAN and CPU_MEDIAN for this
# build and BASE_SECONDS and BASE_KB for the baseline.
measure_builds() {
    local times=() kbs=() cpus=() base_times=() base_kbs=() saved=$REPEAT
    REPEAT=1
    for _ in $(seq "$saved"); do
        measure xps2img "$XPS2IMG" "$@"
        times+=("$SECONDS_MEDIAN") kbs+=("$KB_MEDIAN") cpus+=("$CPU_MEDIAN")
        if [ -n "$BASELINE" ]; then
            measure baseline "$BASELINE" "$@"
            base_times+=("$SECONDS_MEDIAN") base_kbs+=("$KB_MEDIAN")
        fi
    done
    REPEAT=$saved
    SECONDS_MEDIAN=$(printf '%s\n' "${times[@]}" | median)
    KB_MEDIAN=$(printf '%s\n' "${kbs[@]}" | median)
    CPU_MEDIAN=$(printf '%s\n' "${cpus[@]}" | median)
    if [ -n "$BASELINE" ]; then
        BASE_SECONDS=$(printf '%s\n' "${base_times[@]}" | median)
        BASE_KB=$(printf '%s\n' "${base_kbs[@]}" | median)
    fi
}

# capacity FILE: CORES copies of xps2img -j1 at once, REPEAT times; sets
# CAPACITY_SECONDS to the median wall time divided by CORES.
capacity() {
    local times=()
    for _ in $(seq "$REPEAT"); do
        rm -rf "$WORK/out" && mkdir "$WORK/out"
        local pids=() start end
        start=$(date +%s.%N)
        for k in $(seq "$CORES"); do
            mkdir "$WORK/out/$k"
            "$XPS2IMG" "$1" "$WORK/out/$k" -f jpeg -d "$DPI" -i p -j 1 >/dev/null 2>"$WORK/stderr.$k" &
            pids+=($!)
        done
        for pid in "${pids[@]}"; do
            wait "$pid" || { echo "a copy of xps2img -j1 failed:" >&2; cat "$WORK"/stderr.* >&2; exit 1; }
        done
        end=$(date +%s.%N)
        times+=("$(awk -v a="$start" -v b="$end" -v n="$CORES" 'BEGIN { print (b - a) / n }')")
    done
    CAPACITY_SECONDS=$(printf '%s\n' "${times[@]}" | median)
}

for file in "${FILES[@]}"; do
    pages=$("$FLOOR" "$file" "$DPI" | awk '{ print $2 }')
    echo
    echo "== $(basename "$file"): $pages pages at $DPI dpi, $CORES cores, median of $REPEAT runs"
    floor_line=$("$FLOOR" "$file" "$DPI")
    floor=$(for _ in $(seq "$REPEAT"); do "$FLOOR" "$file" "$DPI" | awk '{ print $10 }'; done | median)
    echo "floor parts (one run): $floor_line"

    declare -A secs=() kb=()
    measure_builds "$file" "$WORK/out" -f jpeg -d "$DPI" -i p -j 1
    secs[j1]=$SECONDS_MEDIAN kb[j1]=$KB_MEDIAN secs[base1]=${BASE_SECONDS:-} kb[base1]=${BASE_KB:-}
    cpu_one=$CPU_MEDIAN
    measure_builds "$file" "$WORK/out" -f jpeg -d "$DPI" -i p -j "$CORES"
    secs[jall]=$SECONDS_MEDIAN kb[jall]=$KB_MEDIAN secs[baseall]=${BASE_SECONDS:-} kb[baseall]=${BASE_KB:-}
    cpu_all=$CPU_MEDIAN
    capacity "$file"
    secs[capacity]=$CAPACITY_SECONDS
    if [ "$PEERS" = 1 ]; then
        measure mutool mutool draw -q -r "$DPI" -o "$WORK/out/out%d.png" "$file"
        secs[mutool]=$SECONDS_MEDIAN kb[mutool]=$KB_MEDIAN
        measure xpstojpeg xpstojpeg -r "$DPI" "$file" "$WORK/out/out"
        secs[xpstojpeg]=$SECONDS_MEDIAN kb[xpstojpeg]=$KB_MEDIAN
    fi

    printf '%-28s %9s %9s %10s %12s\n' tool seconds pages/s "peak MB" "vs -j1"
    row() { # label seconds kb
        awk -v l="$1" -v s="$2" -v k="$3" -v p="$pages" -v b="${secs[j1]}" \
            'BEGIN { printf "%-28s %9.3f %9.2f %10s %11.2fx\n", l, s, p / s, (k == "" ? "-" : sprintf("%.0f", k / 1024)), b / s }'
    }
    row "floor (MuPDF + TurboJPEG)" "$floor" ""
    row "xps2img -j1" "${secs[j1]}" "${kb[j1]}"
    row "xps2img -j$CORES" "${secs[jall]}" "${kb[jall]}"
    row "capacity: $CORES × -j1 at once, /$CORES" "${secs[capacity]}" ""
    # No schedule beats the work itself spread over every core: what is left
    # above this is time with cores idle (the start, the last pages).
    row "-j$CORES's CPU time, /$CORES" "$(awk -v c="$cpu_all" -v n="$CORES" 'BEGIN { print c / n }')" ""
    if [ -n "$BASELINE" ]; then
        row "baseline -j1" "${secs[base1]}" "${kb[base1]}"
        row "baseline -j$CORES" "${secs[baseall]}" "${kb[baseall]}"
        awk -v a="${secs[j1]}" -v b="${secs[base1]}" -v m="${secs[jall]}" -v n="${secs[baseall]}" \
            -v ka="${kb[j1]}" -v kb1="${kb[base1]}" -v km="${kb[jall]}" -v kn="${kb[baseall]}" -v c="$CORES" 'BEGIN {
            printf "this build / baseline: -j1 time %.3f, memory %.3f; -j%d time %.3f, memory %.3f\n", a / b, ka / kb1, c, m / n, km / kn
        }'
    fi
    if [ "$PEERS" = 1 ]; then
        row "mutool draw (png)" "${secs[mutool]}" "${kb[mutool]}"
        row "xpstojpeg" "${secs[xpstojpeg]}" "${kb[xpstojpeg]}"
    fi
    awk -v f="$floor" -v a="${secs[j1]}" -v m="${secs[jall]}" -v c="$CORES" -v cap="${secs[capacity]}" \
        -v ca="$cpu_all" -v c1="$cpu_one" -v base="${secs[baseall]}" 'BEGIN {
        printf "goal: -j1 within 3%% of the floor: %.1f%% over -> %s\n", (a / f - 1) * 100, (a <= f * 1.03) ? "met" : "NOT met"
        printf "goal: -j%d within 1.25x of the capacity: %.2fx -> %s\n", c, m / cap, (m <= cap * 1.25) ? "met" : "NOT met"
        printf "goal: -j%d CPU time within 1.5x of -j1 CPU time: %.2fx -> %s\n", c, ca / c1, (ca <= c1 * 1.5) ? "met" : "NOT met"
        if (base != "")
            printf "goal: -j%d no slower than the baseline: %.3fx its time -> %s\n", c, m / base, (m <= base) ? "met" : "NOT met"
    }'
    if [ "$PEERS" = 1 ]; then
        awk -v a="${secs[j1]}" -v mu="${secs[mutool]}" -v xj="${secs[xpstojpeg]}" 'BEGIN {
            printf "goal: ahead of both peers: mutool %.2fx, xpstojpeg %.2fx slower than -j1 -> %s\n", mu / a, xj / a, (a < mu && a < xj) ? "met" : "NOT met"
        }'
    fi
    SUMMARY+=("$(awk -v n="$(basename "$file")" -v a="${secs[j1]}" -v m="${secs[jall]}" -v cap="${secs[capacity]}" \
        -v ca="$cpu_all" -v c1="$cpu_one" -v f="$floor" -v base="${secs[baseall]}" -v k="${kb[jall]}" -v bk="${kb[baseall]}" 'BEGIN {
        printf "%-26s %8.3f %8.3f %8.3f %7.2fx %7.2fx %+7.1f%% %8s %8s\n", n, a, m, cap, m / cap, ca / c1, (a / f - 1) * 100,
            (base == "" ? "-" : sprintf("%.3f", m / base)), (bk == "" ? "-" : sprintf("%.2f", k / bk))
    }')")
    unset secs kb
done

echo
echo "== every document: seconds, medians of $REPEAT runs; -j$CORES against capacity, its CPU time against -j1's"
printf '%-26s %8s %8s %8s %8s %8s %8s %8s %8s\n' document -j1 "-j$CORES" capacity "/cap" "CPU/j1" "j1-floor" "/base" "MB/base"
printf '%s\n' "${SUMMARY[@]}"

if [ "$PNG_FILES" -gt 0 ]; then
    # One-page documents as PNG: what PNG's encoding, not the drawing, costs.
    mkdir "$WORK/png"
    "$MAKEDOC" "$WORK/page.xps" 1
    for i in $(seq "$PNG_FILES"); do cp "$WORK/page.xps" "$WORK/png/doc$i.xps"; done
    PNGS=("$WORK"/png/*.xps)
    echo
    echo "== PNG: $PNG_FILES one-page A4 files at $DPI dpi, $CORES cores, median of $REPEAT runs"
    declare -A png=()
    measure_builds -o "$WORK/out" -f png -d "$DPI" -j "$CORES" "${PNGS[@]}"
    png[jall]=$SECONDS_MEDIAN png[baseall]=${BASE_SECONDS:-}
    measure_builds -o "$WORK/out" -f png -d "$DPI" -j 1 "${PNGS[@]}"
    png[j1]=$SECONDS_MEDIAN png[base1]=${BASE_SECONDS:-}
    # One thread is mutool's default; %d is the page of each file.
    measure mutool mutool draw -q -r "$DPI" -o "$WORK/out/out%d.png" "${PNGS[@]}"
    png[mutool]=$SECONDS_MEDIAN
    printf '%-28s %9s %9s %12s\n' tool seconds pages/s "vs -j1"
    pngrow() { awk -v l="$1" -v s="$2" -v n="$PNG_FILES" -v b="${png[j1]}" 'BEGIN { printf "%-28s %9.3f %9.2f %11.2fx\n", l, s, n / s, b / s }'; }
    pngrow "xps2img -j1" "${png[j1]}"
    pngrow "xps2img -j$CORES" "${png[jall]}"
    if [ -n "$BASELINE" ]; then
        pngrow "baseline -j1" "${png[base1]}"
        pngrow "baseline -j$CORES" "${png[baseall]}"
    fi
    pngrow "mutool draw (one thread)" "${png[mutool]}"
    awk -v a="${png[j1]}" -v m="${png[jall]}" -v mu="${png[mutool]}" -v c="$CORES" 'BEGIN {
        printf "goal: PNG -j%d at least 5x faster than -j1: %.2fx -> %s\n", c, a / m, (a >= 5 * m) ? "met" : "NOT met"
        printf "goal: PNG -j%d no slower than mutool draw: %.2fx its time -> %s\n", c, m / mu, (m <= mu) ? "met" : "NOT met"
    }'
fi

if [ "${PAGES20K:-}" = 1 ]; then
    # Many small pages: a linear page lookup renders these in seconds.
    "$MAKEDOC" "$WORK/many.xps" 20000 small
    echo
    echo "== 20,000 small pages at 10 dpi, -j$CORES, median of $REPEAT runs"
    printf '%-28s %9s %9s %10s\n' tool seconds pages/s "peak MB"
    measure_builds "$WORK/many.xps" "$WORK/out" -d 10 -i p -j "$CORES"
    row20k() { awk -v l="$1" -v s="$2" -v k="$3" 'BEGIN { printf "%-28s %9.3f %9.0f %10.0f\n", l, s, 20000 / s, k / 1024 }'; }
    row20k xps2img "$SECONDS_MEDIAN" "$KB_MEDIAN"
    if [ -n "$BASELINE" ]; then row20k baseline "$BASE_SECONDS" "$BASE_KB"; fi
fi

if [ -n "${SHARED_MB:-}" ]; then
    "$MAKEDOC" "$WORK/shared.xps" 8 shared "$SHARED_MB"
    readers=$((1 + CORES / 8))
    echo
    echo "== 8 pages sharing a part of $SHARED_MB MB, -j$CORES ($readers document threads), median of $REPEAT runs"
    printf '%-28s %9s %10s %18s\n' tool seconds "peak MB" "copies of the part"
    measure_builds "$WORK/shared.xps" "$WORK/out" -d 10 -i p -j "$CORES"
    rowshared() { awk -v l="$1" -v s="$2" -v k="$3" -v m="$SHARED_MB" 'BEGIN { printf "%-28s %9.3f %10.0f %18.2f\n", l, s, k / 1024, k / 1024 / m }'; }
    rowshared xps2img "$SECONDS_MEDIAN" "$KB_MEDIAN"
    if [ -n "$BASELINE" ]; then rowshared baseline "$BASE_SECONDS" "$BASE_KB"; fi
fi
