#!/bin/sh
# Whether the linked xps2img really sends MuPDF's zip lookups through ZipIndex's
# wraps (-Wl,--wrap on xps2img_core). The linker applies a wrap only to calls
# between object files it links itself: with a shared libmupdf, LTO, or MuPDF's
# reader moved into one file with the functions it calls, the index and the
# empty-name guard would drop out without a word. So the machine code is read:
# MuPDF's XPS reader must call the wraps, and the originals may be called only
# by the wraps and by MuPDF's archive code itself (fz_open_zip_archive opens
# through fz_open_zip_archive_with_stream in its own file; the wrap of the
# former indexes what the latter opened).
#     check-link-hooks.sh XPS2IMG
set -eu
binary=$1
calls=$(objdump -d --no-show-raw-insn "$binary" | awk '
    /^[0-9a-f]+ <[^>]*>:$/ { caller = substr($2, 2, length($2) - 3) }
    /(call|jmp) +[0-9a-f]+ <(__wrap_)?fz_(open_zip_archive_with_stream|open_zip_archive|has_archive_entry|read_archive_entry|open_archive_entry)>$/ {
        callee = $NF; gsub(/[<>]/, "", callee); print caller " " callee
    }' | sort -u)

failed=0
for needed in "xps_open_document_with_stream __wrap_fz_open_zip_archive_with_stream" \
              "xps_has_part __wrap_fz_has_archive_entry" \
              "xps_read_part __wrap_fz_read_archive_entry"; do
    if ! printf '%s\n' "$calls" | grep -qx "$needed"; then
        echo "MuPDF's XPS reader does not reach the wrap: ${needed% *} should call ${needed#* }"
        failed=1
    fi
done
unwrapped=$(printf '%s\n' "$calls" | grep -v ' __wrap_' |
    grep -Ev '^(__wrap_fz_[a-z_]+|fz_open_zip_archive|(has|read|open)_multi_entry) ' || true)
if [ -n "$unwrapped" ]; then
    echo "calls that bypass the wraps (caller, callee):"
    printf '%s\n' "$unwrapped"
    failed=1
fi
if [ "$failed" -ne 0 ]; then
    echo "$binary: the link-time hooks of xps2img/ZipIndex.h are not all reached"
    exit 1
fi
echo "$binary: MuPDF's zip lookups go through the wraps"
