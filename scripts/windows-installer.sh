#!/usr/bin/env bash
# Makes the Windows package ZAV_KEZ-<version>-x64.msi with Debian's wixl from the MinGW-w64
# cross build (preset mingw-full), and the two Windows programs its test needs (the sign-on
# driver and the stand-in module, in installer-test/). What goes in is what `cmake --install`
# puts in place: wixl-heat lists those files, and packaging/windows/ZAV_KEZ.wxs holds the
# rest (upgrades, the Start-menu shortcut). The deployment settings' public properties are
# made here from one table (below). Every PE file and the package are signed by
# scripts/windows-sign.sh (unsigned, and said so, without a certificate).
# The SDK comes from scripts/windows-sdk.sh (the prebuilt tarball when it is there). Prints
# the package's path and size. Called by scripts/test.sh after the Windows tests.
#   scripts/windows-installer.sh [--require-signature]
#   MINGW_BUILD_DIR   the Windows build folder (default: build-mingw-full)
#   ZAV_SDK_DIR       where the SDK is unpacked (default: build-windows-sdk)
#   ZAV_MSI_EXTRA_VERSIONS  more package versions to make from the same files, into
#                     installer-test/ (the test upgrades from an older one), e.g. 0.9.0
set -euo pipefail
cd "$(dirname "$0")/.."

sign_options=()
if [ "${1:-}" = "--require-signature" ]; then
  sign_options=(--require-signature)
elif [ $# -gt 0 ]; then
  echo "usage: scripts/windows-installer.sh [--require-signature]" >&2
  exit 2
fi

# Signed with a certificate, or said once to be unsigned; a release that must be signed stops
# here before anything is built.
if [ -z "${ZAV_SIGN_PKCS12:-}" ]; then
  if [ ${#sign_options[@]} -gt 0 ]; then
    echo "windows-installer.sh: ZAV_SIGN_PKCS12 is not set, and a signature is required" >&2
    exit 1
  fi
  echo "windows-installer.sh: no certificate (ZAV_SIGN_PKCS12 is not set): the package and its files are unsigned"
fi
sign() {
  if [ -n "${ZAV_SIGN_PKCS12:-}" ]; then
    scripts/windows-sign.sh "${sign_options[@]}" "$@"
  fi
}

build_dir=${MINGW_BUILD_DIR:-build-mingw-full}
jobs=$(nproc 2>/dev/null || echo 2)
start=$(date +%s)

sdk=$(scripts/windows-sdk.sh | tail -n1)
cmake --preset mingw-full -B "$build_dir" -DCMAKE_PREFIX_PATH="$(realpath "$sdk")" >/dev/null
cmake --build "$build_dir" -j"$jobs" --target ZAV_KEZ zav_icon zav_signon_driver
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")

work="$build_dir/msi"
rm -rf "$work"
mkdir -p "$work"
stage="$work/files"
cmake --install "$build_dir" --prefix "$stage" --strip >/dev/null
mapfile -t programs < <(find "$stage" -type f \( -iname '*.exe' -o -iname '*.dll' \) | LC_ALL=C sort)
sign "${programs[@]}"

# Every installed file, each its own component under the install folder.
(cd "$work" && find files -type f | LC_ALL=C sort |
  wixl-heat -p files/ --component-group ZavFiles --directory-ref INSTALLDIR --var var.SourceDir --win64) \
  >"$work/files.wxs"

# The deployment settings an msiexec command line may give, each written as the machine's
# policy value (HKLM\SOFTWARE\Policies\ZAV_KEZ\<section>, named as in the settings file)
# and kept under HKLM\SOFTWARE\ZAV_KEZ\Installer, where an upgrade or a repair reads it back
# when its command line does not give it again (one given again wins).
settings_table="
PRESET1 servers preset1
PRESET2 servers preset2
PRESET3 servers preset3
FEEDHOST feed host
FEEDCAFILE feed ca_file
FEEDCONNECTTIMEOUT feed connect_timeout
FEEDTRANSFERTIMEOUT feed transfer_timeout
SSLMODE database sslmode
SSLROOTCERT database sslrootcert
CHANNELBINDING database channel_binding
PASSFILE database passfile
TARGETSESSIONATTRS database target_session_attrs
GSSENCMODE database gssencmode
CONNECTTIMEOUT database connect_timeout
REPLYTIMEOUT database reply_timeout
RATEIMPORTTIMEOUT database rate_import_timeout
"
# Each component's GUID is fixed by its property's name. wixl writes no conditions on
# components or features, so each setting's value has a feature of its own, installed only
# when the property has a value: the sequence lists those features in ADDLOCAL.
guid_of() { python3 -c "import sys, uuid; print(uuid.uuid5(uuid.UUID('48fe7c71-3038-4a06-9dee-96da8a04b831'), sys.argv[1]))" "$1"; }
properties=()
while read -r property section key; do
  [ -n "$property" ] && properties+=("$property")
done <<<"$settings_table"
{
  echo '<?xml version="1.0" encoding="utf-8"?>'
  echo '<Include>'
  while read -r property section key; do
    [ -n "$property" ] || continue
    cat <<EOF
  <Property Id="$property">
    <RegistrySearch Id="${property}_Kept" Root="HKLM" Key="SOFTWARE\\ZAV_KEZ\\Installer" Name="$property" Type="raw" Win64="yes" />
  </Property>
  <CustomAction Id="${property}_FromCommandLine" Property="ZAV_GIVEN_$property" Value="[$property]" />
  <CustomAction Id="${property}_Given" Property="$property" Value="[ZAV_GIVEN_$property]" />
  <CustomAction Id="${property}_Feature" Property="ZAV_FEATURES" Value="[ZAV_FEATURES],Setting_$property" />
  <DirectoryRef Id="INSTALLDIR">
    <Component Id="Policy_$property" Guid="$(guid_of "$property")" Win64="yes">
      <RegistryValue Root="HKLM" Key="SOFTWARE\\Policies\\ZAV_KEZ\\$section" Name="$key" Type="string" Value="[$property]" KeyPath="yes" />
      <RegistryValue Root="HKLM" Key="SOFTWARE\\ZAV_KEZ\\Installer" Name="$property" Type="string" Value="[$property]" />
    </Component>
  </DirectoryRef>
  <Feature Id="Setting_$property" Title="$section/$key" Level="1000" Display="hidden">
    <ComponentRef Id="Policy_$property" />
  </Feature>
EOF
  done <<<"$settings_table"
  echo '  <CustomAction Id="ZavFeaturesBase" Property="ZAV_FEATURES" Value="Complete" />'
  echo '  <CustomAction Id="ZavAddLocal" Property="ADDLOCAL" Value="[ZAV_FEATURES]" />'
  echo '</Include>'
} >"$work/settings.wxi"
# In order: each value given on the command line is kept aside before the search for the
# kept values, and put back after it; then the features of the values in force are listed.
{
  echo '<?xml version="1.0" encoding="utf-8"?>'
  echo '<Include>'
  for property in "${properties[@]}"; do
    echo "  <Custom Action=\"${property}_FromCommandLine\" Before=\"AppSearch\">$property</Custom>"
  done
  previous=AppSearch
  for property in "${properties[@]}"; do
    echo "  <Custom Action=\"${property}_Given\" After=\"$previous\">ZAV_GIVEN_$property</Custom>"
    previous=${property}_Given
  done
  echo "  <Custom Action=\"ZavFeaturesBase\" After=\"$previous\">NOT REMOVE</Custom>"
  previous=ZavFeaturesBase
  for property in "${properties[@]}"; do
    echo "  <Custom Action=\"${property}_Feature\" After=\"$previous\">$property AND NOT REMOVE</Custom>"
    previous=${property}_Feature
  done
  echo "  <Custom Action=\"ZavAddLocal\" After=\"$previous\">NOT REMOVE</Custom>"
  echo '</Include>'
} >"$work/settings-sequence.wxi"

make_msi() { # version output
  wixl -a x64 -I "$work" -D Win64=yes -D Version="$1" -D SourceDir="$work/files" \
    -D IconFile="$build_dir/app/icon/ZAV_KEZ.ico" -o "$2" packaging/windows/ZAV_KEZ.wxs "$work/files.wxs"
  sign "$2"
}

rm -f "$build_dir"/ZAV_KEZ-*-x64.msi "$build_dir"/installer-test/ZAV_KEZ-*-x64.msi
package="$build_dir/ZAV_KEZ-$version-x64.msi"
make_msi "$version" "$package"
for other in ${ZAV_MSI_EXTRA_VERSIONS:-}; do
  mkdir -p "$build_dir/installer-test"
  make_msi "$other" "$build_dir/installer-test/ZAV_KEZ-$other-x64.msi"
done
size=$(stat -c %s "$package")
echo "windows-installer.sh: $package, $size bytes ($((size / 1024)) KiB), in $(( $(date +%s) - start )) s"
