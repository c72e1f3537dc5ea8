#!/usr/bin/env bash
# Signs Windows files in place (PE files: .exe and .dll; and .msi packages) with Debian's
# osslsigncode: Authenticode, SHA-256. The certificate and its key come from a PKCS#12 file,
# its password from a file of its own; neither is ever kept in the repository.
#   scripts/windows-sign.sh [--require-signature] FILE...
#   ZAV_SIGN_PKCS12          the PKCS#12 file (certificate, key and the chain above it)
#   ZAV_SIGN_PASSWORD_FILE   the file holding the PKCS#12 file's password and nothing else (a
#                            final newline is allowed; osslsigncode reads the whole file)
#   ZAV_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamp server, optional: with it a signature
#                            stays valid after the certificate expires
# Without ZAV_SIGN_PKCS12 the files stay unsigned and one line says so; with
# --require-signature (for a release) that is an error instead. Exits non-zero when a file
# cannot be signed.
set -euo pipefail

require=0
if [ "${1:-}" = "--require-signature" ]; then
  require=1
  shift
fi
if [ $# -eq 0 ]; then
  echo "usage: scripts/windows-sign.sh [--require-signature] FILE..." >&2
  exit 2
fi

if [ -z "${ZAV_SIGN_PKCS12:-}" ]; then
  if [ "$require" -eq 1 ]; then
    echo "windows-sign.sh: ZAV_SIGN_PKCS12 is not set, and a signature is required: nothing signed" >&2
    exit 1
  fi
  echo "windows-sign.sh: no certificate (ZAV_SIGN_PKCS12 is not set): $# file(s) left unsigned"
  exit 0
fi
if [ ! -r "$ZAV_SIGN_PKCS12" ]; then
  echo "windows-sign.sh: the PKCS#12 file $ZAV_SIGN_PKCS12 cannot be read" >&2
  exit 1
fi
if [ -z "${ZAV_SIGN_PASSWORD_FILE:-}" ] || [ ! -r "$ZAV_SIGN_PASSWORD_FILE" ]; then
  echo "windows-sign.sh: ZAV_SIGN_PASSWORD_FILE must name a readable file holding the PKCS#12 file's password" >&2
  exit 1
fi
if ! command -v osslsigncode >/dev/null 2>&1; then
  echo "windows-sign.sh: osslsigncode is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

timestamp=()
if [ -n "${ZAV_SIGN_TIMESTAMP_URL:-}" ]; then
  timestamp=(-ts "$ZAV_SIGN_TIMESTAMP_URL")
fi

for file in "$@"; do
  signed="$file.signing"
  rm -f "$signed"
  # The password is read from its file by osslsigncode itself: it never reaches a command line.
  if ! osslsigncode sign -pkcs12 "$ZAV_SIGN_PKCS12" -readpass "$ZAV_SIGN_PASSWORD_FILE" -h sha256 \
      -n "ZAV_KEZ" "${timestamp[@]}" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
    echo "windows-sign.sh: $file could not be signed:" >&2
    cat "$signed.log" >&2
    rm -f "$signed" "$signed.log"
    exit 1
  fi
  rm -f "$signed.log"
  mv "$signed" "$file"
done
echo "windows-sign.sh: signed $# file(s) (SHA-256${timestamp:+, time-stamped by $ZAV_SIGN_TIMESTAMP_URL})"
