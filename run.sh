#!/usr/bin/env bash
# Builds KorvexUtil (installing missing Debian packages first) and runs it
# from the ready installation root build/root/ with the given arguments.
set -eo pipefail
cd "$(dirname "$0")"
. scripts/setup.sh
korvex_install_packages
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEX_WERROR=ON >/dev/null
cmake --build build -j"$(korvex_jobs)" --target korvex_root >&2
set +e
build/root/bin/KorvexUtil "$@"
exit $?
