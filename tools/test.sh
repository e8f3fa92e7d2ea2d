#!/usr/bin/env bash
# Builds everything and runs every test: once as built for use, once under
# AddressSanitizer and UndefinedBehaviorSanitizer, and once cross-built for
# Windows and run under wine; then each fuzz target runs over its kept
# inputs and fuzzes for a few seconds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
bash "$root/tools/setup.sh"

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

# The page in Debian's chromium, driven by playwright-core from npm (its
# lockfile in tests/web), under node's own test runner, against the
# runner just built.
web_tests() {
    ( cd "$root/tests/web"
      [ -f node_modules/playwright-core/package.json ] || npm ci --no-audit --no-fund --loglevel=error
      TAVLIN_RUN="$1" node --test --test-concurrency=4 . )
}
web_tests "$root/build/run/tavlin-run"

cmake -S "$root" -B "$root/build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DTAVLIN_SANITIZE=ON -DTAVLIN_BENCH=OFF >/dev/null
cmake --build "$root/build-sanitize" -j "$jobs"
# The soak test (label soak) takes over a minute under the sanitizers at
# its full million steps, so here it runs 300000 of them (some twenty
# seconds): a fault such as an index one past the bank shows only to a
# sanitizer.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    LSAN_OPTIONS=suppressions=$root/tools/lsan.supp:print_suppressions=0
ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs" -LE soak
TAVLIN_SOAK_STEPS=300000 ctest --test-dir "$root/build-sanitize" --output-on-failure -L soak
# The page once more, with the server under the sanitizers: a finding ends
# it with an error status, which the tests check.
web_tests "$root/build-sanitize/run/tavlin-run"
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

bash "$root/tools/windows.sh" test

bash "$root/tools/fuzz.sh"
