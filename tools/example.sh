#!/usr/bin/env bash
# Builds the object, the host and the runner, then runs the shipped example.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target tavlin-run
"$root/build/run/tavlin-run" "${@:-$root/examples/eq4.txt}"
