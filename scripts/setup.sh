# Sourced by run.sh and test.sh: installs what the build needs, then configures
# and builds the Release tree in build/ with its installation root build/root/.

KORVEX_PACKAGES=(
  cmake ninja-build g++ make pkg-config ccache lld bison
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  tar zip unzip
  libssl-dev libsqlite3-dev zlib1g-dev liblz4-dev rapidjson-dev
  libfreetype-dev libfontconfig-dev fonts-dejavu-core libpng-dev
  libnvtt-dev libnvtt-bin libstb-dev
  lua5.4 liblua5.4-dev
)

korvex_install_packages() {
  local missing=() pkg
  for pkg in "${KORVEX_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  echo "Installing: ${missing[*]}" >&2
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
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
