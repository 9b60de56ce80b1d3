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
  libmodbus-dev libcli11-dev libbenchmark-dev libsqlite3-dev libzstd-dev
  libmosquitto-dev libcurl4-openssl-dev zlib1g-dev libsodium-dev libssl-dev libjs-chart.js
  gnuplot-nox python3 libncurses-dev help2man
  mbpoll tmux systemd man-db mosquitto mosquitto-clients prometheus openssl influxdb faketime
  python3-jinja2 nftables iproute2
  python3-pymodbus python3-serial-asyncio collectd-core
  libsnmp-dev snmpd snmptrapd snmp smitools erlang-snmp
)
# erlang-snmp: the SMIv2 base modules (SNMPv2-SMI, -TC, -CONF, SNMP-FRAMEWORK-MIB) that smilint
# reads KVHOST-MIB against; Debian ships them nowhere else (libsnmp-base and libsmi2-common
# leave the IETF's modules out).

# The armhf target: Debian's cross toolchain, qemu-user to run the binaries, and the armhf
# multiarch -dev packages (co-installable with the amd64 ones).
KV_ARMHF_PACKAGES=(
  g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf qemu-user
  libc6-dev:armhf libstdc++-12-dev:armhf
  libjsoncpp-dev:armhf libboost-dev:armhf libboost-date-time-dev:armhf libmodbus-dev:armhf
  libsqlite3-dev:armhf libzstd-dev:armhf libncurses-dev:armhf
  libgtest-dev:armhf libgmock-dev:armhf
  libmosquitto-dev:armhf libcurl4-openssl-dev:armhf zlib1g-dev:armhf libsodium-dev:armhf
  libssl-dev:armhf libsnmp40:armhf
)

# net-snmp's armhf headers and libraries for the cross build: libsnmp-dev:armhf cannot be
# installed beside the amd64 one (the headers differ), so it and its runtime are fetched with
# apt-get download and unpacked into build/deps/netsnmp-armhf, where cmake/toolchain-armhf.cmake
# looks; done again only when the versions change. The runtime that qemu-arm runs against is
# libsnmp40:armhf, installed above.
unpack_armhf_netsnmp() {
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/deps/netsnmp-armhf
  local packages=(libsnmp-dev:armhf libsnmp40:armhf) versions
  versions=$(apt-cache policy "${packages[@]}" | awk '/Candidate:/ { print $2 }' | tr '\n' ' ')
  [ -f "$root/.versions" ] && [ "$(cat "$root/.versions")" = "$versions" ] && return 0
  echo "unpacking ${packages[*]} into $root" >&2
  local work
  work=$(mktemp -d)
  (cd "$work" && apt-get download -qq "${packages[@]}" 2>/dev/null) || {
    rm -rf "$work"
    echo "apt-get download ${packages[*]} failed" >&2
    return 1
  }
  rm -rf "$root"
  mkdir -p "$root"
  for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$root"; done
  rm -rf "$work"
  echo "$versions" >"$root/.versions"
}

# The browser tests of the site's pages: headless Chromium driven by Selenium, with a font for
# the unit's Chinese labels.
KV_BROWSER_PACKAGES=(chromium chromium-driver python3-selenium fonts-wqy-microhei)

# Their accessibility checks: axe-core from npm, the version pinned in
# tests/web/package-lock.json (run from the top of the tree).
ensure_browser_checks() {
  [ -f tests/web/node_modules/axe-core/axe.min.js ] && return 0
  command -v npm >/dev/null || ensure_packages npm
  npm ci --prefix tests/web --no-audit --no-fund >&2
}

# Sanitizers: the g++ runtimes for ASan, UBSan and TSan, and clang's (libFuzzer included).
KV_SANITIZER_PACKAGES=(libasan8 libubsan1 libtsan2 libclang-rt-14-dev)
KV_FUZZ_PACKAGES=(clang libclang-rt-14-dev llvm)

# Packaging: dpkg-deb builds the .deb files that CPack makes; lintian checks them.
KV_PACKAGE_PACKAGES=(dpkg-dev file lintian)

# Adds a foreign dpkg architecture (and refreshes the package lists) when it is missing.
ensure_architecture() {
  local arch=$1
  dpkg --print-foreign-architectures | grep -qx "$arch" && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "architecture $arch missing; add it with:" >&2
    echo "  sudo dpkg --add-architecture $arch && sudo apt-get update" >&2
    return 1
  fi
  echo "adding dpkg architecture $arch" >&2
  dpkg --add-architecture "$arch"
  apt-get update -qq
  KV_APT_UPDATED=1
}
