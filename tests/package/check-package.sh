#!/usr/bin/env bash
# Checks the Debian package that `cmake --workflow --preset package` built: lintian
# finds no error, the package unpacks (dpkg -x) into a scratch root, its desktop entry,
# metainfo and manual pages pass their validators, the unpacked xps2img converts a
# test file and the unpacked lumenfold runs a batch under Xvfb with a fresh home,
# keeping its files in the XDG folders and writing nothing into bin/.
# Usage: check-package.sh BUILD_DIR   (the package preset's build folder)
set -euo pipefail

build=$(cd "${1:?usage: check-package.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "check-package: $*" >&2; exit 1; }

debs=("$build"/lumenfold_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one lumenfold_*.deb in $build"
deb=${debs[0]}

scratch=$(mktemp -d /tmp/lumenfold-package.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$deb"

echo "== dpkg -x"
dpkg -x "$deb" "$root"
for f in usr/bin/lumenfold usr/bin/xps2img usr/share/lumenfold/installed \
    usr/share/applications/lumenfold.desktop usr/share/doc/lumenfold/copyright; do
    [ -e "$root/$f" ] || fail "the package lacks /$f"
done
for size in 16 32 48 64 128 256; do
    icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/lumenfold.png
    [ -f "$icon" ] || fail "the package lacks the ${size}px icon"
    [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "$icon is not ${size}x${size}"
done
dpkg-deb -f "$deb" Depends | grep -q 'qt6-translations-l10n' || fail "no dependency on Qt's translations"

echo "== desktop entry and metainfo"
desktop-file-validate "$root"/usr/share/applications/lumenfold.desktop
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml

echo "== manual pages"
"$here"/check-man-pages.sh --options-of "$root"/usr/bin/xps2img \
    "$root"/usr/share/man/man1/xps2img.1.gz --options-of "$root"/usr/bin/lumenfold \
    "$root"/usr/share/man/man1/lumenfold.1.gz "$root"/usr/share/man/man1/*.1.gz

echo "== the unpacked xps2img"
mkdir "$scratch/inputs" "$scratch/out"
"$build"/tests/make_e2e_fixtures "$scratch/inputs"
"$root"/usr/bin/xps2img "$scratch/inputs/报告 一.xps" "$scratch/out"
[ "$(head -c 3 "$scratch/out/报告 一-1.jpeg" | od -An -tx1 | tr -d ' ')" = "ffd8ff" ] ||
    fail "xps2img wrote no JPEG"
[ -f "$scratch/out/报告 一-2.jpeg" ] || fail "xps2img did not write the second page"

echo "== the unpacked lumenfold under Xvfb"
python3 "$here"/package_window.py --root "$root" \
    --make-fixtures "$build"/tests/make_e2e_fixtures --artifacts "$build"/tests/package-artifacts

echo "check-package: $(basename "$deb") passed"
