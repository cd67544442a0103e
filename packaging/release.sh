#!/usr/bin/env bash
# Makes the release files from a built program:
#
#   packaging/release.sh PROGRAM OUT_DIR
#
# writes OUT_DIR/mirovela.exe, OUT_DIR/Mirovela-<version>-x64.msi (the
# version is the one in VERSION) and OUT_DIR/SHA256SUMS.
#
# Signing, when MIROVELA_SIGN_PKCS12 names a PKCS#12 file (certificate and
# key): the program is signed before it is packaged and the package after,
# SHA-256, with osslsigncode. The certificate's password comes from the
# file named by MIROVELA_SIGN_PASSWORD_FILE, or else from the variable
# MIROVELA_SIGN_PASSWORD, which is handed to osslsigncode through a private
# temporary file: never on a command line, never in the output. With
# MIROVELA_TIMESTAMP_URL set, both signatures carry an RFC 3161 timestamp
# from that server. Without a certificate the files are unsigned, and the
# last line says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 2 ] || { echo "usage: $0 PROGRAM OUT_DIR" >&2; exit 2; }
program=$1 out=$2
version=$(head -n 1 "$root/VERSION")
msi_name="Mirovela-$version-x64.msi"

# Keep the password out of every process started from here on.
password=${MIROVELA_SIGN_PASSWORD-}
password_given=${MIROVELA_SIGN_PASSWORD+yes}
unset MIROVELA_SIGN_PASSWORD

p12=${MIROVELA_SIGN_PKCS12:-}
pass_file=${MIROVELA_SIGN_PASSWORD_FILE:-}
timestamp=${MIROVELA_TIMESTAMP_URL:-}
if [ -n "$p12" ]; then
  [ -r "$p12" ] || { echo "release: cannot read the certificate $p12 (MIROVELA_SIGN_PKCS12)" >&2; exit 1; }
  command -v osslsigncode >/dev/null || { echo "release: osslsigncode is missing (scripts/install-deps.sh)" >&2; exit 1; }
  if [ -n "$pass_file" ]; then
    [ -r "$pass_file" ] || { echo "release: cannot read $pass_file (MIROVELA_SIGN_PASSWORD_FILE)" >&2; exit 1; }
  elif [ -z "$password_given" ]; then
    echo "release: MIROVELA_SIGN_PKCS12 is set but no password is: set MIROVELA_SIGN_PASSWORD_FILE or MIROVELA_SIGN_PASSWORD" >&2
    exit 1
  fi
fi

mkdir -p "$out"
# Sums that no longer match what a failed run leaves must not outlive it.
rm -f "$out/SHA256SUMS"
stage=$(mktemp -d "$out/.release.XXXXXX")
cleanup() { rm -rf "$stage"; }
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

if [ -n "$p12" ] && [ -z "$pass_file" ]; then
  # Written by a shell builtin (no command line shows it), readable by
  # this user alone, and removed when this script ends, however it ends.
  pass_file=$(umask 077 && mktemp "${TMPDIR:-/tmp}/mirovela-sign.XXXXXX")
  cleanup() { rm -f "$pass_file"; rm -rf "$stage"; }
  printf '%s' "$password" >"$pass_file"
fi
password=

# sign IN OUT: one Authenticode signature, SHA-256, timestamped if asked.
sign() {
  local args=(sign -pkcs12 "$p12" -readpass "$pass_file" -h sha256 -n Mirovela -i https://www.mirovela.fr/)
  [ -n "$timestamp" ] && args+=(-ts "$timestamp")
  if ! osslsigncode "${args[@]}" -in "$1" -out "$2" >"$stage/sign.log" 2>&1; then
    echo "release: signing $(basename "$2") failed:" >&2
    cat "$stage/sign.log" >&2
    exit 1
  fi
}

cp "$program" "$stage/unsigned.exe"
if [ -n "$p12" ]; then
  sign "$stage/unsigned.exe" "$stage/mirovela.exe"
else
  mv "$stage/unsigned.exe" "$stage/mirovela.exe"
fi

"$root/packaging/build-msi.sh" "$stage/mirovela.exe" "$version" "$stage/unsigned.msi"
if [ -n "$p12" ]; then
  sign "$stage/unsigned.msi" "$stage/$msi_name"
else
  mv "$stage/unsigned.msi" "$stage/$msi_name"
fi

(cd "$stage" && sha256sum mirovela.exe "$msi_name" >SHA256SUMS)
mv -f "$stage/mirovela.exe" "$stage/$msi_name" "$out/"
mv -f "$stage/SHA256SUMS" "$out/SHA256SUMS"

echo "release: $out/mirovela.exe, $out/$msi_name, $out/SHA256SUMS (version $version)"
if [ -n "$p12" ]; then
  if [ -n "$timestamp" ]; then
    echo "release: signed with $p12 (SHA-256), timestamped by $timestamp"
  else
    echo "release: signed with $p12 (SHA-256), without a timestamp (MIROVELA_TIMESTAMP_URL is not set)"
  fi
else
  echo "release: UNSIGNED: no code-signing certificate was given (MIROVELA_SIGN_PKCS12)"
fi
