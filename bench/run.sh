#!/bin/sh
# Builds the program in Release mode and runs the benchmark: for each product, organizers
# printed by the organizer printer, MuPDF's bare extraction against the batch mode with one
# and two reading threads, and the batch mode's peak memory.
#
#   bench/run.sh [corvane-bench options: --count N --large N --runs N --products a,b]
#
# BUILD (default build/bench) is the build folder, WORK (default $BUILD/bench-data) holds the
# printed organizers between invocations.
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$source_dir/build/bench}
work=${WORK:-$build/bench-data}
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" -j2 corvane-bench corvane-exporter organizer-printer program_data
exec "$build/bin/corvane-bench" --exporter "$build/bin/corvane-exporter" \
    --printer "$build/bin/organizer-printer" --work "$work" "$@"
