#!/usr/bin/env bash
# Authenticode signature (RSA, SHA-256) of Windows programs with osslsigncode, each checked
# against the certificate right after: the build signs every program of ours before the
# installer takes it, the installer's uninstaller as it is made, and the setup last.
# Microsoft's own WebView2Loader.dll keeps Microsoft's signature.
#   sign.sh --cert <certificate chain, PEM> --key <private key, PEM> FILE|FOLDER...
# A folder: every .exe and .dll in it. TARNLY_SIGN_TIMESTAMP, when set, names the
# timestamp server (RFC 3161) that dates each signature; TARNLY_SIGN_CA the root the
# check trusts (else the certificate itself, as for a test certificate).
set -euo pipefail
cert="" key=""
while [ $# -gt 0 ]; do
  case $1 in
    --cert) cert=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    *) break ;;
  esac
done
[ -n "$cert" ] && [ -n "$key" ] && [ $# -gt 0 ] || { echo "usage: sign.sh --cert FILE --key FILE FILE|FOLDER..." >&2; exit 2; }
files=()
for item in "$@"; do
  if [ -d "$item" ]; then
    shopt -s nullglob nocaseglob
    for file in "$item"/*.exe "$item"/*.dll; do
      [ "$(basename "${file,,}")" = webview2loader.dll ] || files+=("$file")
    done
    shopt -u nullglob nocaseglob
  else
    files+=("$item")
  fi
done
stamp=()
[ -n "${TARNLY_SIGN_TIMESTAMP:-}" ] && stamp=(-ts "$TARNLY_SIGN_TIMESTAMP")
for file in "${files[@]}"; do
  osslsigncode sign -certs "$cert" -key "$key" -h sha256 -n Tarnly "${stamp[@]}" -in "$file" -out "$file.signed" >/dev/null
  mv -f "$file.signed" "$file"
  osslsigncode verify -CAfile "${TARNLY_SIGN_CA:-$cert}" -in "$file" >/dev/null || {
    echo "sign: the signature of $file does not verify" >&2
    exit 1
  }
done
