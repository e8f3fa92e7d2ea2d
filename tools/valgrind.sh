#!/usr/bin/env bash
# Runs the whole suite under valgrind's memcheck: the host's, the object's
# and the soak test's executables and every runner script, on a plain
# build in build-valgrind. Any memory error or leak fails the test it
# shows in. Extra arguments go to ctest (-R Soak, -R '^runner', ...).
#
# One test stays out: the host's test of plug-in files with broken section
# headers, on which valgrind's own reader of debugging information gives
# up and ends the program. The sanitizer build runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
bash "$root/tools/setup.sh" valgrind

# Every test program runs under this; -q keeps standard error to the
# errors, so a runner script that expects none sees them, and a status
# of its own tells a memory error from a script's expected failure.
# The object's and the soak test's executables count allocations with an
# operator new and delete of their own; memcheck is told to leave those
# alone, as it would otherwise take over some of them and not others, and
# to watch the malloc and free they call.
memcheck="valgrind;-q;--error-exitcode=99;--leak-check=full;--num-callers=40"
memcheck+=";--soname-synonyms=somalloc=nouserintercepts"
memcheck+=";--suppressions=$root/tools/valgrind.supp"

cmake -S "$root" -B "$root/build-valgrind" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVLIN_BENCH=OFF \
      "-DCMAKE_CROSSCOMPILING_EMULATOR=$memcheck" >/dev/null
cmake --build "$root/build-valgrind" -j "$jobs"
ctest --test-dir "$root/build-valgrind" --output-on-failure -j "$jobs" --timeout 1800 \
      -E '^Plugins\.MalformedSectionHeadersGiveNoPropertiesAndNoCrash$' "$@"
