#!/usr/bin/env bash
# Makes the Windows x86-64 prefix the cross build links against: Qt base, OpenSSL, libpq,
# libcurl (Schannel) and libxml2, with the MinGW run-time DLLs and a CMake toolchain file.
#
#   scripts/windows-sdk.sh                  unpack ../shared/windows-sdk/zav-kez-windows-sdk.tar.xz
#                                           when it is there, else build everything from source
#   scripts/windows-sdk.sh --from-source [openssl libpq curl libxml2 qt pack]
#                                           build from Debian's source packages (only the named
#                                           steps when some are named; all of them otherwise)
#
# Prints the prefix's path as its last line: $ZAV_SDK_DIR/zav-kez-windows-sdk, always an
# unpacked tarball (the prebuilt one, or the one built here). Each component is built once,
# into a staging prefix: a step whose stamp is in the work folder is skipped. Sources come
# from Debian bookworm through `apt-get source` with a source list, package lists and cache
# of this script's own (the system's apt configuration is not touched), at the versions
# pinned below.
#
# ZAV_SDK_DIR    where the prefix and the tarball go (default: build-windows-sdk)
# ZAV_SDK_WORK   sources, build trees, stamps (default: $ZAV_SDK_DIR/work)
# ZAV_SDK_STAGE  the staging prefix the components install into (default: $ZAV_SDK_WORK/stage)
# ZAV_SDK_SHARED where a prebuilt tarball is looked for (default: ../shared/windows-sdk)
# JOBS           parallel jobs (default: the number of cores)
set -euo pipefail
# A step inside $(...) that fails stops the script too (bash would go on by default).
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
repo=$(pwd)

qt_version=6.4.2+dfsg-10
openssl_version=3.0.20-1~deb12u2
postgresql_version=15.18-0+deb12u1
curl_version=7.88.1-10+deb12u15
libxml2_version=2.9.14+dfsg-1.3~deb12u6

sdk_dir=$(realpath -m "${ZAV_SDK_DIR:-build-windows-sdk}")
work=$(realpath -m "${ZAV_SDK_WORK:-$sdk_dir/work}")
shared=$(realpath -m "${ZAV_SDK_SHARED:-$repo/../shared/windows-sdk}")
unpacked=$sdk_dir/zav-kez-windows-sdk
tarball=$sdk_dir/zav-kez-windows-sdk.tar.xz
prefix=$(realpath -m "${ZAV_SDK_STAGE:-$work/stage}")
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
host=x86_64-w64-mingw32
export CC=$host-gcc-posix CXX=$host-g++-posix
export AR=$host-ar RANLIB=$host-ranlib RC=$host-windres WINDRES=$host-windres STRIP=$host-strip

say() { printf '%s windows-sdk: %s\n' "$(date -u +%H:%M:%S)" "$*" >&2; }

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

from_source=0
steps=()
if [ "${1:-}" = "--from-source" ]; then
  from_source=1
  shift
  steps=("$@")
elif [ $# -gt 0 ]; then
  sed -n '3,10p' "$0" >&2
  exit 2
fi
if [ ${#steps[@]} -eq 0 ]; then
  steps=(openssl libpq curl libxml2 qt pack)
fi

if [ "$from_source" -eq 0 ]; then
  if [ -f "$shared/zav-kez-windows-sdk.tar.xz" ]; then
    # The README beside the tarball names its SHA-256: a tarball that differs is not used.
    if [ -f "$shared/README.md" ]; then
      sum=$(sha256sum "$shared/zav-kez-windows-sdk.tar.xz" | cut -d' ' -f1)
      if ! grep -q "$sum" "$shared/README.md"; then
        echo "windows-sdk: $shared/zav-kez-windows-sdk.tar.xz does not match the SHA-256 in $shared/README.md" >&2
        exit 1
      fi
    else
      say "no README.md beside $shared/zav-kez-windows-sdk.tar.xz: its SHA-256 is not checked"
    fi
    unpack "$shared/zav-kez-windows-sdk.tar.xz"
    exit 0
  fi
  if [ -f "$tarball" ]; then
    unpack "$tarball"
    exit 0
  fi
  say "no prebuilt SDK in $shared: building from source (some 15 minutes on two cores, most of it Qt base)"
fi

mkdir -p "$work"/{stamps,src,build} "$prefix"

# --- sources -------------------------------------------------------------------------------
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
apt_ready=0
apt_prepare() {
  [ "$apt_ready" -eq 1 ] && return
  mkdir -p "$apt_dir"/{lists/partial,cache/archives/partial}
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  cat >"$apt_dir/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
EOF
  say "reading Debian's source lists"
  apt-get "${apt_opts[@]}" -qq update
  apt_ready=1
}

# Fetches and unpacks (Debian's patches applied) one source package; prints its folder.
source_of() {
  local package=$1 version=$2 upstream dir
  upstream=${version#*:}
  upstream=${upstream%-*}
  dir=$work/src/$package-$upstream
  # The stamp says the source was fetched whole; the folder must still be there too.
  if [ ! -f "$work/stamps/src-$package-$version" ] || [ ! -d "$dir" ]; then
    apt_prepare
    rm -rf "$work/src/$package" && mkdir -p "$work/src/$package"
    say "fetching $package $version"
    if ! (cd "$work/src/$package" && apt-get "${apt_opts[@]}" -qq source "$package=$version" >&2); then
      # Debian's archive keeps only the newest version of each suite: a point release or a
      # security update retires the pinned one.
      local offered
      offered=$(apt-cache "${apt_opts[@]}" showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -u \
                | tr '\n' ' ' | sed 's/ $//' || true)
      if [ -z "$offered" ]; then
        echo "windows-sdk: $package $version could not be fetched, and Debian's source lists name no version of it (are they reachable?)." >&2
      else
        echo "windows-sdk: $package $version could not be fetched; Debian offers now: $offered." >&2
        echo "windows-sdk: pin one of those at the top of $0 (the same upstream version keeps the Linux build's)." >&2
      fi
      exit 1
    fi
    rm -rf "$dir"
    mv "$(find "$work/src/$package" -mindepth 1 -maxdepth 1 -type d | head -n1)" "$dir"
    touch "$work/stamps/src-$package-$version"
  fi
  echo "$dir"
}

wanted() {
  local s
  for s in "${steps[@]}"; do [ "$s" = "$1" ] && return 0; done
  return 1
}
# What each step leaves in the staging prefix: a step counts as done only when its stamp
# and that file are both there (a stamp alone outlives a prefix that was moved or wiped).
step_output() {
  case $1 in
    openssl) echo "$prefix/bin/libssl-3-x64.dll" ;;
    libpq) echo "$prefix/lib/libpq.dll" ;;
    curl) echo "$prefix/bin/libcurl-4.dll" ;;
    libxml2) echo "$prefix/bin/libxml2-2.dll" ;;
    qt) echo "$prefix/bin/Qt6Widgets.dll" ;;
    *) echo "$work/stamps/$1" ;;
  esac
}
done_step() { [ -f "$work/stamps/$1" ] && [ -f "$(step_output "$1")" ]; }
finish_step() {
  touch "$work/stamps/$1"
  say "$1 built in $(( $(date +%s) - $2 )) s"
  echo "$1 $(( $(date +%s) - $2 ))" >>"$work/stamps/times"
}

licences=$prefix/share/zav-kez-sdk/licenses
keep_licence() { # package, files...
  local package=$1 source
  shift
  mkdir -p "$licences/$package"
  for source in "$@"; do cp "$source" "$licences/$package/"; done
}

toolchain() {
  mkdir -p "$prefix/share/zav-kez-sdk"
  cat >"$prefix/share/zav-kez-sdk/mingw-w64.cmake" <<'EOF'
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
EOF
}
toolchain

# --- OpenSSL 3.0, shared ---------------------------------------------------------------------
if wanted openssl && ! done_step openssl; then
  start=$(date +%s)
  src=$(source_of openssl "$openssl_version")
  build=$work/build/openssl
  rm -rf "$build" && mkdir -p "$build"
  (cd "$build" && "$src/Configure" mingw64 shared no-tests --prefix="$prefix" --libdir=lib \
     --openssldir="$prefix/ssl" >&2)
  make -C "$build" -j"$jobs" >&2
  make -C "$build" install_sw >&2
  keep_licence openssl "$src/LICENSE.txt" "$src/debian/copyright"
  finish_step openssl "$start"
fi

# --- libpq from PostgreSQL 15, with OpenSSL ----------------------------------------------------
if wanted libpq && ! done_step libpq; then
  done_step openssl || { echo "windows-sdk: libpq needs openssl built first" >&2; exit 1; }
  start=$(date +%s)
  src=$(source_of postgresql-15 "$postgresql_version")
  build=$work/build/libpq
  rm -rf "$build" && mkdir -p "$build"
  (cd "$build" && "$src/configure" --host=$host --prefix="$prefix" --with-ssl=openssl \
     --without-readline --without-zlib --without-icu --without-llvm --disable-nls \
     --with-includes="$prefix/include" --with-libraries="$prefix/lib" >&2)
  # Only the client library, and the headers a client includes.
  make -C "$build/src/interfaces/libpq" -j"$jobs" >&2
  make -C "$build/src/interfaces/libpq" install >&2
  install -m 644 "$build/src/include/pg_config.h" "$build/src/include/pg_config_ext.h" \
    "$src/src/include/postgres_ext.h" "$prefix/include/"
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/libpq.pc" <<EOF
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
Libs.private: -lshell32 -lws2_32 -lsecur32
EOF
  keep_licence postgresql "$src/COPYRIGHT" "$src/debian/copyright"
  finish_step libpq "$start"
fi

# --- libcurl with Schannel ---------------------------------------------------------------------
if wanted curl && ! done_step curl; then
  start=$(date +%s)
  src=$(source_of curl "$curl_version")
  build=$work/build/curl
  rm -rf "$build" && mkdir -p "$build"
  (cd "$build" && "$src/configure" --host=$host --prefix="$prefix" --enable-shared --disable-static \
     --with-schannel --without-openssl --without-gnutls --without-zlib --without-brotli \
     --without-zstd --without-libpsl --without-libidn2 --without-nghttp2 --without-libssh2 \
     --without-librtmp --disable-ldap --disable-manual --disable-docs 2>&1 >&2 || \
     { cat "$build/config.log" | tail -40 >&2; exit 1; })
  make -C "$build" -j"$jobs" >&2
  make -C "$build" install >&2
  keep_licence curl "$src/COPYING" "$src/debian/copyright"
  finish_step curl "$start"
fi

# --- libxml2 without iconv, zlib, lzma, HTTP or FTP ----------------------------------------------
if wanted libxml2 && ! done_step libxml2; then
  start=$(date +%s)
  src=$(source_of libxml2 "$libxml2_version")
  build=$work/build/libxml2
  rm -rf "$build" && mkdir -p "$build"
  # Debian's patches touch the build files: regenerate them, as Debian's own build does.
  (cd "$src" && autoreconf -fi >&2)
  (cd "$build" && "$src/configure" --host=$host --prefix="$prefix" --enable-shared --disable-static \
     --without-python --without-iconv --without-icu --without-zlib --without-lzma \
     --without-http --without-ftp >&2)
  make -C "$build" -j"$jobs" >&2
  make -C "$build" install >&2
  keep_licence libxml2 "$src/Copyright" "$src/debian/copyright"
  finish_step libxml2 "$start"
fi

# --- Qt base 6.4.2 -----------------------------------------------------------------------------
if wanted qt && ! done_step qt; then
  start=$(date +%s)
  src=$(source_of qt6-base "$qt_version")
  build=$work/build/qt
  mkdir -p "$build"
  # Debian's source leaves out Qt's bundled Wintab headers, which the Windows platform's
  # tablet support includes: that part of the plugin is built only where they exist (pen
  # input then comes through Windows' pointer messages alone). Qt Gui keeps its tablet events.
  windows_plugin=$src/src/plugins/platforms/windows
  if ! grep -q ZAV_WINTAB "$windows_plugin/CMakeLists.txt"; then
    sed -i 's|CONDITION QT_FEATURE_tabletevent$|CONDITION QT_FEATURE_tabletevent AND EXISTS "${QtBase_SOURCE_DIR}/src/3rdparty/wintab/wintab.h" # ZAV_WINTAB\n    DEFINES ZAV_WINTAB|' \
      "$windows_plugin/CMakeLists.txt"
    sed -i 's|QT_CONFIG(tabletevent)|(QT_CONFIG(tabletevent) \&\& defined(ZAV_WINTAB))|' \
      "$windows_plugin"/qwindowscontext.cpp "$windows_plugin"/qwindowspointerhandler.cpp \
      "$windows_plugin"/qwindowspointerhandler.h
  fi
  # Direct2D stays on (Qt's default): Qt 6.4 builds its DirectWrite font database only with
  # it, and the Windows platform plugin uses that database whenever DirectWrite 3 is there.
  # Direct2D 1.1 is off: it only adds the direct2d platform plugin, which the program never
  # loads and which compiles the Windows plugin's Wintab sources without the guard above.
  # Debian's Qt 6.4.2 (qt6-base-dev, qt6-base-dev-tools) supplies moc, rcc, uic and the
  # other host tools. Only what the program uses is built; the Windows platform plugin is
  # built without Wintab, whose headers Debian's source leaves out.
  cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/share/zav-kez-sdk/mingw-w64.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no \
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
    -DFEATURE_openssl=OFF -DFEATURE_schannel=ON -DFEATURE_networklistmanager=OFF \
    -DFEATURE_jpeg=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_png=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_icu=OFF -DFEATURE_direct2d=ON \
    -DFEATURE_direct2d1_1=OFF \
    -DFEATURE_etw=OFF -DFEATURE_style_windowsvista=ON -DFEATURE_style_windows=ON \
    -DFEATURE_wintab=OFF -DQT_QPA_DEFAULT_PLATFORM=windows >&2
  cmake --build "$build" --parallel "$jobs" >&2
  cmake --install "$build" >&2
  keep_licence qt6-base "$src/LICENSES/LGPL-3.0-only.txt" "$src/LICENSES/GPL-3.0-only.txt" \
    "$src/debian/copyright"
  finish_step qt "$start"
fi

# --- the run-time DLLs, stripping, the manifest and the tarball --------------------------------
if wanted pack; then
  for step in openssl libpq curl libxml2 qt; do
    done_step $step || { echo "windows-sdk: $step is not built yet" >&2; exit 1; }
  done
  start=$(date +%s)
  gcc_dir=$(dirname "$($CXX -print-libgcc-file-name)")
  for dll in libstdc++-6.dll libgcc_s_seh-1.dll; do
    install -m 755 "$($CXX -print-file-name=$dll)" "$prefix/bin/"
  done
  install -m 755 "/usr/$host/lib/libwinpthread-1.dll" "$prefix/bin/"
  keep_licence mingw-w64 /usr/share/doc/mingw-w64-common/copyright
  keep_licence gcc-mingw-w64 /usr/share/doc/gcc-mingw-w64-base/copyright
  : "$gcc_dir"
  [ -f "$prefix/lib/libpq.dll" ] && cp "$prefix/lib/libpq.dll" "$prefix/bin/"
  # Manual pages, documentation (Qt's documentation settings too) and OpenSSL's static
  # archives (everything links its DLLs) are no part of an SDK to link against.
  rm -rf "$prefix/share/man" "$prefix/share/doc" "$prefix/share/gtk-doc" "$prefix/doc"
  rm -f "$prefix/lib/libssl.a" "$prefix/lib/libcrypto.a"
  find "$prefix" \( -name '*.dll' -o -name '*.exe' \) -exec $STRIP --strip-unneeded {} +
  cat >"$prefix/share/zav-kez-sdk/VERSIONS" <<EOF
qt6-base $qt_version
openssl $openssl_version
postgresql-15 $postgresql_version
curl $curl_version
libxml2 $libxml2_version
EOF
  cat >"$prefix/share/zav-kez-sdk/README" <<EOF
ZAV_KEZ's Windows x86-64 SDK, built on Debian 12 from Debian bookworm's sources with Debian's
MinGW-w64 (posix threads) by scripts/windows-sdk.sh. VERSIONS lists the sources, licenses/
the licences of what was built (with Debian's copyright files).
Qt base: Core, Gui, Widgets, Network (Schannel), Test; platforms windows and offscreen; the
Windows style; shared, release; no SQL, D-Bus, OpenGL, print support, concurrent or XML;
Windows platform without Wintab. Host Qt: Debian's 6.4.2 (QT_HOST_PATH=/usr).
OpenSSL shared; libpq --with-ssl=openssl; libcurl --with-schannel; libxml2 without iconv,
zlib, lzma, HTTP or FTP.
  cmake -S SRC -B BUILD -DCMAKE_TOOLCHAIN_FILE=SDK/share/zav-kez-sdk/mingw-w64.cmake -DQT_HOST_PATH=/usr
EOF
  # The tarball holds one folder, zav-kez-windows-sdk/, as the prebuilt one does.
  mkdir -p "$sdk_dir"
  tar -C "$(dirname "$prefix")" --transform "s|^$(basename "$prefix")|zav-kez-windows-sdk|" \
    -cJf "$tarball.tmp" "$(basename "$prefix")"
  mv "$tarball.tmp" "$tarball"
  finish_step pack "$start"
  say "tarball: $tarball ($(du -h "$tarball" | cut -f1))"
  unpack "$tarball" >/dev/null
fi
if [ -f "$unpacked/.unpacked-from" ]; then
  echo "$unpacked"
else
  echo "$prefix"
fi
