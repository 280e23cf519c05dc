#!/usr/bin/env bash
# Installs what is missing, builds the program, the sample organizers and window-screenshots
# (not the tests), then either runs the batch mode on FOLDER (./run.sh FOLDER [options], e.g.
# ./run.sh samples/drake --product drake) or, given no folder, opens the window.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target corvane-exporter samples window-screenshots
exe=build/release/bin/corvane-exporter
if [ $# -eq 0 ]; then
    exec "$exe"
fi
folder=$1
shift
exec "$exe" --folder "$folder" "$@"
