#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests and the tools need.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config clang-format
    # MuPDF ships static libraries only; these are what they link against.
    libmupdf-dev libmujs-dev libgumbo-dev libopenjp2-7-dev libjbig2dec0-dev
    libharfbuzz-dev libfreetype-dev libjpeg-dev libpng-dev zlib1g-dev libbrotli-dev
    qt6-base-dev libgl-dev
    libxlsxwriter-dev libzip-dev libpugixml-dev libfreexl-dev
    nlohmann-json3-dev libspdlog-dev libfmt-dev
    libgtest-dev
    # the Debian package: cpack's DEB generator finds the libraries' packages with these; the
    # icons are drawn from one SVG picture; lintian and desktop-file-validate check the package
    dpkg-dev file librsvg2-bin lintian desktop-file-utils
    # test tools: MuPDF's Python binding for the parity check, openpyxl to read back XLSX,
    # Xvfb for the window screenshot check; fontTools to build the embedded fonts of the parity
    # check from DejaVu Sans
    python3 python3-fitz python3-openpyxl xvfb xauth python3-fonttools
    # the mapping walkthrough's commands, which a test runs as typed
    jq
    # the organizer printer's second PDF producer: reportlab with Debian's TrueType fonts
    python3-reportlab fonts-dejavu-core fonts-dejavu-extra fonts-liberation2
    # the fuzz targets (tests/fuzz/run.sh): clang with libFuzzer and the sanitizer runtimes
    clang-14 libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
