#!/usr/bin/env bash
# Builds the portable 64-bit Windows program on Debian 12, as root:
#
#   packaging/windows/build.sh [--jobs N] [--library NAME]
#
# (--library builds that one library of step 3 and stops, e.g. to build Qt beside the others.)
#
# 1. installs Debian's MinGW-w64 cross compilers (POSIX threads), wine and the build tools;
# 2. fetches the Debian source packages of the libraries that Debian does not ship for MinGW
#    (apt-get source, with a source list of its own given on the command line: the system's
#    lists stay as they are);
# 3. cross-builds them, statically, into build/windows/prefix (each library once: a second
#    run finds its stamp and goes on);
# 4. builds the program and its test programs in build/windows/program;
# 5. writes build/windows/corvane-exporter-{version}-win64.zip.
#
# Everything runs under `nice` so that other builds on the machine stay responsive.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$root/build/windows
prefix=$work/prefix
sources=$work/src
objects=$work/lib-build
logs=$work/logs
program=$work/program
jobs=2
only=
while [ $# -gt 0 ]; do
    case $1 in
        --jobs) jobs=$2; shift 2 ;;
        --library) only=$2; shift 2 ;;
        *) echo "usage: $0 [--jobs N] [--library NAME]" >&2; exit 2 ;;
    esac
done

host=x86_64-w64-mingw32
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
export CORVANE_WINDOWS_PREFIX=$prefix
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
toolchain=$here/toolchain.cmake
# Release code without debug information; the libraries are linked into one .exe.
export CFLAGS="-O2" CXXFLAGS="-O2"
nice_run() { nice -n 15 "$@"; }
say() { printf '== %s\n' "$*"; }

started=$(date +%s)
mkdir -p "$prefix/lib/pkgconfig" "$prefix/include" "$sources" "$objects" "$logs"

# --- 1. packages --------------------------------------------------------------------------
packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev mingw-w64-tools
    wine wine64
    cmake ninja-build pkg-config make autoconf automake libtool dpkg-dev python3 xxd zip
    # Qt's host tools (moc, rcc, uic) of the same version as the Qt source
    qt6-base-dev qt6-base-dev-tools
    # MuPDF's built-in base-14 fonts are made from URW's Type 1 fonts, as Debian makes them
    afdko-bin fonts-urw-base35
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    say "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
fi

# --- 2. Debian sources --------------------------------------------------------------------
source_packages=(zlib libpng1.6 libjpeg-turbo openjpeg2 jbig2dec freetype harfbuzz mupdf
                 pugixml fmtlib spdlog nlohmann-json3 googletest libzip libxlsxwriter freexl
                 qt6-base)
apt_dir=$work/apt
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
source_dir() { # the unpacked source folder of a Debian source package
    find "$sources" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | sort | tail -n 1
}
need_fetch=()
for p in "${source_packages[@]}"; do
    [ "$p" = zlib ] && continue # Debian ships zlib for MinGW
    [ -n "$(source_dir "$p")" ] || need_fetch+=("$p")
done
if [ ${#need_fetch[@]} -gt 0 ]; then
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache"
    echo "deb-src http://deb.debian.org/debian bookworm main" > "$apt_dir/sources.list"
    say "fetching Debian sources: ${need_fetch[*]}"
    apt-get "${apt_options[@]}" update
    (cd "$sources" && apt-get "${apt_options[@]}" source --download-only "${need_fetch[@]}")
    for p in "${need_fetch[@]}"; do
        dsc=$(ls "$sources/${p}_"*.dsc | sort | tail -n 1)
        (cd "$sources" && dpkg-source -x "$dsc" >/dev/null)
    done
fi

# --- 3. libraries -------------------------------------------------------------------------
stamp() { echo "$prefix/.built-$1"; }
built() { [ -f "$(stamp "$1")" ]; }
# build_library NAME: runs build_NAME with its output in logs/NAME.log, once.
build_library() {
    local name=$1
    # Two runs at once (one with --library) build each library once: the second waits.
    local lock
    exec {lock}>"$prefix/.lock-$name"
    flock "$lock"
    if built "$name"; then
        exec {lock}>&-
        return
    fi
    say "building $name (log: $logs/$name.log)"
    local t0
    t0=$(date +%s)
    # A subshell of its own, outside any condition (where bash would ignore `set -e`), so
    # that its first failing command ends it.
    local status
    set +e
    (set -ex; "build_$name") >"$logs/$name.log" 2>&1
    status=$?
    set -e
    if [ "$status" -ne 0 ]; then
        echo "building $name failed; the end of $logs/$name.log:" >&2
        tail -n 40 "$logs/$name.log" >&2
        exit 1
    fi
    touch "$(stamp "$name")"
    exec {lock}>&-
    say "$name built in $(($(date +%s) - t0)) s"
}
# cmake_library NAME SOURCE [OPTIONS...]: configures, builds and installs a CMake project.
cmake_library() {
    local name=$1 src=$2
    shift 2
    # The build folder is kept: a run that was stopped goes on where it was.
    nice_run cmake -G Ninja -S "$src" -B "$objects/$name" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
        -DBUILD_TESTING=OFF "$@"
    nice_run cmake --build "$objects/$name" -j "$jobs"
    nice_run cmake --install "$objects/$name"
}

build_zlib() {
    # Debian's MinGW zlib: a pkg-config file for the libraries that look for it.
    cat >"$prefix/lib/pkgconfig/zlib.pc" <<EOF
prefix=/usr/$host
Name: zlib
Description: zlib compression library (Debian's MinGW-w64 build)
Version: 1.2.13
Libs: -L\${prefix}/lib -lz
Cflags: -I\${prefix}/include
EOF
}
build_libpng1.6() {
    cmake_library libpng "$(source_dir libpng1.6)" -DPNG_SHARED=OFF -DPNG_TESTS=OFF \
        -DPNG_EXECUTABLES=OFF -DPNG_TOOLS=OFF
}
build_libjpeg-turbo() {
    cmake_library libjpeg "$(source_dir libjpeg-turbo)" -DENABLE_SHARED=OFF -DWITH_SIMD=OFF \
        -DWITH_TURBOJPEG=OFF
}
build_openjpeg2() {
    cmake_library openjpeg "$(source_dir openjpeg2)" -DBUILD_CODEC=OFF -DBUILD_DOC=OFF
}
build_jbig2dec() {
    # Only the library (the command-line decoder is not needed); its own small makefile.
    local src
    src=$(source_dir jbig2dec)
    rm -rf "${objects:?}/jbig2dec" && cp -r "$src" "$objects/jbig2dec"
    # The configuration that autoconf would write: without it the sources take MSVC's
    # (config_win32.h). jbig2.h defines `inline` away when it is not a macro, which turns the
    # inline functions of MinGW's C library headers into definitions in every object: a macro
    # `inline` that stands for itself keeps the keyword.
    echo '#define HAVE_STDINT_H 1' >"$objects/jbig2dec/config.h"
    echo '#include <stdint.h>' >"$objects/jbig2dec/config_types.h"
    nice_run make -C "$objects/jbig2dec" -f Makefile.unix -j "$jobs" libjbig2dec.a \
        CC="$CC" CFLAGS="-O2 -DHAVE_CONFIG_H -Dinline=inline -Wno-unused-parameter"
    "$RANLIB" "$objects/jbig2dec/libjbig2dec.a"
    install -m 644 "$objects/jbig2dec/libjbig2dec.a" "$prefix/lib/"
    install -m 644 "$objects/jbig2dec/jbig2.h" "$prefix/include/"
}
build_freetype() {
    cmake_library freetype "$(source_dir freetype)" -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_PNG=ON \
        -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BROTLI=ON -DFT_REQUIRE_ZLIB=ON
}
build_harfbuzz() {
    cmake_library harfbuzz "$(source_dir harfbuzz)" -DHB_HAVE_FREETYPE=ON -DHB_HAVE_GLIB=OFF \
        -DHB_HAVE_ICU=OFF -DHB_HAVE_GOBJECT=OFF -DHB_BUILD_SUBSET=OFF -DHB_BUILD_UTILS=OFF \
        -DHB_BUILD_TESTS=OFF
}
build_mupdf() {
    # Reading and rendering PDF files only: no JavaScript, no other document types or
    # outputs; the base-14 fonts built in (as Debian builds them), no CJK or Noto fallbacks.
    local src
    src=$(source_dir mupdf)
    rm -rf "${objects:?}/mupdf" && cp -r "$src" "$objects/mupdf"
    local m=$objects/mupdf
    patch -d "$m" -p1 <"$here/patches/mupdf-html5-without-gumbo.patch"
    (cd "$m/resources/fonts/urw" && mkdir -p input &&
        for f in /usr/share/fonts/type1/urw-base35/*; do ln -sf "$f" "input/$(basename "$f")"; done &&
        mv input/D050000L.afm input/Dingbats.afm && mv input/D050000L.t1 input/Dingbats.t1 &&
        PATH=$PATH:/usr/libexec/afdko bash tocff.sh && mv D050000L.cff Dingbats.cff)
    local features=(-DFZ_ENABLE_JS=0 -DFZ_ENABLE_ICC=0 -DFZ_ENABLE_HTML=0 -DFZ_ENABLE_EPUB=0
        -DFZ_ENABLE_XPS=0 -DFZ_ENABLE_SVG=0 -DFZ_ENABLE_CBZ=0 -DFZ_ENABLE_IMG=0
        -DFZ_ENABLE_OCR_OUTPUT=0 -DFZ_ENABLE_DOCX_OUTPUT=0 -DFZ_ENABLE_ODT_OUTPUT=0
        -DTOFU -DTOFU_CJK -DTOFU_SIL -DTOFU_NOTO)
    local flags=(OS=mingw64-cross build=release verbose=yes prefix="$prefix"
        CC="$CC" CXX="$CXX" LD="$CC" AR="$AR" CC_FOR_BUILD=cc
        USE_SYSTEM_LIBS=yes USE_SYSTEM_MUJS=yes USE_SYSTEM_LCMS2=yes USE_TESSERACT=no
        HAVE_OBJCOPY=no HAVE_GLUT=no HAVE_X11=no HAVE_LIBCRYPTO=no HAVE_CURL=no
        XCFLAGS="${features[*]}"
        SYS_FREETYPE_CFLAGS="-I$prefix/include/freetype2"
        SYS_HARFBUZZ_CFLAGS="-I$prefix/include/harfbuzz"
        SYS_OPENJPEG_CFLAGS="-I$prefix/include/openjpeg-2.5 -DOPJ_STATIC"
        SYS_LIBJPEG_CFLAGS="-I$prefix/include" SYS_JBIG2DEC_CFLAGS="-I$prefix/include"
        SYS_ZLIB_CFLAGS="")
    nice_run make -C "$m" "${flags[@]}" generate
    nice_run make -C "$m" -j "$jobs" "${flags[@]}" libs
    install -m 644 "$m"/build/mingw64-cross/release/libmupdf.a "$prefix/lib/"
    cp -r "$m/include/mupdf" "$prefix/include/"
    cat >"$prefix/lib/pkgconfig/mupdf.pc" <<EOF
prefix=$prefix
Name: mupdf
Description: MuPDF (PDF only, static)
Version: 1.21.1
Cflags: -I\${prefix}/include
Libs: -L\${prefix}/lib -lmupdf
Libs.private: -lharfbuzz -lfreetype -lopenjp2 -ljpeg -ljbig2dec -lz
EOF
}
build_pugixml() { cmake_library pugixml "$(source_dir pugixml)"; }
build_fmtlib() { cmake_library fmt "$(source_dir fmtlib)" -DFMT_TEST=OFF -DFMT_DOC=OFF; }
build_spdlog() {
    cmake_library spdlog "$(source_dir spdlog)" -DSPDLOG_FMT_EXTERNAL=ON \
        -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF -DSPDLOG_BUILD_BENCH=OFF
}
build_nlohmann-json3() {
    cmake_library nlohmann-json "$(source_dir nlohmann-json3)" -DJSON_BuildTests=OFF
}
build_googletest() { cmake_library googletest "$(source_dir googletest)" -DBUILD_GMOCK=OFF; }
build_libzip() {
    cmake_library libzip "$(source_dir libzip)" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
        -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
        -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
        -DBUILD_DOC=OFF
}
build_libxlsxwriter() {
    # With its own copy of minizip (Debian links the system's), and its own temporary files
    # in %TEMP% (the C library's tmpfile() writes to the drive's root on Windows).
    cmake_library libxlsxwriter "$(source_dir libxlsxwriter)" -DUSE_SYSTEM_MINIZIP=OFF \
        -DUSE_STANDARD_TMPFILE=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF
}
build_iconv() {
    # freexl converts .xls texts with iconv, which Windows lacks: a small iconv over the
    # Windows code page API (packaging/windows/iconv) stands in.
    rm -rf "${objects:?}/iconv" && mkdir -p "$objects/iconv"
    "$CC" -O2 -Wall -c "$here/iconv/iconv.c" -o "$objects/iconv/iconv.o"
    rm -f "$prefix/lib/libiconv.a"
    "$AR" rcs "$prefix/lib/libiconv.a" "$objects/iconv/iconv.o"
    install -m 644 "$here/iconv/iconv.h" "$here/iconv/localcharset.h" "$prefix/include/"
}
build_freexl() {
    local src
    src=$(source_dir freexl)
    rm -rf "${objects:?}/freexl" && mkdir -p "$objects/freexl"
    (cd "$objects/freexl" &&
        nice_run "$src/configure" --host=$host --prefix="$prefix" --disable-shared \
            CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" &&
        nice_run make -j "$jobs" && make install)
    # freexl.pc names no iconv: the program's link needs it.
    sed -i 's/^Libs: \(.*\)$/Libs: \1 -liconv/' "$prefix/lib/pkgconfig/freexl.pc"
}
build_qt6-base() {
    # Qt 6 base: Core, Gui, Widgets and Test with the Windows platform plugin and the
    # PNG and ICO image formats; its host tools (moc, rcc, uic) are Debian's own Qt 6.
    # Debian's source leaves out wintab (tablets), so tablet events are off.
    local src
    src=$(source_dir qt6-base)
    # The source folder is built in place: the patch goes in once.
    if ! patch -d "$src" -p1 -R --dry-run -s <"$here/patches/qtbase-windows-without-opengl.patch" \
        >/dev/null 2>&1; then
        patch -d "$src" -p1 <"$here/patches/qtbase-windows-without-opengl.patch"
    fi
    cmake_library qtbase "$src" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DQT_BUILD_MANUAL_TESTS=OFF -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF \
        -DFEATURE_opengl=OFF -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF \
        -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF \
        -DFEATURE_tabletevent=OFF -DFEATURE_vulkan=OFF -DFEATURE_direct2d=OFF \
        -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_openssl=OFF -DFEATURE_glib=OFF \
        -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_freetype=OFF -DFEATURE_fontconfig=OFF \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_harfbuzz=OFF \
        -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF \
        -DFEATURE_system_md4c=OFF -DFEATURE_sql_sqlite=OFF
}

libraries=(zlib libpng1.6 libjpeg-turbo openjpeg2 jbig2dec freetype harfbuzz mupdf pugixml
           fmtlib spdlog nlohmann-json3 googletest libzip libxlsxwriter iconv freexl qt6-base)
if [ -n "$only" ]; then
    build_library "$only"
    exit 0
fi
for name in "${libraries[@]}"; do
    build_library "$name"
done
libraries_done=$(date +%s)

# --- 4. the program -----------------------------------------------------------------------
say "building the program in $program"
nice_run cmake -G Ninja -S "$root" -B "$program" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCORVANE_WINDOWS_PREFIX="$prefix" -DCORVANE_WINDOW=ON \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >/dev/null
nice_run cmake --build "$program" -j "$jobs"

# --- 5. the zip ---------------------------------------------------------------------------
version=$(sed -n 's/^project(corvane_exporter VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
name=corvane-exporter-$version-win64
stage=$work/stage/$name
rm -rf "$work/stage" && mkdir -p "$stage"
cp "$program/bin/corvane-exporter.exe" "$stage/"
"$host-strip" "$stage/corvane-exporter.exe"
cp -r "$program/bin/mappings" "$program/bin/assets" "$stage/"
cp "$root/README.md" "$stage/README.md"
cp "$root/LICENSE" "$stage/LICENSE.txt"
mkdir -p "$stage/third-party-licences"
licence_file() { # the licence text of a Debian source package, named after the package
    local src
    src=$(source_dir "$1")
    cp "$src/debian/copyright" "$stage/third-party-licences/$1.txt"
}
for p in "${source_packages[@]}"; do
    if [ "$p" = zlib ]; then
        cp /usr/share/doc/libz-mingw-w64-dev/copyright "$stage/third-party-licences/zlib.txt"
    elif [ "$p" != googletest ]; then # the tests' library is not in the zip
        licence_file "$p"
    fi
done
cp /usr/share/doc/fonts-urw-base35/copyright "$stage/third-party-licences/fonts-urw-base35.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$stage/third-party-licences/mingw-w64.txt"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/third-party-licences/gcc-runtime.txt"
zip_file=$work/$name.zip
rm -f "$zip_file"
(cd "$work/stage" && zip -qr -9 "$zip_file" "$name")
ended=$(date +%s)
say "libraries: $((libraries_done - started)) s; program and zip: $((ended - libraries_done)) s"
say "wrote $zip_file ($(du -h "$zip_file" | cut -f1))"
