#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests and the demo need, and what
# the Windows part needs: MinGW-w64, Wine, NSIS for the installer, and for rebuilding the
# Windows SDK from Debian's sources (scripts/windows-sdk.sh) dpkg-dev, perl, Ninja, the
# autotools and Debian's Qt host tools.
# Does nothing when all of them are present.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libpq-dev postgresql-15 postgresql-client-15 pgbouncer libkrb5-dev
  krb5-kdc krb5-admin-server krb5-user
  libcurl4-openssl-dev libxml2-dev libssl-dev
  openssl ca-certificates
  xvfb xauth libxtst-dev fonts-dejavu-core fonts-liberation2 fonts-wine
  dbus-daemon dbus-bin at-spi2-core
  util-linux procps
  binutils-mingw-w64-x86-64
  g++-mingw-w64-x86-64-posix
  dpkg-dev file lintian appstream man-db
  clang-14 libclang-rt-14-dev
  nsis ninja-build
  perl debian-archive-keyring autoconf automake libtool
)
# Installed without the packages they recommend: running the Windows tests needs Wine's
# loader and libraries, not the fonts, sound and desktop parts that come with it.
lean_packages=(wine64)

missing=()
missing_lean=()
for package in "${packages[@]}" "${lean_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    if [[ " ${lean_packages[*]} " == *" $package "* ]]; then
      missing_lean+=("$package")
    else
      missing+=("$package")
    fi
  fi
done

if [ ${#missing[@]} -eq 0 ] && [ ${#missing_lean[@]} -eq 0 ]; then
  exit 0
fi
missing_all=("${missing[@]}" "${missing_lean[@]}")

echo "Installing: ${missing_all[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "These packages are missing and this user cannot install them: ${missing_all[*]}" >&2
  echo "Run as root: apt-get install -y ${missing_all[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  "${as_root[@]}" apt-get install -y -qq "${missing[@]}"
fi
if [ ${#missing_lean[@]} -gt 0 ]; then
  "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing_lean[@]}"
fi
