#!/usr/bin/env bash
# Makes the release files from a built program, its icon and its
# third-party notices:
#
#   packaging/release.sh PROGRAM ICON NOTICES OUT_DIR
#
# writes OUT_DIR/mirovela.exe, OUT_DIR/Mirovela-<version>-x64.msi (the
# version is the one in VERSION), OUT_DIR/THIRD-PARTY-NOTICES.txt,
# OUT_DIR/SHA256SUMS and the package's winget manifests under
# OUT_DIR/winget/ (packaging/winget_manifests.py).
# Everything is made in a staging folder beside OUT_DIR and moved into
# OUT_DIR only when all of it is made and signed: a release that fails
# leaves OUT_DIR as it was, the previous release included.
#
# Signing, when MIROVELA_SIGN_PKCS12 names a PKCS#12 file (certificate and
# key): the program is signed before it is packaged and the package after,
# SHA-256, with osslsigncode. The certificate's password comes from the
# file named by MIROVELA_SIGN_PASSWORD_FILE, or else from the variable
# MIROVELA_SIGN_PASSWORD, which is handed to osslsigncode through a private
# temporary file: never on a command line, never in the output. With
# MIROVELA_TIMESTAMP_URL set, both signatures carry an RFC 3161 timestamp
# from that server. Without a certificate the files are unsigned, and the
# last line says so. MIROVELA_RELEASE_URL is the address of the folder the
# package is published in, for the manifests (default
# https://www.mirovela.fr/desktop/); it must be https. The release's date in
# the manifests is the day VERSION last changed, as git knows it
# (SOURCE_DATE_EPOCH, or today, without a history).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 4 ] || { echo "usage: $0 PROGRAM ICON NOTICES OUT_DIR" >&2; exit 2; }
program=$1 icon=$2 notices=$3 out=$4
version=$(head -n 1 "$root/VERSION")
msi_name="Mirovela-$version-x64.msi"
notices_name=THIRD-PARTY-NOTICES.txt
release_url=${MIROVELA_RELEASE_URL:-https://www.mirovela.fr/desktop/}
# Refused before anything is built or signed: a version Windows Installer
# cannot compare (at most three digits, three digits and five; bash's own
# arithmetic would wrap a longer one), and an address that is not https.
if [[ ! $version =~ ^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,5})$ ]] ||
   ((10#${BASH_REMATCH[1]} > 255 || 10#${BASH_REMATCH[2]} > 255 || 10#${BASH_REMATCH[3]} > 65535)); then
  echo "release: VERSION \"$version\" is not a package version (major.minor.build, at most 255.255.65535)" >&2
  exit 1
fi
# An https folder: a host, a port perhaps, a path; no credentials, query,
# fragment, blank or control character (winget_manifests.py says the same).
url_rule='^https://[a-z0-9.-]+(:[0-9]+)?(/[^[:space:][:cntrl:]?#@]*)?$'
[[ ${release_url,,} =~ $url_rule ]] ||
  { echo "release: the package's address must be an https folder, not \"$release_url\" (MIROVELA_RELEASE_URL)" >&2; exit 1; }
release_epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct -- VERSION 2>/dev/null || true)}
release_date=$(date -u -d "@${release_epoch:-$(date +%s)}" +%F)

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

[ -f "$program" ] || { echo "release: no program at $program" >&2; exit 1; }
[ -f "$icon" ] || { echo "release: no icon at $icon" >&2; exit 1; }
[ -s "$notices" ] || { echo "release: no third-party notices at $notices" >&2; exit 1; }
# Beside OUT_DIR, on the same file system, so that the files move into it
# by renaming; OUT_DIR itself is not touched until the end.
out_parent=$(dirname "$out")
mkdir -p "$out_parent"
stage=$(mktemp -d "$out_parent/.mirovela-release.XXXXXX")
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
# What a failed signing wrote is never used: it goes to a file of its own,
# which becomes OUT only when the tool said it succeeded.
sign() {
  local args=(sign -pkcs12 "$p12" -readpass "$pass_file" -h sha256 -n Mirovela -i https://www.mirovela.fr/)
  [ -n "$timestamp" ] && args+=(-ts "$timestamp")
  rm -f "$2.signing"
  if ! osslsigncode "${args[@]}" -in "$1" -out "$2.signing" >"$stage/sign.log" 2>&1 || [ ! -s "$2.signing" ]; then
    echo "release: signing $(basename "$2") failed:" >&2
    cat "$stage/sign.log" >&2
    rm -f "$2.signing"
    exit 1
  fi
  mv "$2.signing" "$2"
}

cp "$program" "$stage/unsigned.exe"
if [ -n "$p12" ]; then
  sign "$stage/unsigned.exe" "$stage/mirovela.exe"
else
  mv "$stage/unsigned.exe" "$stage/mirovela.exe"
fi

cp "$notices" "$stage/$notices_name"
"$root/packaging/build-msi.sh" "$stage/mirovela.exe" "$icon" "$stage/$notices_name" "$version" "$stage/unsigned.msi"
if [ -n "$p12" ]; then
  sign "$stage/unsigned.msi" "$stage/$msi_name"
else
  mv "$stage/unsigned.msi" "$stage/$msi_name"
fi

(cd "$stage" && sha256sum mirovela.exe "$msi_name" "$notices_name" >SHA256SUMS)
python3 "$root/packaging/winget_manifests.py" "$stage/$msi_name" "$release_url" "$stage/winget" "$release_date" \
  "$root/packaging/release-notes"

# The complete set, signed, moves in: the sums last, so that they never
# stand beside files they do not describe.
mkdir -p "$out"
rm -f "$out/SHA256SUMS"
mv -f "$stage/mirovela.exe" "$stage/$msi_name" "$stage/$notices_name" "$out/"
# The previous release's manifests go first: renamed onto an existing
# folder, the new ones would land inside it.
rm -rf "$out/winget"
mv -T "$stage/winget" "$out/winget"
mv -f "$stage/SHA256SUMS" "$out/SHA256SUMS"

echo "release: $out/mirovela.exe, $out/$msi_name, $out/$notices_name, $out/SHA256SUMS, $out/winget/ (version $version)"
if [ -n "$p12" ]; then
  if [ -n "$timestamp" ]; then
    echo "release: signed with $p12 (SHA-256), timestamped by $timestamp"
  else
    echo "release: signed with $p12 (SHA-256), without a timestamp (MIROVELA_TIMESTAMP_URL is not set)"
  fi
else
  echo "release: UNSIGNED: no code-signing certificate was given (MIROVELA_SIGN_PKCS12)"
fi
