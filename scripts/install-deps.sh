#!/usr/bin/env bash
# Installs, only when missing, every Debian package the project needs to build, test and run.
set -euo pipefail

PACKAGES=(
  g++ clang make cmake pkg-config
  zlib1g-dev libjpeg62-turbo-dev libturbojpeg0-dev
  qt6-base-dev libmariadb-dev mariadb-server
  libcurl4-openssl-dev libzip-dev python3 python3-pyftpdlib
  libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev libssl-dev
  xvfb 7zip
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
