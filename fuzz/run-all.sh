#!/usr/bin/env bash
# Runs every fuzz target for a bounded time from its seeds and fails when any of
# them finds a crash, a leak, a timeout or a memory blow-up. The input that did
# it is printed as base64, so a failure in a CI log can be replayed by hand:
#   base64 -d > input <<'END' ... END;  build/fuzz/fuzz/<target> input
# Usage: fuzz/run-all.sh [SECONDS_PER_TARGET]   (default 60; build the fuzz preset first)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
bin=build/fuzz/fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# target, seed folder (committed text, or made at build time), dictionary, own options
targets=(
    "fuzz_feed_walk fuzz/corpus/feed_walk fuzz/xml.dict"
    "fuzz_ini_file fuzz/corpus/ini_file fuzz/ini_file.dict"
    "fuzz_package $bin/corpus/package fuzz/xml.dict -max_len=65536"
    "fuzz_mend_markup fuzz/corpus/mend_markup fuzz/xml.dict"
    "fuzz_uri_list fuzz/corpus/uri_list fuzz/uri_list.dict"
)

failed=()
for entry in "${targets[@]}"; do
    read -r name seeds dict options <<<"$entry"
    # New inputs go to a scratch folder; the seed folder is only read.
    mkdir -p "$work/$name/corpus" "$work/$name/found"
    echo "== $name: ${seconds} s from $seeds"
    status=0
    "$bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -dict="$dict" ${options:-} -print_final_stats=1 -artifact_prefix="$work/$name/found/" \
        "$work/$name/corpus" "$seeds" >"$work/$name/log" 2>&1 || status=$?
    # Inputs that were merely slow are written too; they are no failure.
    found=$(find "$work/$name/found" -type f ! -name 'slow-unit-*' | sort)
    if [ "$status" -eq 0 ] && [ -z "$found" ]; then
        grep -E '^(#[0-9]+[[:space:]]+DONE|Done|stat::number_of_executed_units|stat::peak_rss_mb)' \
            "$work/$name/log" || true
        continue
    fi
    failed+=("$name")
    echo "!! $name failed (exit code $status); its output ends:"
    tail -n 80 "$work/$name/log"
    for input in $found; do
        echo "!! $(basename "$input") ($(stat -c %s "$input") bytes), base64:"
        base64 "$input"
        echo "!! end of $(basename "$input")"
    done
done

if [ "${#failed[@]}" -ne 0 ]; then
    echo "fuzzing failed: ${failed[*]}"
    exit 1
fi
echo "fuzzing: all ${#targets[@]} targets ran ${seconds} s each without a finding"
