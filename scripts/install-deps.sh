#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Lumenfold needs.
# Safe to run again: apt-get skips what is already there. Works as root or through sudo.
set -euo pipefail

packages=(
    # build
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev qt6-qpa-plugins libgl-dev
    libmupdf-dev libharfbuzz-dev libfreetype-dev libjbig2dec0-dev libopenjp2-7-dev
    libjpeg62-turbo-dev libturbojpeg0-dev zlib1g-dev libmujs-dev libgumbo-dev libbrotli-dev
    libpugixml-dev libseccomp-dev
    nlohmann-json3-dev
    # JPEG XR images and ICC colours in xps2img
    libjxr-dev liblcms2-dev
    # formatting check
    clang-format-14
    # fuzz targets: clang with libFuzzer and the sanitizer runtimes, llvm-symbolizer for their stacks
    clang libclang-rt-14-dev llvm
    # tests: a real X server for the end-to-end test, CJK fonts for the Chinese texts,
    # and tools that drive and look at the window
    xvfb xauth x11-utils xdotool imagemagick fonts-noto-cjk fonts-dejavu-core python3
    # a private session bus for the taskbar-progress test
    dbus-daemon
    # the many-machine recipe for xps2img and its test; jq reads its report
    parallel rsync jq
    # xps2img's fixtures: a JPEG XR encoder and CMYK profiles; transicc's colours
    libjxr-tools libgs-common liblcms2-utils
    # the PDF's checks: its structure, its text and its pages read by other readers
    qpdf poppler-utils
    # the window's names and states as a screen reader reads them
    at-spi2-core python3-pyatspi
    # CI's fresh Debian root, where the README's commands are proved
    debootstrap
    # the Debian packages and their checks: dependencies from the binaries, lintian,
    # the desktop entry, metainfo and manual page validators, hardening-check;
    # Qt's own translations
    dpkg-dev lintian desktop-file-utils appstream man-db qt6-translations-l10n devscripts
    # benchmark peers
    mupdf-tools libgxps-utils time
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
