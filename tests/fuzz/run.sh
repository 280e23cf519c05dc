#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   tests/fuzz/run.sh [SECONDS_PER_TARGET] [TARGET...]
# FUZZ_SEED=N fixes libFuzzer's random seed, so that a short run tries the same inputs each
# time (CI); unset, every run starts from a new seed.
# Findings land in build/fuzz/findings/<target>/; turn each into a regression test of the
# normal suite. Ends with a failing status when the build fails or any target finds a crash,
# a leak, undefined behaviour or a time-out. CI runs it for a short time after ./test.sh.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(fuzz_mapping_file fuzz_workbook fuzz_organizer fuzz_report)
fi

# clang-14 and its runtime libraries are among the packages the install script installs.
bash scripts/install-deps.sh

build=build/fuzz
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCORVANE_FUZZ=ON "${launcher[@]}" >/dev/null
ninja -C "$build" "${targets[@]}" organizer-printer

# Seeds: the printed sample organizers, the bundled mapping files, and any workbook in tests.
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{fuzz_organizer,fuzz_mapping_file,fuzz_workbook,fuzz_report}
"$build"/bin/organizer-printer --samples "$seeds/printed" >/dev/null
find "$seeds/printed" -name '*.pdf' -exec cp {} "$seeds/fuzz_organizer/" \;
cp mappings/*.json "$seeds/fuzz_mapping_file/"
# Report texts, cut at NUL bytes: a Latin-1 name with a line break, a terminal's escape.
printf 'Drake\0/srv/Org\xe9/\0..\0W-2\0\0tax year\tlater\0strong\0/srv/a.xlsx\0Jos\xe9\n.pdf\0\x1b[2J\0007\0002024\0S_TPINFO.LD' \
    >"$seeds/fuzz_report/names"
find tests -name '*.xlsx' -exec cp {} "$seeds/fuzz_workbook/" \; 2>/dev/null || true
if [ -z "$(ls -A "$seeds/fuzz_workbook")" ]; then
    /usr/bin/python3 - "$seeds/fuzz_workbook/seed.xlsx" <<'PY'
import sys, datetime, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Notes"
ws.append(["Client", "Due", "Paid", "Amount"])
ws.append(["Smith", datetime.date(2024, 4, 15), True, 12.5])
wb.create_sheet("Blank")
wb.save(sys.argv[1])
PY
fi

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
failed=()
for t in "${targets[@]}"; do
    corpus=$build/corpus/$t
    findings=$build/findings/$t
    mkdir -p "$corpus" "$findings"
    echo "== $t for ${seconds}s"
    # A finding stops this target only; the others still run. The full log stays beside the
    # findings.
    status=0
    "$build/bin/$t" "$corpus" "$seeds/$t" -max_total_time="$seconds" -timeout=30 \
        -seed="${FUZZ_SEED:-0}" \
        -rss_limit_mb=4096 -max_len=200000 -artifact_prefix="$findings/" -print_final_stats=1 \
        >"$build/$t.log" 2>&1 || status=$?
    tail -n 25 "$build/$t.log"
    echo "== $t exit status $status"
    if [ "$status" -ne 0 ]; then
        failed+=("$t")
    fi
done
if [ ${#failed[@]} -ne 0 ]; then
    echo "Fuzzing found faults in: ${failed[*]} (inputs in $build/findings/)" >&2
    exit 1
fi
