#!/bin/bash
# The walk's benchmark: the native `pe_walk --all` on every real test file
# (walk/tests/real_files.py) beside LIEF's parse, pefile's full parse and
# the floor (cat of the file, writing the walk's output size), side by side
# file by file in one run, pinned to one CPU; and pe_walk's peak memory
# beyond the file's size. Builds the LIEF program and the measuring wrapper
# natively in build-bench-walk/ (not in the project's build). Prints the
# figures (bench/walk_bench.py); no figure fails the run, it exits non-zero
# only when a measurement could not be made.
#
#   BENCH_PE_WALK=PATH  the native pe_walk (default: build/walk-native/pe_walk,
#                       which `bash scripts/test.sh` builds)
#   BENCH_FILES="A B"   other files
#   BENCH_RUNS=N        rounds per file (5)
#   BENCH_CPU=N         the CPU to pin to (the last one this shell may use)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
export BUILD="$ROOT/build-bench-walk"
OUT="$BUILD"
source "$ROOT/scripts/common.sh"
RUNS="${BENCH_RUNS:-5}"
CPU="${BENCH_CPU:-$(/usr/bin/python3 -c 'import os; print(max(os.sched_getaffinity(0)))')}"

# One run at a time in its folder, its processes in a namespace of their own.
enter_run --lock --setup -- "$@"

# The native build's (walk/CMakeLists.txt: an ExternalProject in release).
PE_WALK="${BENCH_PE_WALK:-$ROOT/build/walk-native/pe_walk}"
if [ -z "$PE_WALK" ] || [ ! -x "$PE_WALK" ]; then
    echo "bench-walk: no native pe_walk at $PE_WALK (bash scripts/test.sh builds it, or name one with BENCH_PE_WALK=PATH)" >&2
    exit 1
fi
read -r -a FILES <<<"${BENCH_FILES:-$(/usr/bin/python3 -B -c "import os, sys; sys.path.insert(0, '$ROOT/walk/tests'); import real_files; print(' '.join(p for p in real_files.paths() if os.path.isfile(p)))")}"
if [ "${#FILES[@]}" -eq 0 ]; then
    echo "bench-walk: no test file (scripts/setup.sh installs them)" >&2
    exit 1
fi

mkdir -p "$OUT"
# The worst cases: the hostile tests' heavy files, made from the samples as
# the tests make them, and corkami's largest when the shared data is there.
WORST="$OUT/worst"
rm -rf "$WORST"
mkdir -p "$WORST"
/usr/bin/python3 -B - "$ROOT" "$WORST" <<'PY'
import os, sys
root, worst = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(root, "walk", "tests"))
import walk_hostile_test as t
t.SAMPLE_DIR, t.WORK = os.path.join(root, "build", "sample"), worst
for name, make, code, lines, extra in t.rows(heavy_only=True):
    t.write_case(name, make)
PY
CORKAMI="$ROOT/../shared/data/corkami-pe.tar.xz"
if [ -f "$CORKAMI" ]; then
    tar -xJf "$CORKAMI" -C "$WORST" --strip-components=1 bin/65535sects.exe bin/manyimportsW7.exe
fi
run_waiting g++ -O2 -std=c++17 -Wall -Wextra -o "$OUT/lief_parse" "$ROOT/bench/lief_parse.cpp" -lLIEF
run_waiting g++ -O2 -std=c++17 -Wall -Wextra -o "$OUT/measure_run" "$ROOT/bench/measure_run.cpp"

MACHINE="$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, pinned to CPU $CPU, load average $(cut -d' ' -f1-3 /proc/loadavg); pe_walk $PE_WALK"
exec taskset -c "$CPU" /usr/bin/python3 -B "$ROOT/bench/walk_bench.py" --measure "$OUT/measure_run" \
    --pe-walk "$PE_WALK" --lief "$OUT/lief_parse" --pefile "$ROOT/bench/pefile_parse.py" \
    --runs "$RUNS" --machine "$MACHINE" --worst "$WORST" "${FILES[@]}"
