#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing for what is asked:
#   scripts/install-deps.sh --demo   what scripts/demo.sh needs: the build of the program,
#                                    PostgreSQL, openssl, Xvfb and the fonts; without the
#                                    packages they recommend
#   scripts/install-deps.sh --test   everything (also without an argument): the demo's,
#                                    and the tests', the benchmarks', the packages' and the
#                                    Windows part's: MinGW-w64, Wine, wixl for the MSI
#                                    package (and msitools, whose msiinfo its test reads
#                                    the package with), osslsigncode for signing, clang for
#                                    fuzzing, and for rebuilding the Windows SDK from
#                                    Debian's sources dpkg-dev, perl, Ninja, the autotools
# Does nothing when all of them are present.
set -euo pipefail

want=test
case "${1:-}" in
  --demo) want=demo ;;
  --test | "") want=test ;;
  *)
    echo "usage: scripts/install-deps.sh [--demo | --test]" >&2
    exit 2
    ;;
esac

# What the demo needs: it builds the program (nothing of the tests), starts a cluster with
# a certificate made by openssl, and runs the program under Xvfb where there is no display.
demo_packages=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libpq-dev libcurl4-openssl-dev libxml2-dev libssl-dev libkrb5-dev
  postgresql-15 postgresql-client-15 openssl ca-certificates
  xvfb xauth
  fonts-dejavu-core fonts-liberation2 fonts-wine
)
# What the tests, the benchmarks and the packaging add.
test_packages=(
  pgbouncer libxtst-dev
  krb5-kdc krb5-admin-server krb5-user
  dbus-daemon dbus-bin at-spi2-core
  util-linux procps
  binutils-mingw-w64-x86-64
  g++-mingw-w64-x86-64-posix
  dpkg-dev file lintian appstream man-db
  clang-14 libclang-rt-14-dev
  wixl msitools osslsigncode ninja-build
  perl debian-archive-keyring autoconf automake libtool
)

if [ "$want" = demo ]; then
  packages=()
  lean_packages=("${demo_packages[@]}")
else
  # The test run installs as it was tested: with the packages' recommendations, except
  # Wine, where the tests need its loader and libraries, not the fonts, sound and desktop
  # parts that come with it.
  packages=("${demo_packages[@]}" "${test_packages[@]}")
  lean_packages=(wine64)
fi

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
missing=()
missing_lean=()
for package in "${packages[@]}"; do
  installed "$package" || missing+=("$package")
done
for package in "${lean_packages[@]}"; do
  installed "$package" || missing_lean+=("$package")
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
  [ ${#missing[@]} -eq 0 ] || echo "Run as root: apt-get install -y ${missing[*]}" >&2
  [ ${#missing_lean[@]} -eq 0 ] || echo "Run as root: apt-get install -y --no-install-recommends ${missing_lean[*]}" >&2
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
