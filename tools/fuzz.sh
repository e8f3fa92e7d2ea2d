#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (in build-fuzz), runs each target once over its
# kept inputs (fuzz/regressions/TARGET, fuzz/corpus/TARGET), then fuzzes it
# for a while starting from them.
#   bash tools/fuzz.sh [-t SECONDS] [-j JOBS] [--merge] [TARGET...]
#     -t SECONDS  fuzzing time per target (default 10; 0 only runs the kept inputs)
#     -j JOBS     fuzzing processes per target (default 1)
#     --merge     afterwards, add to fuzz/corpus/TARGET what the run found
#                 that reaches code the kept corpus does not
#     TARGET      a name from fuzz/NAME.cpp (default: every target)
# New inputs go to build-fuzz/corpus/TARGET and inputs that fail to
# build-fuzz/findings/TARGET/. Exits 1 when an input fails; skips with a
# message, and exits 0, when clang's libFuzzer is not installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"

help() { sed -n '6,11p' "$0" | sed 's/^# \{0,1\}//'; }
usage() { help >&2; exit 2; }
seconds=10
jobs=1
merge=0
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
    -t) [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] || usage; seconds=$2; shift 2 ;;
    -j) [ $# -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || usage; jobs=$2; shift 2 ;;
    --merge) merge=1; shift ;;
    -h|--help) help; exit 0 ;;
    -*) usage ;;
    *) targets+=("$1"); shift ;;
    esac
done
if [ ${#targets[@]} -eq 0 ]; then
    for source in "$root"/fuzz/*.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
fi
for t in "${targets[@]}"; do
    [ -f "$root/fuzz/$t.cpp" ] || { echo "fuzz: no target \"$t\" (fuzz/$t.cpp)" >&2; exit 2; }
done

# libFuzzer comes with clang's runtime libraries, which may be missing.
bash "$root/tools/setup.sh" fuzz || echo "fuzz: clang and its libFuzzer could not be installed" >&2
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }' >"$probe/probe.cpp"
if ! command -v clang++ >/dev/null ||
   ! clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
    echo "fuzz: skipped: clang's libFuzzer is not installed (bash tools/setup.sh fuzz installs it)" >&2
    exit 0
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DTAVLIN_FUZZ=ON -DTAVLIN_TESTS=OFF -DTAVLIN_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz-}"

# The targets write their patcher files in a directory of their own under
# TMPDIR; in memory, saving (which flushes to the disk) costs nothing.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tools/lsan.supp:print_suppressions=0}

for t in "${targets[@]}"; do
    bin="$build/fuzz/fuzz-$t"
    kept=()
    for dir in "$root/fuzz/regressions/$t" "$root/fuzz/corpus/$t"; do
        [ -d "$dir" ] && kept+=("$dir")
    done
    findings="$build/findings/$t"
    work="$build/corpus/$t"
    mkdir -p "$findings" "$work"
    log="$build/fuzz-$t.log"

    # Every kept input once, each on its own: any that fails fails the run.
    files=()
    if [ ${#kept[@]} -gt 0 ]; then
        mapfile -t files < <(find "${kept[@]}" -type f | sort)
    fi
    if [ ${#files[@]} -gt 0 ]; then
        if ! "$bin" -artifact_prefix="$findings/" "${files[@]}" >"$log" 2>&1; then
            grep -E "^(fuzz:|==[0-9]+==ERROR|SUMMARY|Running:)" "$log" | tail -n 5 >&2 || true
            echo "fuzz: $t: a kept input fails; the whole output is in $log" >&2
            exit 1
        fi
    fi
    echo "fuzz: $t: ${#files[@]} kept inputs pass"
    [ "$seconds" -eq 0 ] && continue

    options=(-max_total_time="$seconds" -timeout=10 -max_len=4096 -print_final_stats=1 -artifact_prefix="$findings/")
    [ -f "$root/fuzz/$t.dict" ] && options+=(-dict="$root/fuzz/$t.dict")
    [ "$jobs" -gt 1 ] && options+=(-fork="$jobs")
    if ! "$bin" "${options[@]}" "$work" "${kept[@]}" >"$log" 2>&1; then
        grep -E "^(fuzz:|==[0-9]+==ERROR|SUMMARY|artifact_prefix|.*Test unit written)" "$log" | tail -n 8 >&2 || true
        echo "fuzz: $t: an input fails; it is in $findings/, the whole output in $log" >&2
        exit 1
    fi
    # The last progress line and the totals.
    grep -E "^#[0-9]+" "$log" | tail -n 1 || true
    grep -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)" "$log" || true
    echo "fuzz: $t: $seconds s, $(find "$work" -type f | wc -l) inputs in $work"
    if [ "$merge" -eq 1 ]; then
        mkdir -p "$root/fuzz/corpus/$t"
        # Only the code an input reaches counts, not how often it runs
        # there: the kept corpus stays small enough to replay in every build.
        "$bin" -merge=1 -use_counters=0 "$root/fuzz/corpus/$t" "$work" >>"$log" 2>&1
        echo "fuzz: $t: $(find "$root/fuzz/corpus/$t" -type f | wc -l) inputs in fuzz/corpus/$t"
    fi
done
