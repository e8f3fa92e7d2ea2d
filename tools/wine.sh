#!/usr/bin/env bash
# Runs a Windows program of the build under wine, headless:
#   tools/wine.sh build-windows/bin/tavlin-run.exe examples/eq4.txt
# The wine prefix is WINEPREFIX when set, else the folder wine/ beside the
# program's bin/ folder, made on first use. No display is used and wine
# never offers to download anything.
set -euo pipefail
if [ $# -eq 0 ]; then
    echo "usage: tools/wine.sh PROGRAM.exe [ARGS...]" >&2
    exit 2
fi

wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
if [ ! -x "$wine" ]; then
    echo "wine.sh: wine64 is not installed (bash tools/setup.sh windows)" >&2
    exit 127
fi

if [ -z "${WINEPREFIX:-}" ]; then
    bin=$(cd "$(dirname "$1")" && pwd)
    WINEPREFIX=$(dirname "$bin")/wine
fi
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset DISPLAY WAYLAND_DISPLAY

# A new prefix is made once, under a lock, so that programs started
# together do not each try, and what wine says while it makes one does not
# mix with what the program prints.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    (
        flock 9
        if [ ! -f "$WINEPREFIX/system.reg" ]; then
            "$wine" wineboot --init >"$WINEPREFIX/wineboot.log" 2>&1 || true
            "$(dirname "$(readlink -f "$wine")")/wineserver" -w || true
        fi
    ) 9>"$WINEPREFIX/.lock"
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "wine.sh: could not make the wine prefix $WINEPREFIX (see $WINEPREFIX/wineboot.log)" >&2
        exit 127
    fi
fi
exec "$wine" "$@"
