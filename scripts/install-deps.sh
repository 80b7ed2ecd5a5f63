#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need (as root).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates lld
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 nlohmann-json3-dev libfmt-dev libsodium-dev libargon2-dev libzstd-dev zlib1g-dev
  libmsgpack-cxx-dev libhowardhinnant-date-dev tzdata libical-dev libicu-dev libcurl4-openssl-dev
  libzxcvbn-dev python3 python3-mnemonic libcpp-httplib-dev libboost-dev libssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libbrotli-dev
  xvfb x11-xkb-utils xauth webkit2gtk-driver dbus dbus-x11 gnome-keyring python3-gi xdotool xclip faketime gdb
  libreoffice-calc-nogui
  iproute2
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js and npm build the pages; any install that provides both will do.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
