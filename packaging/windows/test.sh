#!/usr/bin/env bash
# Tests the Windows build under wine, after packaging/windows/build.sh:
#
#   packaging/windows/test.sh [--skip-units] [--skip-lists] [--skip-window]
#
# The Linux side is build/release, built here; CORVANE_LINUX_BUILD names another Linux build
# folder that is already built (its program, organizer printer and printed samples; the
# list comparison, compare-lists, is built in it here).
#
# 1. the unit test programs of base, table, reading, the readers and the document list and
#    workbook run under wine and pass (the document list's tests read the written lists back
#    with the project's C++ read-back);
# 2. the batch mode of the Windows program and of the Linux build (build/release) read the
#    printed samples of every product and PDF producer, in every layout and file type, and
#    the lists they write are compared cell by cell by compare-lists
#    (packaging/windows/compare_lists.cpp; CSV files: every Windows record ends in CR LF);
# 3. the window starts under wine on an X server and window-screenshots takes its pictures
#    (into build/windows/screenshots).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$root/build/windows
program=$work/program
linux=${CORVANE_LINUX_BUILD:-$root/build/release}
units=1 lists=1 window=1
for a in "$@"; do
    case $a in
        --skip-units) units=0 ;;
        --skip-lists) lists=0 ;;
        --skip-window) window=0 ;;
        *) echo "usage: $0 [--skip-units] [--skip-lists] [--skip-window]" >&2; exit 2 ;;
    esac
done

export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
say() { printf '== %s\n' "$*"; }
failures=()

for p in xvfb xauth python3-openpyxl; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$p"; }
done
[ -x "$program/bin/test_base.exe" ] || { echo "run packaging/windows/build.sh first" >&2; exit 1; }
if [ ! -d "$WINEPREFIX" ]; then
    say "making the wine prefix $WINEPREFIX"
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w
fi

# The Linux build: the reference lists, and the organizer printer for the samples.
if [ -z "${CORVANE_LINUX_BUILD:-}" ]; then
    say "building the Linux reference (build/release)"
    bash "$root/scripts/install-deps.sh"
    (cd "$root" && cmake --preset release >/dev/null &&
        nice -n 15 cmake --build --preset release --target corvane-exporter printed_samples)
fi
# The lists are compared with the project's own read-back (and, on Linux, openpyxl).
nice -n 15 cmake --build "$linux" --target compare-lists >/dev/null
# The samples the Windows tests read, printed as the Linux build printed its own.
rm -rf "$program/printed-samples"
cp -r "$linux/printed-samples" "$program/printed-samples"

started=$(date +%s)

# --- 1. unit tests ------------------------------------------------------------------------
# The written lists are read back in C++ (tests/support/read_back), under wine as on Linux;
# on Linux openpyxl reads each of them too. One document list test writes its source workbook
# with openpyxl itself (a workbook of another program's making): it needs Debian's Python and
# is left out under wine. (The other test programs leave out their Linux-only tests in their
# sources.)
linux_only_document_list_tests=('DateSystems/CopiedAsStored.*')
filter_of() {
    if [ "$1" = test_document_list ]; then
        local IFS=:
        echo "--gtest_filter=-${linux_only_document_list_tests[*]}"
    fi
}
if [ "$units" = 1 ]; then
    for t in test_base test_table test_reading test_document_list test_drake test_cch \
             test_lacerte test_ultratax; do
        say "wine $t.exe"
        if (cd "$program" && wine "bin/$t.exe" --gtest_brief=1 $(filter_of "$t")) \
            >"$work/$t.log" 2>&1; then
            tail -n 3 "$work/$t.log"
        else
            failures+=("$t")
            tail -n 30 "$work/$t.log"
        fi
    done
fi

# --- 2. the lists of the batch mode ---------------------------------------------------------
if [ "$lists" = 1 ]; then
    compared=0
    runs=$work/list-runs
    rm -rf "$runs"
    for producer_dir in "$program"/printed-samples/*/; do
        producer=$(basename "$producer_dir")
        for product_dir in "$producer_dir"*/; do
            product=$(basename "$product_dir")
            option=$product
            [ "$product" = cch ] && option=axcess
            for layout in entry organizer client; do
                for type in xlsx csv; do
                    case_name=$producer-$product-$layout-$type
                    for side in linux windows; do
                        mkdir -p "$runs/$case_name/$side"
                        cp "$product_dir"*.pdf "$runs/$case_name/$side/"
                    done
                    args=(--product "$option" --layout "$layout" --type "$type" --no-timestamp --quiet)
                    "$linux/bin/corvane-exporter" --folder "$runs/$case_name/linux" "${args[@]}" \
                        >"$runs/$case_name/linux.out" 2>&1 || true
                    (cd "$runs/$case_name" && wine "$program/bin/corvane-exporter.exe" \
                        --folder "windows" "${args[@]}") >"$runs/$case_name/windows.out" 2>&1 || true
                    if "$linux/bin/compare-lists" "$runs/$case_name/linux" \
                        "$runs/$case_name/windows" "$type" >"$runs/$case_name/compare.txt" 2>&1; then
                        compared=$((compared + $(head -n 1 "$runs/$case_name/compare.txt")))
                    else
                        failures+=("lists $case_name")
                        cat "$runs/$case_name/compare.txt"
                    fi
                done
            done
        done
    done
    say "$compared lists compared cell by cell"
fi

# --- 3. the window ----------------------------------------------------------------------------
if [ "$window" = 1 ]; then
    shots=$work/screenshots
    rm -rf "$shots" && mkdir -p "$shots"
    say "window-screenshots under wine"
    if (cd "$program" && xvfb-run -a -s "-screen 0 1280x1024x24" \
            wine bin/window-screenshots.exe "$shots") >"$work/window.log" 2>&1 &&
        ls "$shots"/*.png >/dev/null 2>&1; then
        ls "$shots"
    else
        failures+=("window")
        tail -n 30 "$work/window.log"
    fi
fi

say "tests took $(($(date +%s) - started)) s"
if [ ${#failures[@]} -gt 0 ]; then
    echo "FAILED: ${failures[*]}" >&2
    exit 1
fi
say "all passed"
