#!/usr/bin/env bash
# The Windows binaries, cross-built here with mingw-w64 into build-windows/:
#   bash tools/windows.sh         build bin/PelloAPI.dll, bin/PelloAudio.dll,
#                                 bin/tavlin-run.exe and plugins/tavlin~.pelx
#   bash tools/windows.sh test    build them and the Linux runner, then run
#                                 the Windows tests under wine
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
what=${1:-build}
case "$what" in
build | test) ;;
*)
    echo "usage: bash tools/windows.sh [build|test]" >&2
    exit 2
    ;;
esac
bash "$root/tools/setup.sh" windows

options=()
if [ "$what" = test ]; then
    # The example's events are compared with the Linux build's runner.
    if [ ! -f "$root/build/build.ninja" ]; then
        cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$root/build" --target tavlin-run -j "$jobs"
    options+=(-DTAVLIN_LINUX_RUNNER="$root/build/run/tavlin-run")
fi
cmake -S "$root" -B "$root/build-windows" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" "${options[@]}" >/dev/null
cmake --build "$root/build-windows" -j "$jobs"
if [ "$what" = test ]; then
    ctest --test-dir "$root/build-windows" --output-on-failure -j "$jobs"
fi
