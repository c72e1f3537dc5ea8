#!/usr/bin/env bash
# Makes the Windows x86-64 prefix the cross build links against: Qt base, OpenSSL, libpq,
# libcurl (Schannel) and libxml2, with the MinGW run-time DLLs and a CMake toolchain file.
#
#   scripts/windows-sdk.sh                  unpack ../shared/windows-sdk/zav-kez-windows-sdk.tar.xz
#                                           when its manifest matches this recipe, else build
#                                           everything from source
#   scripts/windows-sdk.sh --from-source [openssl libpq curl libxml2 qt pack]
#                                           build from Debian's source packages (only the named
#                                           steps when some are named; all of them otherwise)
#   scripts/windows-sdk.sh --update-pins    set the versions below to the newest that Debian
#                                           bookworm offers (security updates included)
#   scripts/windows-sdk.sh --manifest       print the manifest this recipe gives a tarball
#   scripts/windows-sdk.sh --compare TARBALL
#                                           say whether a tarball's manifest is this recipe's
#                                           (exit 0) or how it differs (exit 1)
#
# Prints the prefix's path as its last line: $ZAV_SDK_DIR/zav-kez-windows-sdk, always an
# unpacked tarball (the prebuilt one, or the one built here). Each component is built once,
# into a staging prefix: a step whose stamp (holding that step's versions and options) is in
# the work folder is skipped. Sources come from Debian bookworm through `apt-get source` with
# a source list, package lists and cache of this script's own (the system's apt configuration
# is not touched), at the versions pinned below.
#
# The tarball's share/zav-kez-sdk/MANIFEST names each source version and the recipe's hash
# (every step's options and commands as bash sees them, comments left out). A tarball whose
# manifest differs from this script's is not used. The same sources and options give the same
# tarball, byte for byte, wherever it is built.
#
# ZAV_SDK_DIR    where the prefix and the tarball go (default: build-windows-sdk)
# ZAV_SDK_WORK   sources, build trees, stamps (default: $ZAV_SDK_DIR/work)
# ZAV_SDK_SHARED where a prebuilt tarball is looked for (default: ../shared/windows-sdk)
# JOBS           parallel jobs (default: the number of cores)
set -euo pipefail
# A step inside $(...) that fails stops the script too (bash would go on by default).
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
repo=$(pwd)
self=$repo/scripts/windows-sdk.sh

# The source packages, from bookworm and bookworm-security. `--update-pins` rewrites these
# lines; run it whenever Debian publishes an update of one of them.
qt_version=6.4.2+dfsg-10
openssl_version=3.0.22-1~deb12u2
postgresql_version=15.20-0+deb12u1
curl_version=7.88.1-10+deb12u15
libxml2_version=2.9.14+dfsg-1.3~deb12u6
# Each pin's variable and its Debian source package.
pins=(qt_version:qt6-base openssl_version:openssl postgresql_version:postgresql-15
      curl_version:curl libxml2_version:libxml2)

sdk_dir=$(realpath -m "${ZAV_SDK_DIR:-build-windows-sdk}")
work=$(realpath -m "${ZAV_SDK_WORK:-$sdk_dir/work}")
shared=$(realpath -m "${ZAV_SDK_SHARED:-$repo/../shared/windows-sdk}")
unpacked=$sdk_dir/zav-kez-windows-sdk
tarball=$sdk_dir/zav-kez-windows-sdk.tar.xz
prefix=$work/stage
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
host=x86_64-w64-mingw32
export CC=$host-gcc-posix CXX=$host-g++-posix
export AR=$host-ar RANLIB=$host-ranlib RC=$host-windres WINDRES=$host-windres STRIP=$host-strip
# pkg-config sees the prefix's own .pc files and nothing of the Linux system's.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH='' PKG_CONFIG_SYSROOT_DIR=''
export LC_ALL=C.UTF-8 TZ=UTC
# The caller's compiler and linker flags would reach every configure script and CMake, and
# change the bytes the same recipe gives: the recipe's options are the only ones.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS LIBS LDLIBS CROSS_COMPILE
umask 022

say() { printf '%s windows-sdk: %s\n' "$(date -u +%H:%M:%S)" "$*" >&2; }

# --- the recipe: each step's options ---------------------------------------------------------
# @PREFIX@ stands for the staging prefix and @WORK@ for the work folder, so the recipe (and its
# hash) is the same wherever the SDK is built. The steps but OpenSSL's (see there) are given
# -ffile-prefix-map, so that the source files' names compiled in (for asserts and error
# messages) are relative to the work folder and name no build folder; all are given
# --no-insert-timestamp, so that the linker writes no time stamp into a DLL. The same sources
# and options then give the same bytes.

# OpenSSL reads <OPENSSLDIR>/openssl.cnf whenever libpq starts TLS, and loads engines and
# providers from ENGINESDIR and MODULESDIR. On Windows each must be a folder that only
# administrators can write: a build folder's path there names a folder under the current
# drive's root, which any user may create, and a configuration file put in it could load a DLL
# into the program or weaken its connections. OpenSSL's own Windows default, the Common Files
# folder of Program Files, is such a place whatever folder the program is installed in (an
# installation for one user may well be writable by that user). The program ships no
# openssl.cnf, no engines and no providers: without a file there OpenSSL uses its defaults.
# OpenSSL's Configure takes no Windows path for these on a Linux host, so make is given them.
openssl_dir='C:/Program Files/Common Files/SSL'
# (OpenSSL names its sources relative to its build folder, and writes its compiler options into
# the library: no -ffile-prefix-map here, whose value is a build folder.)
openssl_configure=(mingw64 shared no-tests --prefix=@PREFIX@ --libdir=lib '-Wl,--no-insert-timestamp')
openssl_make=("OPENSSLDIR=$openssl_dir" "ENGINESDIR=$openssl_dir/engines-3" "MODULESDIR=$openssl_dir/ossl-modules")
# libpq reads pg_service.conf from its configuration folder when a connection names a
# service: the same kind of folder as OpenSSL's (PostgreSQL's configure adds "/postgresql").
postgresql_configure=("--host=$host" --prefix=@PREFIX@ CPPFLAGS=-ffile-prefix-map=@WORK@/= 'LDFLAGS=-Wl,--no-insert-timestamp'
  '--sysconfdir=C:/Program Files/Common Files'
  --with-ssl=openssl --without-readline --without-zlib --without-icu --without-llvm --disable-nls
  --with-includes=@PREFIX@/include --with-libraries=@PREFIX@/lib)
# libcurl fetches one HTTPS document through Schannel and Windows' certificate store, through
# a proxy where the environment names one: every other protocol, library, file it could read
# (CA bundle, .netrc, cookies, HSTS and alt-svc caches) and HTTP authentication is left out.
# Its resolver runs on Windows' own threads (--disable-pthreads), as curl's Windows builds do.
curl_configure=("--host=$host" --prefix=@PREFIX@ CPPFLAGS=-ffile-prefix-map=@WORK@/= 'LDFLAGS=-Wl,--no-insert-timestamp'
  --enable-shared --disable-static
  --with-schannel --without-openssl --without-gnutls --without-wolfssl --without-mbedtls
  --without-bearssl --without-rustls --without-ca-bundle --without-ca-path --without-ca-fallback
  --without-zlib --without-brotli --without-zstd --without-libpsl --without-libidn2
  --without-nghttp2 --without-ngtcp2 --without-nghttp3 --without-quiche --without-msh3
  --without-libssh2 --without-libssh --without-wolfssh --without-librtmp --without-libgsasl
  --without-hyper --disable-pthreads --disable-ldap --disable-ldaps --disable-rtsp --disable-dict
  --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smtp --disable-gopher
  --disable-mqtt --disable-smb --disable-ftp --disable-file --disable-unix-sockets --disable-crypto-auth
  --disable-ntlm --disable-ntlm-wb --disable-cookies --disable-mime --disable-netrc --disable-doh
  --disable-alt-svc --disable-hsts --disable-websockets --disable-progress-meter --disable-manual)
# libxml2 parses one document from memory: no catalogs (a file looked for under the build's
# folders), modules, iconv, zlib, lzma, HTTP or FTP.
libxml2_configure=("--host=$host" --prefix=@PREFIX@ CPPFLAGS=-ffile-prefix-map=@WORK@/= 'LDFLAGS=-Wl,--no-insert-timestamp'
  --enable-shared --disable-static
  --without-python --without-iconv --without-icu --without-zlib --without-lzma
  --without-http --without-ftp --without-catalog --without-modules)
# Qt base: Direct2D stays on (Qt's default): Qt 6.4 builds its DirectWrite font database only
# with it, and the Windows platform plugin then draws text with DirectWrite, as Qt's own
# Windows builds do (hinting and ClearType that follow Windows' settings, colour fonts). Direct2D
# 1.1 is off: it only adds the direct2d platform plugin, which the program never loads and
# which compiles the Windows plugin's Wintab sources without the guard in build_qt. Debian's
# Qt 6.4.2 (qt6-base-dev, qt6-base-dev-tools) supplies moc, rcc, uic and the other host tools.
# Only what the program uses is built.
qt_configure=(-G Ninja
  -DCMAKE_TOOLCHAIN_FILE=@PREFIX@/share/zav-kez-sdk/mingw-w64.cmake
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DCMAKE_INSTALL_PREFIX=@PREFIX@ -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  "-DCMAKE_C_FLAGS=-ffile-prefix-map=@WORK@/=" "-DCMAKE_CXX_FLAGS=-ffile-prefix-map=@WORK@/="
  '-DCMAKE_SHARED_LINKER_FLAGS=-Wl,--no-insert-timestamp' '-DCMAKE_EXE_LINKER_FLAGS=-Wl,--no-insert-timestamp'
  '-DCMAKE_MODULE_LINKER_FLAGS=-Wl,--no-insert-timestamp'
  -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
  -DFEATURE_openssl=OFF -DFEATURE_schannel=ON -DFEATURE_networklistmanager=OFF
  -DFEATURE_jpeg=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_png=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_doubleconversion=OFF -DFEATURE_icu=OFF -DFEATURE_direct2d=ON
  -DFEATURE_direct2d1_1=OFF
  -DFEATURE_etw=OFF -DFEATURE_style_windowsvista=ON -DFEATURE_style_windows=ON
  -DQT_QPA_DEFAULT_PLATFORM=windows)

# An option list with the staging prefix and the work folder filled in.
filled() { # name of an array
  local -n list=$1
  local item
  for item in "${list[@]}"; do
    item=${item//@PREFIX@/$prefix}
    printf '%s\0' "${item//@WORK@/$work}"
  done
}
# --- the steps ----------------------------------------------------------------------------------
# Each step builds one component from its source folder ($src) into the staging prefix. Their
# bodies are part of the recipe's hash.

build_openssl() {
  local build=$work/build/openssl
  rm -rf "$build" && mkdir -p "$build"
  (cd "$build" && xargs -0 "$src/Configure" < <(filled openssl_configure) >&2)
  make -C "$build" -j"$jobs" "${openssl_make[@]}" >&2
  # The engines and the legacy provider go into the SDK's lib/ (nothing of the program loads
  # them); every other file into its usual place.
  make -C "$build" "${openssl_make[@]}" install_dev install_runtime >&2
  make -C "$build" ENGINESDIR="$prefix/lib/engines-3" MODULESDIR="$prefix/lib/ossl-modules" \
    install_engines install_modules >&2
  keep_licence openssl "$src/LICENSE.txt" "$src/debian/copyright"
}

build_libpq() {
  local build=$work/build/libpq
  rm -rf "$build" && mkdir -p "$build"
  (cd "$build" && xargs -0 "$src/configure" < <(filled postgresql_configure) >&2)
  # Only the client library, and the headers a client includes.
  make -C "$build/src/interfaces/libpq" -j"$jobs" >&2
  make -C "$build/src/interfaces/libpq" install >&2
  install -m 644 "$build/src/include/pg_config.h" "$build/src/include/pg_config_ext.h" \
    "$src/src/include/postgres_ext.h" "$prefix/include/"
  # pg_config.h quotes configure's command line, build folders and all.
  sed -i 's|^#define CONFIGURE_ARGS .*|#define CONFIGURE_ARGS " (scripts/windows-sdk.sh: postgresql_configure)"|' \
    "$prefix/include/pg_config.h"
  # PostgreSQL's own libpq.pc names its static helper libraries (pgcommon, pgport), which the
  # SDK does not have: this one names libpq's import library (libpq.a), the SDK's OpenSSL and
  # the Windows libraries the DLL imports from.
  cat >"$prefix/lib/pkgconfig/libpq.pc" <<PC
prefix=\${pcfiledir}/../..
exec_prefix=\${prefix}
libdir=\${exec_prefix}/lib
includedir=\${prefix}/include

Name: libpq
Description: PostgreSQL libpq library
Version: ${postgresql_version%%-*}
Requires.private: libssl libcrypto
Cflags: -I\${includedir}
Libs: -L\${libdir} -lpq
Libs.private: -lsecur32 -lshell32 -lws2_32 -ladvapi32
PC
  keep_licence postgresql "$src/COPYRIGHT" "$src/debian/copyright"
}

# Runs a configure script with a recipe's options; any option it does not know stops the build.
configure_with() { # source folder, build folder, options array name
  local log=$2/configure.out
  if ! (cd "$2" && xargs -0 "$1/configure" < <(filled "$3")) >"$log" 2>&1; then
    tail -40 "$2/config.log" >&2
    exit 1
  fi
  cat "$log" >&2
  if grep -i 'unrecognized options' "$log" >&2; then
    echo "windows-sdk: $1/configure does not know some of the options above" >&2
    exit 1
  fi
}

build_curl() {
  local build=$work/build/curl
  rm -rf "$build" && mkdir -p "$build"
  configure_with "$src" "$build" curl_configure
  make -C "$build" -j"$jobs" >&2
  make -C "$build" install >&2
  keep_licence curl "$src/COPYING" "$src/debian/copyright"
}

build_libxml2() {
  local build=$work/build/libxml2
  rm -rf "$build" && mkdir -p "$build"
  # Debian's patches touch the build files: regenerate them, as Debian's own build does.
  (cd "$src" && autoreconf -fi >&2)
  configure_with "$src" "$build" libxml2_configure
  make -C "$build" -j"$jobs" >&2
  make -C "$build" install >&2
  keep_licence libxml2 "$src/Copyright" "$src/debian/copyright"
}

build_qt() {
  local build=$work/build/qt
  rm -rf "$build" && mkdir -p "$build"
  # Debian's source leaves out Qt's bundled Wintab headers, which the Windows platform's
  # tablet support includes: that part of the plugin is built only where they exist (pen
  # input then comes through Windows' pointer messages alone). Qt Gui keeps its tablet events.
  local windows_plugin=$src/src/plugins/platforms/windows
  if ! grep -q ZAV_WINTAB "$windows_plugin/CMakeLists.txt"; then
    sed -i 's|CONDITION QT_FEATURE_tabletevent$|CONDITION QT_FEATURE_tabletevent AND EXISTS "${QtBase_SOURCE_DIR}/src/3rdparty/wintab/wintab.h" # ZAV_WINTAB\n    DEFINES ZAV_WINTAB|' \
      "$windows_plugin/CMakeLists.txt"
    sed -i 's|QT_CONFIG(tabletevent)|(QT_CONFIG(tabletevent) \&\& defined(ZAV_WINTAB))|' \
      "$windows_plugin"/qwindowscontext.cpp "$windows_plugin"/qwindowspointerhandler.cpp \
      "$windows_plugin"/qwindowspointerhandler.h
  fi
  xargs -0 cmake -S "$src" -B "$build" < <(filled qt_configure) >&2
  cmake --build "$build" --parallel "$jobs" >&2
  cmake --install "$build" >&2
  keep_licence qt6-base "$src/LICENSES/LGPL-3.0-only.txt" "$src/LICENSES/GPL-3.0-only.txt" \
    "$src/debian/copyright"
}

# Strips the prefix, adds the compiler's run-time DLLs, the manifest and the README, and packs
# it: sorted, owned by root, every time the sources' newest changelog entry
# (SOURCE_DATE_EPOCH, which strip also writes into each DLL's header).
build_pack() {
  local dll
  for dll in libstdc++-6.dll libgcc_s_seh-1.dll; do
    install -m 755 "$($CXX -print-file-name=$dll)" "$prefix/bin/"
  done
  install -m 755 "/usr/$host/lib/libwinpthread-1.dll" "$prefix/bin/"
  keep_licence mingw-w64 /usr/share/doc/mingw-w64-common/copyright
  keep_licence gcc-mingw-w64 /usr/share/doc/gcc-mingw-w64-base/copyright
  cp "$prefix/lib/libpq.dll" "$prefix/bin/"
  # Manual pages, documentation (Qt's documentation settings too), libtool's archives and
  # OpenSSL's static archives (everything links its DLLs) are no part of an SDK to link
  # against.
  rm -rf "$prefix/share/man" "$prefix/share/doc" "$prefix/share/gtk-doc" "$prefix/doc"
  rm -f "$prefix/lib/libssl.a" "$prefix/lib/libcrypto.a"
  find "$prefix" -name '*.la' -delete
  find "$prefix" \( -name '*.dll' -o -name '*.exe' \) -exec $STRIP --strip-unneeded {} +
  # The .pc files name their prefix relative to themselves (pkg-config's ${pcfiledir}), so
  # that the SDK works wherever it is unpacked. The shell scripts that name the build's
  # prefix (curl-config, xml2-config, xml2Conf.sh, OpenSSL's c_rehash) are Unix tools for
  # Unix builds: CMake and pkg-config find these libraries without them.
  local pc
  for pc in "$prefix"/lib/pkgconfig/*.pc; do
    sed -i -e "s|^prefix=$prefix\$|prefix=\${pcfiledir}/../..|" -e "s|$prefix|\${prefix}|g" "$pc"
  done
  rm -f "$prefix/bin/curl-config" "$prefix/bin/xml2-config" "$prefix/lib/xml2Conf.sh" "$prefix/bin/c_rehash"
  # Qt's files for qmake name the build's folders: the .prl files their build folder (as
  # Debian's own Qt packages, they leave it out), the .pri files the prefix (qmake's
  # $$[QT_INSTALL_PREFIX] stands for it) and Qt's bundled sources (left out: Qt's own build
  # uses them). qmake itself is not offered: its target_qt.conf would have to name the
  # folder the SDK is unpacked in, relative to /usr.
  find "$prefix/lib" -maxdepth 1 -name '*.prl' -exec sed -i '/^QMAKE_PRL_BUILD_DIR/d' {} +
  find "$prefix/mkspecs" -name '*.pri' -exec sed -i -e "s|$work/src/[^ ]*||g" \
    -e "s|$prefix|\$\$[QT_INSTALL_PREFIX]|g" {} +
  rm -f "$prefix/bin/target_qt.conf" "$prefix/bin/qmake" "$prefix/bin/qtpaths"
  # Qt's CMake files find the prefix from their own place.
  sed -i "s|\"$prefix/share/zav-kez-sdk/mingw-w64.cmake\"|\"\${CMAKE_CURRENT_LIST_DIR}/../../../share/zav-kez-sdk/mingw-w64.cmake\"|" \
    "$prefix/lib/cmake/Qt6/qt.toolchain.cmake"
  sed -i "s|set(qtbi_orig_prefix \"$prefix\")|get_filename_component(qtbi_orig_prefix \"\${CMAKE_CURRENT_LIST_DIR}/../../..\" ABSOLUTE)|" \
    "$prefix/lib/cmake/Qt6BuildInternals/QtBuildInternalsExtra.cmake"
  # Every library a .pc file names is in the SDK or is one of MinGW's own.
  local flag missing=()
  for pc in "$prefix"/lib/pkgconfig/*.pc; do
    for flag in $(pkg-config --static --libs-only-l "$(basename "$pc" .pc)"); do
      flag=${flag#-l}
      [ -f "$prefix/lib/lib$flag.dll.a" ] || [ -f "$prefix/lib/lib$flag.a" ] || [ -f "/usr/$host/lib/lib$flag.a" ] \
        || missing+=("$(basename "$pc"): -l$flag")
    done
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "windows-sdk: libraries named by the SDK's .pc files but not there: ${missing[*]}" >&2
    exit 1
  fi
  manifest >"$prefix/share/zav-kez-sdk/MANIFEST"
  manifest | grep -v '^recipe ' >"$prefix/share/zav-kez-sdk/VERSIONS"
  cat >"$prefix/share/zav-kez-sdk/README" <<README
ZAV_KEZ's Windows x86-64 SDK, built on Debian 12 from Debian bookworm's sources with Debian's
MinGW-w64 (posix threads) by scripts/windows-sdk.sh. MANIFEST names the sources and the hash
of the recipe that built it, VERSIONS the sources alone, licenses/ the licences of what was
built (with Debian's copyright files).
Qt base: Core, Gui, Widgets, Network (Schannel), Test; platforms windows (Direct2D and the
DirectWrite font engine) and offscreen; the Windows style; shared, release; no SQL, D-Bus,
OpenGL, print support, concurrent or XML; Windows platform without Wintab. Host Qt: Debian's
6.4.2 (QT_HOST_PATH=/usr).
OpenSSL shared, its configuration, engines and providers looked for under
$openssl_dir; libpq --with-ssl=openssl; libcurl --with-schannel, HTTP and HTTPS
only; libxml2 without iconv, zlib, lzma, catalogs, modules, HTTP or FTP.
  cmake -S SRC -B BUILD -DCMAKE_TOOLCHAIN_FILE=SDK/share/zav-kez-sdk/mingw-w64.cmake -DQT_HOST_PATH=/usr
README
  # No file of the SDK may name the folders it was built in.
  local leaks
  leaks=$(grep -rlaF -e "$work" "$prefix" || true)
  if [ -n "$leaks" ]; then
    echo "windows-sdk: these files name the build folder $work:" >&2
    echo "$leaks" >&2
    exit 1
  fi
  # The tarball holds one folder, zav-kez-windows-sdk/, as the prebuilt one does.
  local epoch=$SOURCE_DATE_EPOCH
  mkdir -p "$sdk_dir"
  tar -C "$(dirname "$prefix")" --transform "s|^$(basename "$prefix")|zav-kez-windows-sdk|" \
    --sort=name --format=gnu --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
    --mode='u+rwX,go+rX,go-w' -cf - "$(basename "$prefix")" | xz -T1 -6 -c >"$tarball.tmp"
  mv "$tarball.tmp" "$tarball"
}

# The newest changelog entry of the five sources: every file's time in the tarball.
source_date_epoch() {
  local pin newest=0 t
  for pin in "${pins[@]}"; do
    local var=${pin%%:*}
    t=$(dpkg-parsechangelog -l "$(source_folder "${pin#*:}" "${!var}")/debian/changelog" -STimestamp)
    [ "$t" -gt "$newest" ] && newest=$t
  done
  echo "$newest"
}

# --- the recipe's hash and the manifest ---------------------------------------------------------
toolchain_text() {
  cat <<'TOOLCHAIN'
# Windows x86-64 with Debian's MinGW-w64 (posix threads); finds libraries in this SDK prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
get_filename_component(_zav_sdk_prefix "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${_zav_sdk_prefix}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(EXISTS /usr/lib/wine/wine64)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
TOOLCHAIN
}

# How one step builds: its options and commands (bash's own rendering of the functions,
# without comments).
step_options() {
  case $1 in
    openssl) declare -p openssl_configure openssl_make; declare -f build_openssl ;;
    libpq) declare -p postgresql_configure; declare -f build_libpq ;;
    curl) declare -p curl_configure; declare -f configure_with build_curl ;;
    libxml2) declare -p libxml2_configure; declare -f configure_with build_libxml2 ;;
    qt) declare -p qt_configure; declare -f build_qt ;;
    pack) declare -f build_pack source_date_epoch manifest ;;
  esac
  echo "filled:"; declare -f filled
  echo "toolchain:"; toolchain_text
}
# What makes one step's output (its stamp): its source version and options, and those of the
# step it builds on.
step_recipe() {
  case $1 in
    openssl) echo "openssl $openssl_version" ;;
    libpq) step_recipe openssl; echo "postgresql-15 $postgresql_version" ;;
    curl) echo "curl $curl_version" ;;
    libxml2) echo "libxml2 $libxml2_version" ;;
    qt) echo "qt6-base $qt_version" ;;
  esac
  step_options "$1"
}
# The recipe's hash: every step's options, without the versions (the manifest names those).
recipe_hash() {
  local step
  for step in openssl libpq curl libxml2 qt pack; do step_options $step; done | sha256sum | cut -d' ' -f1
}
manifest() {
  echo "qt6-base $qt_version"
  echo "openssl $openssl_version"
  echo "postgresql-15 $postgresql_version"
  echo "curl $curl_version"
  echo "libxml2 $libxml2_version"
  echo "recipe $(recipe_hash)"
}

# --- sources ------------------------------------------------------------------------------------
apt_dir=$work/apt
apt_opts=(
  -o Dir::Etc::SourceList="$apt_dir/sources.list"
  -o Dir::Etc::SourceParts=/nonexistent
  -o Dir::State::Lists="$apt_dir/lists"
  -o Dir::Cache="$apt_dir/cache"
  -o Dir::State::status=/var/lib/dpkg/status
  -o APT::Sandbox::User="$(id -un)"
  -o Debug::NoLocking=true
)
# Reads Debian's source lists, once in a run.
apt_ready=0
apt_prepare() {
  [ "$apt_ready" -eq 1 ] && return
  mkdir -p "$apt_dir"/{lists/partial,cache/archives/partial}
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  cat >"$apt_dir/sources.list" <<LIST
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
LIST
  say "reading Debian's source lists"
  if ! apt-get "${apt_opts[@]}" -qq update; then
    echo "windows-sdk: Debian's source lists could not be read (is deb.debian.org reachable?)" >&2
    exit 1
  fi
  apt_ready=1
}

# The versions of a source package that the lists name, newest first.
# An apt-cache that fails names none: its caller says so.
offered_versions() {
  { apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null || true; } | sed -n 's/^Version: //p' | sort -u | sort_versions
}
sort_versions() { # newest first, by dpkg's rules
  local list=() v i j
  while read -r v; do list+=("$v"); done
  for ((i = 0; i < ${#list[@]}; i++)); do
    for ((j = i + 1; j < ${#list[@]}; j++)); do
      if dpkg --compare-versions "${list[j]}" gt "${list[i]}"; then
        v=${list[i]}; list[i]=${list[j]}; list[j]=$v
      fi
    done
  done
  [ ${#list[@]} -eq 0 ] || printf '%s\n' "${list[@]}"
}

source_folder() { # package, version
  local upstream=${2#*:}
  upstream=${upstream%-*}
  echo "$work/src/$1-$upstream"
}

# Fetches and unpacks (Debian's patches applied) one source package into source_folder's
# folder, unless it is there whole already. Runs in the script's own shell (not in $(...)),
# so that the source lists are read once.
fetch_source() { # package, version
  local package=$1 version=$2 dir
  dir=$(source_folder "$package" "$version")
  # The stamp says the source was fetched whole; the folder must still be there too.
  if [ -f "$work/stamps/src-$package-$version" ] && [ -d "$dir" ]; then
    return
  fi
  apt_prepare
  rm -rf "$work/src/$package" && mkdir -p "$work/src/$package"
  say "fetching $package $version"
  if ! (cd "$work/src/$package" && apt-get "${apt_opts[@]}" -qq source "$package=$version" >&2); then
    # Debian's archive keeps only the newest versions of each suite: a point release or a
    # security update retires the pinned one.
    local offered
    offered=$(offered_versions "$package" | tr '\n' ' ' | sed 's/ $//')
    if [ -z "$offered" ]; then
      echo "windows-sdk: $package $version could not be fetched, and Debian's source lists name no version of it (are they reachable?)." >&2
    else
      echo "windows-sdk: $package $version could not be fetched; Debian offers now: $offered." >&2
      echo "windows-sdk: scripts/windows-sdk.sh --update-pins pins the newest." >&2
    fi
    exit 1
  fi
  rm -rf "$dir"
  mv "$(find "$work/src/$package" -mindepth 1 -maxdepth 1 -type d | head -n1)" "$dir"
  touch "$work/stamps/src-$package-$version"
}

# Sets each pin to the newest version the source lists offer, and says what changed. Every
# version is looked up before the script is touched, and the new pins are written into a copy
# that then takes the script's place: a failed look-up leaves the script as it was.
update_pins() {
  apt_prepare
  local pin var package old new said=() edits=()
  for pin in "${pins[@]}"; do
    var=${pin%%:*} package=${pin#*:}
    old=${!var}
    # sed reads the whole list: head would stop reading at the first line, and the writer's
    # SIGPIPE would end the script under pipefail.
    new=$(offered_versions "$package" | sed -n 1p)
    if [ -z "$new" ]; then
      echo "windows-sdk: Debian's source lists name no version of $package: no pin changed" >&2
      exit 1
    fi
    if [ "$new" = "$old" ]; then
      said+=("$package $old (newest)")
    else
      said+=("$package $old -> $new")
      # Only the pin's own line, at the top of the script.
      edits+=(-e "0,/^$var=/s/^$var=.*/$var=$new/")
    fi
  done
  if [ ${#edits[@]} -gt 0 ]; then
    local copy
    copy=$(mktemp "$self.XXXXXX")
    if ! sed "${edits[@]}" "$self" >"$copy" || ! chmod --reference="$self" "$copy" || ! mv "$copy" "$self"; then
      rm -f "$copy"
      echo "windows-sdk: the new pins could not be written into $self: no pin changed" >&2
      exit 1
    fi
  fi
  printf '%s\n' "${said[@]}"
  if [ ${#edits[@]} -eq 0 ]; then
    echo "the pins are the newest Debian offers"
  else
    echo "pins written into $self: the next run builds the SDK from source"
  fi
}

# --- the tarball kept beside the project, or built here --------------------------------------
# Unpacks a tarball into $sdk_dir unless the same tarball was unpacked there before.
unpack() {
  local from=$1 sum
  sum=$(sha256sum "$from" | cut -d' ' -f1)
  if [ -f "$unpacked/.unpacked-from" ] && [ "$(cat "$unpacked/.unpacked-from")" = "$sum" ]; then
    say "already unpacked: $unpacked"
  else
    local start=$SECONDS
    rm -rf "$unpacked"
    mkdir -p "$sdk_dir"
    tar -xJf "$from" -C "$sdk_dir"
    echo "$sum" >"$unpacked/.unpacked-from"
    say "unpacked $from in $((SECONDS - start)) s"
  fi
  echo "$unpacked"
}

# Says, in one line, how a tarball's manifest differs from this recipe's; nothing when they match.
manifest_differences() { # tarball
  local theirs ours line name differences=()
  theirs=$(tar -xJOf "$1" --occurrence=1 zav-kez-windows-sdk/share/zav-kez-sdk/MANIFEST 2>/dev/null || true)
  ours=$(manifest)
  [ "$theirs" = "$ours" ] && return 0
  # An SDK made before the manifest lists its versions alone.
  [ -n "$theirs" ] || theirs=$(tar -xJOf "$1" --occurrence=1 zav-kez-windows-sdk/share/zav-kez-sdk/VERSIONS 2>/dev/null || true)
  while read -r name line; do
    local their_line
    their_line=$(printf '%s\n' "$theirs" | sed -n "s/^$name //p")
    if [ "$their_line" != "$line" ]; then
      if [ "$name" = recipe ] && [ -n "$their_line" ]; then
        differences+=("another recipe")
      elif [ "$name" = recipe ]; then
        differences+=("no recipe hash")
      else
        differences+=("$name ${their_line:-missing}, not $line")
      fi
    fi
  done <<<"$ours"
  local IFS=';'
  echo "${differences[*]}" | sed 's/;/; /g'
}

# --- what was asked ------------------------------------------------------------------------------
from_source=0
steps=()
case ${1:-} in
  --from-source) from_source=1; shift; steps=("$@") ;;
  --update-pins) [ $# -eq 1 ] || { sed -n '4,17p' "$0" >&2; exit 2; }
    update_pins; exit 0 ;;
  --manifest) manifest; exit 0 ;;
  --compare) [ $# -eq 2 ] && [ -f "$2" ] || { sed -n '4,17p' "$0" >&2; exit 2; }
    why=$(manifest_differences "$2")
    if [ -z "$why" ]; then
      echo "$2 matches this recipe"
      exit 0
    fi
    echo "$2 is not this recipe's ($why)"
    exit 1 ;;
  "") ;;
  *) sed -n '4,17p' "$0" >&2; exit 2 ;;
esac
if [ ${#steps[@]} -eq 0 ]; then
  steps=(openssl libpq curl libxml2 qt pack)
fi

if [ "$from_source" -eq 0 ]; then
  for candidate in "$shared/zav-kez-windows-sdk.tar.xz" "$tarball"; do
    [ -f "$candidate" ] || continue
    if [ "$candidate" != "$tarball" ]; then
      # The README beside the tarball names its SHA-256: a tarball that differs is not used.
      if [ -f "$shared/README.md" ]; then
        sum=$(sha256sum "$candidate" | cut -d' ' -f1)
        if ! grep -q "$sum" "$shared/README.md"; then
          echo "windows-sdk: $candidate does not match the SHA-256 in $shared/README.md" >&2
          exit 1
        fi
      else
        say "no README.md beside $candidate: its SHA-256 is not checked"
      fi
    fi
    why=$(manifest_differences "$candidate")
    if [ -z "$why" ]; then
      [ -z "${rejected:-}" ] || say "$rejected: $candidate is, and is used"
      unpack "$candidate"
      exit 0
    fi
    # Said once, with what is done instead.
    rejected="${rejected:+$rejected; }$candidate is not this recipe's ($why)"
  done
  if [ -n "${rejected:-}" ]; then
    say "$rejected: building from source (some 15 minutes on two cores, most of it Qt base)"
  else
    say "no prebuilt SDK in $shared: building from source (some 15 minutes on two cores, most of it Qt base)"
  fi
fi

mkdir -p "$work"/{stamps,src,build} "$prefix"

wanted() {
  local s
  for s in "${steps[@]}"; do [ "$s" = "$1" ] && return 0; done
  return 1
}
# What each step leaves in the staging prefix: a step counts as done only when its stamp
# holds its recipe and that file is there (a stamp alone outlives a prefix that was moved or
# wiped).
step_output() {
  case $1 in
    openssl) echo "$prefix/bin/libssl-3-x64.dll" ;;
    libpq) echo "$prefix/lib/libpq.dll" ;;
    curl) echo "$prefix/bin/libcurl-4.dll" ;;
    libxml2) echo "$prefix/bin/libxml2-2.dll" ;;
    qt) echo "$prefix/bin/Qt6Widgets.dll" ;;
    pack) echo "$tarball" ;;
  esac
}
step_key() { step_recipe "$1" | sha256sum | cut -d' ' -f1; }
done_step() {
  [ -f "$work/stamps/$1" ] && [ "$(cat "$work/stamps/$1")" = "$(step_key "$1")" ] && [ -f "$(step_output "$1")" ]
}

licences=$prefix/share/zav-kez-sdk/licenses
keep_licence() { # package, files...
  local package=$1 source
  shift
  mkdir -p "$licences/$package"
  for source in "$@"; do cp "$source" "$licences/$package/"; done
}

mkdir -p "$prefix/share/zav-kez-sdk" "$PKG_CONFIG_LIBDIR"
toolchain_text >"$prefix/share/zav-kez-sdk/mingw-w64.cmake"

# A build of another recipe may have left files of its own in the staging prefix: when a
# component's recipe changed, every component is built again into an empty one.
for step in openssl libpq curl libxml2 qt; do
  if [ -f "$work/stamps/$step" ] && [ "$(cat "$work/stamps/$step")" != "$(step_key $step)" ]; then
    say "the recipe of $step changed: building every component again, into an empty staging prefix"
    rm -rf "$prefix" "$work/stamps"/{openssl,libpq,curl,libxml2,qt,pack}
    mkdir -p "$prefix/share/zav-kez-sdk" "$PKG_CONFIG_LIBDIR"
    toolchain_text >"$prefix/share/zav-kez-sdk/mingw-w64.cmake"
    break
  fi
done

# Every source first: the build's time is the newest of their changelog entries, for the
# tools that write a time (strip into each DLL's header, gcc's __DATE__) and for the tarball.
for pin in "${pins[@]}"; do
  var=${pin%%:*}
  fetch_source "${pin#*:}" "${!var}"
done
SOURCE_DATE_EPOCH=$(source_date_epoch)
export SOURCE_DATE_EPOCH

declare -A source_package=([openssl]=openssl [libpq]=postgresql-15 [curl]=curl [libxml2]=libxml2 [qt]=qt6-base)
declare -A source_version=([openssl]=$openssl_version [libpq]=$postgresql_version [curl]=$curl_version
                           [libxml2]=$libxml2_version [qt]=$qt_version)
for step in openssl libpq curl libxml2 qt pack; do
  wanted $step || continue
  done_step $step && continue
  case $step in
    libpq) done_step openssl || { echo "windows-sdk: libpq needs openssl built first" >&2; exit 1; } ;;
    pack) for before in openssl libpq curl libxml2 qt; do
            done_step $before || { echo "windows-sdk: $before is not built yet" >&2; exit 1; }
          done ;;
  esac
  start=$(date +%s)
  if [ $step != pack ]; then
    src=$(source_folder "${source_package[$step]}" "${source_version[$step]}")
  fi
  # A step that fails ends the script (set -e): its last line names the step.
  trap 'echo "windows-sdk: the $step step failed (its output above says why)" >&2' EXIT
  "build_$step"
  trap - EXIT
  step_key $step >"$work/stamps/$step"
  say "$step built in $(( $(date +%s) - start )) s"
  echo "$step $(( $(date +%s) - start ))" >>"$work/stamps/times"
done
if wanted pack; then
  say "tarball: $tarball ($(du -h "$tarball" | cut -f1), SHA-256 $(sha256sum "$tarball" | cut -d' ' -f1))"
  unpack "$tarball" >/dev/null
fi
if [ -f "$unpacked/.unpacked-from" ]; then
  echo "$unpacked"
else
  echo "$prefix"
fi
