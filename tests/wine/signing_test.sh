#!/usr/bin/env bash
# Authenticode signing as the release build does it (packaging/windows/sign.sh), with an
# RSA code-signing certificate made for this run: a setup and a program of ours get
# signatures that verify against the certificate, Microsoft's loader in a folder is left
# as it was, and a file changed after signing no longer verifies.
# usage: signing_test.sh <sign.sh> <setup.exe> <program.exe>
set -euo pipefail
sign=$1 setup=$2 program=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/tarnly-signing.XXXXXX")
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:3072 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 1 \
  -subj "/CN=Tarnly test signing" -addext "extendedKeyUsage=codeSigning" -addext "keyUsage=digitalSignature" \
  2>/dev/null
verifies() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >/dev/null 2>&1; }
fail() { echo "signing_test: $*" >&2; exit 1; }

mkdir -p "$work/app"
cp "$setup" "$work/setup.exe"
cp "$program" "$work/app/tarnly.exe"
cp "$program" "$work/app/WebView2Loader.dll"
verifies "$work/setup.exe" && fail "an unsigned setup verifies"
bash "$sign" --cert "$work/cert.pem" --key "$work/key.pem" "$work/app" "$work/setup.exe"
verifies "$work/setup.exe" || fail "the signed setup does not verify"
verifies "$work/app/tarnly.exe" || fail "the signed program does not verify"
cmp -s "$program" "$work/app/WebView2Loader.dll" || fail "Microsoft's loader was signed over"
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/setup.exe" | grep -q "Tarnly test signing" ||
  fail "the signature does not name the certificate"
# One byte of the program changed after signing: the signature no longer holds.
printf 'x' | dd of="$work/app/tarnly.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
verifies "$work/app/tarnly.exe" && fail "a changed program still verifies"
echo "signing_test: signed and verified"
