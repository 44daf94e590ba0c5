#!/usr/bin/env bash
# Checks the Debian packages that `cmake --workflow --preset package` built, xps2img
# and lumenfold: lintian finds nothing, even with --pedantic; xps2img holds the
# converter, its manual page, the archive recipe and its copyright file, depends on
# no Qt and no fonts, names the MuPDF it was built with in Built-Using, and its
# binary is stripped and hardened (hardening-check); unpacked alone (dpkg -x) into a
# fresh root it converts a test file. Then both unpack into another root, where the
# desktop entry, metainfo and manual pages pass their validators and the unpacked
# lumenfold runs a batch under Xvfb with a fresh home, keeping its files in the XDG
# folders and writing nothing into bin/.
# Usage: check-package.sh BUILD_DIR   (the package preset's build folder)
set -euo pipefail

build=$(cd "${1:?usage: check-package.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "check-package: $*" >&2; exit 1; }

one_deb() {
    local debs=("$build/$1"_*.deb)
    [ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one $1_*.deb in $build"
    echo "${debs[0]}"
}
converter_deb=$(one_deb xps2img)
window_deb=$(one_deb lumenfold)

scratch=$(mktemp -d /tmp/lumenfold-package.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

echo "== Debian's optimisation"
# dpkg-buildflags' -O (-O2; -O0 with DEB_BUILD_OPTIONS=noopt) is the last one
# every file is compiled with: the build type adds none after it.
expected_o=$(dpkg-buildflags --get CXXFLAGS | grep -oE -- '-O[0-9s]' | tail -n 1)
last_o=$(python3 -c 'import json, re, sys
print("\n".join(sorted({(re.findall(r" -O[0-9s]", e["command"]) or [" none"])[-1].strip()
                         for e in json.load(open(sys.argv[1]))})))' "$build/compile_commands.json")
[ "$last_o" = "$expected_o" ] || fail "the package is compiled with $last_o, not Debian's $expected_o"

echo "== lintian --pedantic"
lintian --pedantic --fail-on error,warning,info,pedantic --tag-display-limit 0 \
    "$converter_deb" "$window_deb"

echo "== what each package holds"
# Every file of a package, without the folders that only lead to them.
files_of() { dpkg-deb --fsys-tarfile "$1" | tar -t | grep -v '/$' | sed 's|^\./|/|' | sort; }
converter_files=$(files_of "$converter_deb")
expected=$(printf '%s\n' /usr/bin/xps2img /usr/share/doc/xps2img/changelog.gz \
    /usr/share/doc/xps2img/copyright /usr/share/lintian/overrides/xps2img \
    /usr/share/man/man1/xps2img.1.gz /usr/share/xps2img/xps2img-archive.sh)
[ "$converter_files" = "$expected" ] ||
    fail "the xps2img package holds"$'\n'"$converter_files"$'\n'"instead of"$'\n'"$expected"
if files_of "$window_deb" | grep -E 'xps2img' >/dev/null; then
    fail "the lumenfold package holds xps2img's files: $(files_of "$window_deb" | grep xps2img)"
fi

echo "== dependencies"
converter_depends=$(dpkg-deb -f "$converter_deb" Depends)
echo "xps2img: $converter_depends"
if grep -Ei 'qt|fonts-|libx|libgl|wayland' <<<"$converter_depends" >/dev/null; then
    fail "xps2img depends on more than the libraries it links: $converter_depends"
fi
window_depends=$(dpkg-deb -f "$window_deb" Depends)
grep -q "xps2img (= $(dpkg-deb -f "$converter_deb" Version))" <<<"$window_depends" ||
    fail "lumenfold does not depend on this xps2img: $window_depends"
grep -q 'qt6-translations-l10n' <<<"$window_depends" || fail "no dependency on Qt's translations"

echo "== Built-Using"
mupdf_version=$(dpkg-query -W -f='${source:Version}' libmupdf-dev)
mupdf="mupdf (= $mupdf_version)"
built_using=$(dpkg-deb -f "$converter_deb" Built-Using)
echo "xps2img: $built_using"
grep -qF "$mupdf" <<<"$built_using" || fail "xps2img's Built-Using does not name $mupdf"
# Only what the linked binary holds: MuPDF's fonts by the folder they came from
# (nm of the unstripped build), and nothing of a package it holds none of.
linked=$(nm --defined-only "$build/bin/xps2img")
for pair in fonts-android:droid fonts-noto:noto fonts-noto-cjk:han fonts-sil-charis:sil \
    fonts-urw-base35:urw; do
    package=${pair%%:*} folder=${pair#*:}
    if grep -q "_binary_resources_fonts_${folder}_" <<<"$linked"; then
        grep -q "\b$package (=" <<<"$built_using" || fail "Built-Using lacks $package, whose fonts xps2img holds"
    else
        ! grep -q "\b$package (=" <<<"$built_using" || fail "Built-Using names $package, of which xps2img holds nothing"
    fi
done
! grep -q "texlive" <<<"$built_using" || fail "Built-Using names texlive, of which xps2img holds nothing"

echo "== the corresponding source"
version=$(dpkg-deb -f "$converter_deb" Version)
archive="$build/lumenfold_${version}_source.tar.gz"
[ -f "$archive" ] || fail "no source archive $archive beside the packages"
archived=$(tar -tzf "$archive" | sed "s|^lumenfold-$version/||" | grep -v '/$' | sort)
if git -C "$here/../.." rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    missing=$(comm -23 <(git -C "$here/../.." ls-files | sort) - <<<"$archived" | head -n 5)
    [ -z "$missing" ] || fail "the source archive lacks files of the tree: $missing"
fi
grep -qF "apt-get source mupdf=$mupdf_version" <<<"$(tar -xzOf "$archive" "lumenfold-$version/MUPDF-SOURCE")" ||
    fail "the source archive's MUPDF-SOURCE does not name $mupdf"
for deb in "$converter_deb" "$window_deb"; do
    name=$(dpkg-deb -f "$deb" Package)
    copyright=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$name/copyright")
    grep -qF "lumenfold_${version}_source.tar.gz" <<<"$copyright" ||
        fail "$name's copyright does not say where its source is"
done

# What dpkg-buildflags turns on (hardening=+all). Not control-flow protection
# (-fcf-protection): Debian 12 does not build with it, its static MuPDF
# included, so no binary linking it can be marked as protected.
hardened() { hardening-check --nocfprotection "$@"; }

echo "== xps2img unpacked alone"
root=$scratch/xps2img-root
dpkg -x "$converter_deb" "$root"
for binary in "$root"/usr/bin/xps2img; do
    readelf -S "$binary" | grep -q '\.symtab' && fail "$binary is not stripped"
    readelf -d "$binary" | grep -qE 'RPATH|RUNPATH' && fail "$binary names a library path"
    hardened "$binary"
done
grep -q '^License: AGPL-3.0-or-later$' "$root"/usr/share/doc/xps2img/copyright ||
    fail "the copyright file has no AGPL-3.0 paragraph"
grep -q 'GNU AFFERO GENERAL PUBLIC LICENSE' "$root"/usr/share/doc/xps2img/copyright ||
    fail "the copyright file does not carry the AGPL-3.0 text"
mkdir "$scratch/inputs" "$scratch/out"
"$build"/tests/make_e2e_fixtures "$scratch/inputs"
"$root"/usr/bin/xps2img "$scratch/inputs/报告 一.xps" "$scratch/out"
[ "$(head -c 3 "$scratch/out/报告 一-1.jpeg" | od -An -tx1 | tr -d ' ')" = "ffd8ff" ] ||
    fail "xps2img wrote no JPEG"
[ -f "$scratch/out/报告 一-2.jpeg" ] || fail "xps2img did not write the second page"
usage=$("$root"/usr/share/xps2img/xps2img-archive.sh 2>&1 || true)
grep -q '^xps2img-archive.sh \[-S LOGIN\]' <<<"$usage" ||
    fail "the installed archive recipe does not tell its usage: $usage"

echo "== both unpacked"
root=$scratch/root
dpkg -x "$converter_deb" "$root"
dpkg -x "$window_deb" "$root"
for f in usr/bin/lumenfold usr/bin/xps2img usr/share/lumenfold/installed \
    usr/share/applications/lumenfold.desktop usr/share/doc/lumenfold/copyright; do
    [ -e "$root/$f" ] || fail "the packages lack /$f"
done
readelf -S "$root"/usr/bin/lumenfold | grep -q '\.symtab' && fail "lumenfold is not stripped"
readelf -d "$root"/usr/bin/lumenfold | grep -qE 'RPATH|RUNPATH' && fail "lumenfold names a library path"
# The window calls libc's fortifiable functions only where their sizes are not
# known when compiled, so hardening-check finds none protected there; that every
# file was compiled with Fortify Source is checked in the compile commands.
hardened --nofortify "$root"/usr/bin/lumenfold
unfortified=$(python3 -c '
import json, sys
for c in json.load(open(sys.argv[1])):
    if "-D_FORTIFY_SOURCE=2" not in c["command"] or "-fstack-protector-strong" not in c["command"]:
        print(c["file"])' "$build"/compile_commands.json)
[ -z "$unfortified" ] || fail "compiled without the hardening flags: $unfortified"
for size in 16 32 48 64 128 256; do
    icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/lumenfold.png
    [ -f "$icon" ] || fail "the package lacks the ${size}px icon"
    [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "$icon is not ${size}x${size}"
done

echo "== desktop entry and metainfo"
desktop-file-validate "$root"/usr/share/applications/lumenfold.desktop
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml

echo "== manual pages"
"$here"/check-man-pages.sh --options-of "$root"/usr/bin/xps2img \
    "$root"/usr/share/man/man1/xps2img.1.gz --options-of "$root"/usr/bin/lumenfold \
    "$root"/usr/share/man/man1/lumenfold.1.gz "$root"/usr/share/man/man1/*.1.gz

echo "== the unpacked lumenfold under Xvfb"
python3 "$here"/package_window.py --root "$root" \
    --make-fixtures "$build"/tests/make_e2e_fixtures --artifacts "$build"/tests/package-artifacts

echo "check-package: $(basename "$converter_deb") and $(basename "$window_deb") passed"
