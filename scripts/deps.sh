# Sourced by the scripts: ensure_packages PKG... installs the Debian packages that are missing
# (as root, with apt-get) or prints the exact install line and fails.
ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages; install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  echo "installing: ${missing[*]}" >&2
  if [ -z "${KV_APT_UPDATED:-}" ]; then
    apt-get update -qq
    KV_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

KV_NATIVE_PACKAGES=(
  build-essential cmake ninja-build pkg-config clang binutils
  libjsoncpp-dev libboost-dev libboost-date-time-dev libgtest-dev libgmock-dev
  libmodbus-dev libcli11-dev
)
