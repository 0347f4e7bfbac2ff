#!/usr/bin/env bash
# Builds KorvexUtil (installing missing Debian packages first) and runs it
# from the ready installation root build/root/ with the given arguments, or
# with none the sample batch file.
set -eo pipefail
cd "$(dirname "$0")"
. cmake/setup.sh
korvex_install_packages
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEX_WERROR=ON >/dev/null
cmake --build build -j"$(korvex_jobs)" --target korvex_root >&2
set +e
if [ $# -eq 0 ]; then
  # The sample batch installs the sample content and shows what the tool
  # does with it.
  build/root/bin/KorvexUtil @../samples/sample-batch.txt
else
  build/root/bin/KorvexUtil "$@"
fi
exit $?
