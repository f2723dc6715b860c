#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, test and run,
# when any of them is missing. Used by test.sh and run.sh.
set -euo pipefail

PACKAGES=(build-essential cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libssl-dev openssl libjsoncpp-dev libcurl4-openssl-dev libwxgtk3.2-dev libgtk-3-dev
          xvfb xauth zip unzip sg3-utils clang libclang-rt-14-dev
          imagemagick gettext python3-cryptography iproute2 fonts-dejavu-core fontconfig
          x11-utils fonts-liberation2 lld)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
