#!/usr/bin/env bash
# Installs what building and testing need, from Debian's archive, when it is missing.
#   bash tools/setup.sh            the Linux build
#   bash tools/setup.sh windows    also the Windows cross build and wine to test it
#   bash tools/setup.sh bench      also matplotlib, for the speed comparison and the pictures
#   bash tools/setup.sh fuzz       also clang and its libFuzzer, for tools/fuzz.sh
#   bash tools/setup.sh valgrind   also valgrind, for tools/valgrind.sh
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libcairo2-dev libfontconfig-dev nlohmann-json3-dev libsndfile1-dev
          libgtest-dev libgmock-dev libbenchmark-dev fontconfig fonts-dejavu-core libboost-dev
          python3 python3-numpy python3-scipy python3-jsonschema)
# The page's tests drive Debian's browser (playwright-core comes from npm;
# tools/test.sh installs it).
packages+=(chromium)
case "${1:-}" in
"") ;;
windows)
    packages+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 python3)
    ;;
bench)
    packages+=(python3 python3-numpy python3-scipy python3-matplotlib)
    ;;
fuzz)
    packages+=(clang clang-14 libclang-rt-14-dev)
    ;;
valgrind)
    packages+=(valgrind)
    ;;
*)
    echo "usage: bash tools/setup.sh [windows|bench|fuzz|valgrind]" >&2
    exit 2
    ;;
esac
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js with npm runs the page's tests; the machine's own (20 or later)
# is used when there is one, else Debian's.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
elif command -v sudo >/dev/null; then
    sudo apt-get update -qq
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
    echo "setup: these packages are missing and I am not root: ${missing[*]}" >&2
    exit 1
fi
