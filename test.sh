#!/usr/bin/env bash
# Builds everything (installing missing Debian packages first) and runs every
# suite: unit and end-to-end tests, the sanitizer runs and short fuzzer runs.
# With --bench it builds and runs the benchmarks instead (bench/run).
set -eo pipefail
cd "$(dirname "$0")"
if [ "$1" = "--bench" ]; then exec bench/run; fi
. cmake/setup.sh
korvex_install_packages
jobs=$(korvex_jobs)
# Most suites wait on processes, sockets and timers more than they compute,
# so on a small machine twice as many run at once as there are cores.
test_jobs=$jobs
if [ "$jobs" -lt 4 ]; then test_jobs=$((2 * jobs)); fi
status=0

# Each suite runs as a few processes, each a share of its tests, rather than
# a process per test: starting a process cost more than most tests do.
shares=-DKORVEX_TEST_SHARES=4

# The suites of a tree run while the next tree builds: most of them wait on
# processes, sockets and timers more than they compute, and the build takes
# up the cores they leave idle. Each run's output is kept and shown whole
# once it is over, in the order of the trees.
logs=$(mktemp -d)
trap 'jobs -p | xargs -r kill 2>/dev/null; rm -rf "$logs"' EXIT
declare -A behind_pid
behind() {
  local name=$1; shift
  "$@" >"$logs/$name" 2>&1 &
  behind_pid[$name]=$!
}
finish() {
  wait "${behind_pid[$1]}" || status=1
  cat "$logs/$1"
}

# The Release tree builds the programs and runs the suites no sanitizer tree
# runs (the end-to-end ones above all); every other suite runs under the
# address and undefined-behaviour sanitizers below, which catch more, so
# building its tests twice bought little for a third of the whole run.
korvex_build build -DCMAKE_BUILD_TYPE=Release -DKORVEX_WERROR=ON -DKORVEX_BENCH=OFF "$shares" \
    -DKORVEX_TESTS_UNSANITIZED_ONLY=ON
behind release ctest --test-dir build --output-on-failure -j"$test_jobs"

# The sanitizer trees are built with clang at -O1 with line tables only: a
# third of the compile time of an optimised build with full debug information,
# and reports still name file and line. Warnings are held to the Release tree.
# Parsers run under AddressSanitizer and UndefinedBehaviorSanitizer; the same
# tree builds the fuzzers, so its libraries are compiled once for both.
sanitizer_tree() {
  local dir=$1; shift
  local flags="-O1 -gline-tables-only -DNDEBUG"
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$flags" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$flags" "$@" >/dev/null
}

# Each fuzzer first replays its whole corpus (its seeds, a second or less)
# and then fuzzes until the first whole second past its one: two seconds.
# Each fuzzer is single-threaded and runs for a fixed time, so as many run
# at once as suites do.
sanitizer_tree build-asan -DKORVEX_SANITIZE=address,undefined -DKORVEX_FUZZ=ON -DKORVEX_FUZZ_SECONDS=1 "$shares"
cmake --build build-asan -j"$jobs" --target tests_built fuzzers
finish release
asan_tests() {
  local failed=0
  ctest --test-dir build-asan --output-on-failure --no-tests=ignore -LE fuzz -j"$test_jobs" || failed=1
  ctest --test-dir build-asan --output-on-failure --no-tests=ignore -L fuzz -j"$test_jobs" || failed=1
  return $failed
}
behind asan asan_tests

# Threads under ThreadSanitizer: only the suites that asked for it are built.
sanitizer_tree build-tsan -DKORVEX_SANITIZE=thread "$shares"
cmake --build build-tsan -j"$jobs" --target tests_built
finish asan
ctest --test-dir build-tsan --output-on-failure --no-tests=ignore -j"$test_jobs" || status=1

exit $status
