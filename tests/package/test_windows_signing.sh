#!/usr/bin/env bash
# scripts/windows-sign.sh on copies of what the Windows package ships (every .exe and .dll of
# the staged install tree, and the MSI), with a code-signing authority and certificate made
# here and thrown away: without a certificate the files stay as they are and one line says
# so, and --require-signature fails; with one, every file verifies against that authority
# with osslsigncode, SHA-256; one changed byte in a signed DLL fails the check; a wrong
# password signs nothing.
#   test_windows_signing.sh <the Windows build folder> <the project folder>
# Exits 77 (a skip) while the build has no package, unless ZAV_WINDOWS_INSTALLER_EXPECTED=1.
set -euo pipefail

build=$(realpath "$1")
project=$(realpath "$2")
sign=$project/scripts/windows-sign.sh
staged=$build/msi/files
package=$(ls "$build"/ZAV_KEZ-*-x64.msi 2>/dev/null | head -n1 || true)
if [ -z "$package" ] || [ ! -d "$staged" ]; then
  if [ "${ZAV_WINDOWS_INSTALLER_EXPECTED:-0}" = 1 ]; then
    echo "FAIL: no package in $build although scripts/windows-installer.sh ran"
    exit 1
  fi
  echo "SKIP: no package in $build (scripts/windows-installer.sh makes it)"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zav-signing.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# 1. Copies of every PE file shipped, and of the package.
mkdir "$work/files"
(cd "$staged" && find . -type f \( -iname "*.exe" -o -iname "*.dll" \) -exec cp --parents {} "$work/files" \;)
cp "$package" "$work/files/"
mapfile -t files < <(find "$work/files" -type f | LC_ALL=C sort)
[ ${#files[@]} -ge 10 ] || fail "only ${#files[@]} files to sign"
cp -a "$work/files" "$work/unsigned"

# 2. Without a certificate: nothing changes, one line says so; required, it fails.
said=$(env -u ZAV_SIGN_PKCS12 "$sign" "${files[@]}")
[ "$(printf '%s\n' "$said" | wc -l)" -eq 1 ] || fail "unsigned run said more than one line: $said"
[[ $said == *"left unsigned"* ]] || fail "unsigned run did not say so: $said"
diff -r "$work/files" "$work/unsigned" >/dev/null || fail "an unsigned run changed files"
if env -u ZAV_SIGN_PKCS12 "$sign" --require-signature "${files[@]}" >/dev/null 2>&1; then
  fail "--require-signature without a certificate succeeded"
fi

# 3. A throw-away authority and a code-signing certificate it issues, in a PKCS#12 file
#    whose password is in a file of its own.
cd "$work"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 \
  -subj "/CN=ZAV_KEZ test signing authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout signer.key -out signer.csr \
  -subj "/CN=ZAV_KEZ test publisher" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -extfile signer.ext \
  -out signer.pem 2>/dev/null
openssl rand -hex 16 >password
openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -passout file:password -out signer.p12

# 4. A wrong password signs nothing.
echo wrong >wrong-password
if ZAV_SIGN_PKCS12=signer.p12 ZAV_SIGN_PASSWORD_FILE=wrong-password "$sign" "${files[0]}" >/dev/null 2>&1; then
  fail "a wrong password signed"
fi
cmp -s "${files[0]}" "$work/unsigned/${files[0]#"$work/files/"}" || fail "a failed signing changed ${files[0]}"

# 5. Signed: every file verifies against the authority, with SHA-256.
ZAV_SIGN_PKCS12=signer.p12 ZAV_SIGN_PASSWORD_FILE=password "$sign" --require-signature "${files[@]}" \
  || fail "signing failed"
for file in "${files[@]}"; do
  if ! out=$(osslsigncode verify -CAfile ca.pem -in "$file" 2>&1); then
    fail "$file does not verify: $out"
  elif ! grep -qi "digest algorithm *: *SHA256" <<<"$out"; then
    fail "$file is not signed with SHA-256: $out"
  fi
done
# And not against another authority.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout other.key -out other.pem -days 1 \
  -subj "/CN=someone else" 2>/dev/null
if osslsigncode verify -CAfile other.pem -in "${files[0]}" >/dev/null 2>&1; then
  fail "${files[0]} verifies against an authority that did not issue its certificate"
fi

# 6. One changed byte in a signed DLL (in the middle of its code) fails the check.
dll=$(printf '%s\n' "${files[@]}" | grep -m1 'libpq.dll$')
size=$(stat -c %s "$dll")
offset=$((size / 2))
byte=$(dd if="$dll" bs=1 skip="$offset" count=1 2>/dev/null | od -An -tu1 | tr -d ' ')
printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$dll" bs=1 seek="$offset" conv=notrunc 2>/dev/null
if osslsigncode verify -CAfile ca.pem -in "$dll" >/dev/null 2>&1; then
  fail "$dll still verifies after one byte changed"
fi

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "PASS: ${#files[@]} files signed and verified; a changed byte, a wrong password, another authority and a missing certificate each found"
