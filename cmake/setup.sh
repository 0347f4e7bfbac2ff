# Sourced by run.sh and test.sh: installs what the build needs, then configures
# and builds the Release tree in build/ with its installation root build/root/.

KORVEX_PACKAGES=(
  cmake ninja-build g++ make pkg-config ccache lld bison
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  tar zip unzip locales
  libssl-dev libsqlite3-dev zlib1g-dev liblz4-dev rapidjson-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core libpng-dev
  libnvtt-dev libnvtt-bin libstb-dev
  lua5.4 liblua5.4-dev luajit
)

korvex_install_packages() {
  local missing=() pkg
  for pkg in "${KORVEX_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  if [ ${#missing[@]} -ne 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
  # A test switches the process to a locale that writes numbers with a
  # comma, to show that what the tool writes keeps the point.
  if ! locale -a 2>/dev/null | grep -qx 'de_DE.utf8'; then
    echo "Generating the locale de_DE.UTF-8" >&2
    if ! grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
      echo 'de_DE.UTF-8 UTF-8' | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
    fi
    "${sudo[@]}" locale-gen
  fi
}

korvex_jobs() {
  nproc 2>/dev/null || echo 2
}

# korvex_build <builddir> [cmake options...]
korvex_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"$(korvex_jobs)"
}
