#!/usr/bin/env bash
# Measures speed. Installs what is missing, builds for speed (release, no
# sanitizers) into build-bench/, runs the benchmark suite and prints its
# table, then compares the batch response with scipy.signal.sosfreqz on the
# same cascade and frequencies; that comparison fails (exit 1) if the batch
# is less than 20 times faster or the magnitudes differ by more than 1e-9.
# Then biquads~'s filter against scipy.signal.sosfilt on the same 24
# sections and samples for 1, 2 and 8 channels (it fails if the outputs
# differ by more than 1e-12 of their peak, or if in vectors of 64 eight
# channels are not faster per channel than one). Last, the served session's
# drag over a real WebSocket, to its paint, and the same in the page in
# headless chromium, to the frame that shows it, with the sound off and
# with pink noise playing side by side, and the share of a fast pointer's
# moves that reach the host.
#   bash tools/bench.sh [BENCHMARK OPTIONS...]   e.g. --benchmark_filter=Response
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
bash "$root/tools/setup.sh" bench

cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTAVLIN_SANITIZE=OFF -DTAVLIN_BENCH=ON -DTAVLIN_TESTS=OFF >/dev/null
cmake --build "$root/build-bench" -j "$jobs" --target tavlin_bench tavlin_compare biquads_compare tavlin-run
"$root/build-bench/bench/tavlin_bench" --benchmark_format=console "$@"
echo
status=0
/usr/bin/python3 "$root/bench/compare_sosfreqz.py" "$root/build-bench/bench/tavlin_compare" || status=$?
echo
/usr/bin/python3 "$root/bench/compare_sosfilt.py" "$root/build-bench/bench/biquads_compare" || status=$?
echo
/usr/bin/python3 "$root/bench/serve_latency.py" "$root/build-bench/run/tavlin-run" || status=$?
echo
# The page in headless chromium: from a pointer event to the frame that shows its paint, silent and playing.
( cd "$root/tests/web" && { [ -f node_modules/playwright-core/package.json ] || npm ci --no-audit --no-fund --loglevel=error; } )
TAVLIN_RUN="$root/build-bench/run/tavlin-run" node "$root/bench/page.mjs" || status=$?
echo
# The page's sound worklet: its share of the audio thread's render quantum.
TAVLIN_RUN="$root/build-bench/run/tavlin-run" node "$root/bench/worklet_speed.mjs" || status=$?
# Its filter in node over a silent tail after a loud part.
node "$root/bench/worklet_tail.mjs" || status=$?
exit $status
