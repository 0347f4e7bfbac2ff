#!/usr/bin/env bash
# Builds everything (installing missing Debian packages first) and runs every
# suite: unit and end-to-end tests, the sanitizer runs and short fuzzer runs.
set -eo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh
korvex_install_packages
jobs=$(korvex_jobs)
status=0

korvex_build build -DCMAKE_BUILD_TYPE=Release -DKORVEX_WERROR=ON
ctest --test-dir build --output-on-failure -j"$jobs" || status=1

# Parsers under AddressSanitizer and UndefinedBehaviorSanitizer, threads under
# ThreadSanitizer: only the suites that asked for it are built in these trees.
for kind in asan tsan; do
  case $kind in
    asan) sanitize=address,undefined ;;
    tsan) sanitize=thread ;;
  esac
  cmake -S . -B "build-$kind" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_WERROR=ON \
        -DKORVEX_SANITIZE=$sanitize >/dev/null
  cmake --build "build-$kind" -j"$jobs" --target tests_built
  ctest --test-dir "build-$kind" --output-on-failure --no-tests=ignore -j"$jobs" || status=1
done

# Fuzzers: a few seconds each, with clang.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEX_TESTS=OFF \
    -DKORVEX_FUZZ=ON -DKORVEX_SANITIZE=address,undefined -DKORVEX_FUZZ_SECONDS=5 >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzzers
ctest --test-dir build-fuzz --output-on-failure --no-tests=ignore -L fuzz || status=1

exit $status
