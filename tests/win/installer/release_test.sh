#!/usr/bin/env bash
# The release files that packaging/release.sh makes from a built program:
# unsigned without a certificate; signed, program and package, with a
# throwaway code-signing certificate made here with openssl, its password
# given by file or by environment and never seen on a command line or in
# the output; timestamped by a throwaway RFC 3161 server on loopback;
# refused when the password is wrong, the timestamp server cannot be
# reached or the package's signing fails, leaving the previous release
# untouched; the winget manifests of each (winget_test.py); and
# scripts/release.sh keeping the password from the build it runs.
#
#   release_test.sh PROGRAM.exe ICON.ico
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
program=$(realpath "$1") icon=$(realpath "$2")
version=$(head -n 1 "$root/VERSION")
msi="Mirovela-$version-x64.msi"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect WHAT COMMAND...: the command succeeds; refuse WHAT COMMAND...: it fails.
expect() { local what=$1; shift; "$@" >/dev/null 2>&1 || fail "$what"; }
refuse() { local what=$1; shift; ! "$@" >/dev/null 2>&1 || fail "$what"; }

# A password that a careless quote would split or expand.
password='t3st pass; $(false) "quoted" *'
printf '%s' "$password" >"$work/password"
printf 'not the password\n' >"$work/wrong-password"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 2 \
  -subj "/CN=Mirovela throwaway signing" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=codeSigning" >/dev/null 2>&1 || { echo "cannot make a certificate" >&2; exit 1; }
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/cert.p12" \
  -passout "file:$work/password" || exit 1

# osslsigncode as the release calls it, recording its arguments, its
# environment's password variables and the password file it is handed.
mkdir "$work/bin"
real_osslsigncode=$(command -v osslsigncode)
cat >"$work/bin/osslsigncode" <<EOF
#!/usr/bin/env bash
printf '%s\n' "\$*" >>"$work/argv.log"
# A signing that fails at the package, once the program is signed.
if [ -n "\${FAIL_SIGNING_PACKAGE:-}" ] && [[ "\$*" == *.msi* ]]; then
  echo "osslsigncode: signing refused here" >&2
  exit 1
fi
env | grep '^MIROVELA_SIGN_PASSWORD=' >>"$work/argv.log"
prev=
for a in "\$@"; do
  [ "\$prev" = -readpass ] && stat -c '%a %n' "\$a" >>"$work/passfiles.log"
  prev=\$a
done
exec "$real_osslsigncode" "\$@"
EOF
chmod +x "$work/bin/osslsigncode"
: >"$work/argv.log"
: >"$work/passfiles.log"

# The timestamp server, with a certificate of its own.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/tsa.key" -out "$work/tsa.pem" -days 2 \
  -subj "/CN=Mirovela throwaway timestamps" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=critical,timeStamping" >/dev/null 2>&1 || exit 1
cat >"$work/tsa.cnf" <<EOF
[tsa]
default_tsa = throwaway
[throwaway]
serial = $work/tsa.serial
signer_cert = $work/tsa.pem
certs = $work/tsa.pem
signer_key = $work/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ess_cert_id_alg = sha256
EOF
coproc tsa { exec python3 "$root/tests/win/installer/timestamp_server.py" "$work/tsa.cnf"; }
tsa_pid=$tsa_PID
trap 'kill $tsa_pid 2>/dev/null; rm -rf "$work"' EXIT
read -r -t 20 tsa_port <&"${tsa[0]}" || { echo "the timestamp server did not start" >&2; exit 1; }

# release NAME [VAR=VALUE...]: a release into $work/NAME with these
# variables exported (by the shell, not on a command line); its output in
# $work/NAME.out, its status in $rc.
release() {
  local name=$1
  shift
  (
    unset MIROVELA_SIGN_PKCS12 MIROVELA_SIGN_PASSWORD MIROVELA_SIGN_PASSWORD_FILE MIROVELA_TIMESTAMP_URL
    export no_proxy=127.0.0.1
    for assignment in "$@"; do export "$assignment"; done
    PATH="$work/bin:$PATH" "$root/packaging/release.sh" "$program" "$icon" "$work/$name"
  ) >"$work/$name.out" 2>&1
  rc=$?
}
last_line() { tail -n 1 "$work/$1.out"; }
verify() { osslsigncode verify -CAfile "$work/cert.pem" -TSA-CAfile "$work/tsa.pem" -in "$1"; }
# Every name, type, size, mode and content under a folder.
snapshot() { (cd "$1" && find . -printf '%p %y %s %m\n' | sort && find . -type f -exec sha256sum {} + | sort); }
manifests() {
  python3 "$root/tests/win/installer/winget_test.py" "$work/$1" "$root" "${2:-https://www.mirovela.fr/desktop/}" \
    >"$work/$1.winget" 2>&1 || fail "the winget manifests of $1: $(cat "$work/$1.winget")"
}
# A copy of the file with one byte in its middle changed.
changed() {
  python3 - "$1" "$2" <<'EOF'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[len(data) // 2] ^= 0xFF
open(sys.argv[2], "wb").write(data)
EOF
  echo "$2"
}

# --- without a certificate ---
release unsigned
[ $rc -eq 0 ] || fail "unsigned release failed: $(cat "$work/unsigned.out")"
[[ $(last_line unsigned) == *UNSIGNED* ]] || fail "unsigned release's last line: $(last_line unsigned)"
expect "the unsigned program is the built one" cmp "$program" "$work/unsigned/mirovela.exe"
expect "SHA256SUMS matches the files" bash -c "cd '$work/unsigned' && sha256sum --strict -c SHA256SUMS"
[ "$(awk '{ print $2 }' "$work/unsigned/SHA256SUMS" | tr '\n' ' ')" = "mirovela.exe $msi " ] ||
  fail "SHA256SUMS lists: $(cat "$work/unsigned/SHA256SUMS")"
product_version=$(msiinfo export "$work/unsigned/$msi" Property | awk -F'\t' '$1 == "ProductVersion" { print $2 }' | tr -d '\r')
[ "$product_version" = "$version" ] || fail "the package's version is $product_version, VERSION says $version"
refuse "an unsigned program has no signature" verify "$work/unsigned/mirovela.exe"
refuse "an unsigned package has no signature" verify "$work/unsigned/$msi"
manifests unsigned

# --- signed: the password in the environment, in a file; timestamped ---
for how in environment file timestamped; do
  case $how in
    environment) release signed-$how MIROVELA_SIGN_PKCS12="$work/cert.p12" MIROVELA_SIGN_PASSWORD="$password" ;;
    file)
      release signed-$how MIROVELA_SIGN_PKCS12="$work/cert.p12" MIROVELA_SIGN_PASSWORD_FILE="$work/password" \
        MIROVELA_RELEASE_URL=https://downloads.example/mirovela ;;
    timestamped)
      release signed-$how MIROVELA_SIGN_PKCS12="$work/cert.p12" MIROVELA_SIGN_PASSWORD_FILE="$work/password" \
        MIROVELA_TIMESTAMP_URL="http://127.0.0.1:$tsa_port/" ;;
  esac
  out="$work/signed-$how"
  [ $rc -eq 0 ] || { fail "signed release ($how) failed: $(cat "$out.out")"; continue; }
  [[ $(last_line signed-$how) == *signed* && $(last_line signed-$how) != *UNSIGNED* ]] ||
    fail "signed release's last line ($how): $(last_line signed-$how)"
  for f in "$out/mirovela.exe" "$out/$msi"; do
    verify "$f" >"$work/verify.out" 2>&1 || fail "the signature of $(basename "$f") does not verify ($how)"
    grep -q -E '^Message digest algorithm *: SHA256' "$work/verify.out" || fail "$(basename "$f") not signed with SHA-256"
    if [ $how = timestamped ]; then
      grep -q '^Timestamp Server Signature verification: ok' "$work/verify.out" || fail "$(basename "$f") has no timestamp"
    else
      refuse "$(basename "$f") has a timestamp not asked for" grep -q '^Timestamp time' "$work/verify.out"
    fi
  done
  refuse "a changed byte breaks the program's signature ($how)" verify "$(changed "$out/mirovela.exe" "$work/changed.exe")"
  refuse "a changed byte breaks the package's signature ($how)" verify "$(changed "$out/$msi" "$work/changed.msi")"
  # The package carries the program as signed.
  mkdir "$out.extracted" && (cd "$out.extracted" && msiextract "$out/$msi" >/dev/null)
  expect "the package holds the signed program ($how)" cmp "$out/mirovela.exe" "$out.extracted/Programs/Mirovela/mirovela.exe"
  expect "SHA256SUMS matches the signed files ($how)" bash -c "cd '$out' && sha256sum --strict -c SHA256SUMS"
  if [ $how = file ]; then manifests signed-$how https://downloads.example/mirovela; else manifests signed-$how; fi
done
grep -q -- "-readpass $work/password " "$work/argv.log" || fail "the password file was not handed on"
# The variable's password went through a private file, gone afterwards.
temporary=0
while read -r mode file; do
  [[ $(basename "$file") == mirovela-sign.* ]] || continue
  temporary=$((temporary + 1))
  [ "$mode" = 600 ] || fail "the password's temporary file had mode $mode"
  [ ! -e "$file" ] || fail "the password's temporary file $file outlived the release"
done <"$work/passfiles.log"
[ $temporary -eq 2 ] || fail "$temporary signatures through a temporary password file, not 2"

# --- refused: a wrong password; a timestamp server that does not answer;
# the package's signing failing after the program's. Each goes into a
# folder holding the previous release (signed), which stays as it was,
# byte for byte, with nothing beside it. ---
for name in wrong no-timestamp package-refused; do
  cp -a "$work/signed-file" "$work/$name"
  snapshot "$work/$name" >"$work/$name.before"
  case $name in
    wrong) release $name MIROVELA_SIGN_PKCS12="$work/cert.p12" MIROVELA_SIGN_PASSWORD_FILE="$work/wrong-password" ;;
    no-timestamp)
      release $name MIROVELA_SIGN_PKCS12="$work/cert.p12" MIROVELA_SIGN_PASSWORD="$password" \
        MIROVELA_TIMESTAMP_URL=http://127.0.0.1:9/ ;;
    package-refused)
      release $name MIROVELA_SIGN_PKCS12="$work/cert.p12" MIROVELA_SIGN_PASSWORD_FILE="$work/password" \
        FAIL_SIGNING_PACKAGE=1 ;;
  esac
  [ $rc -ne 0 ] || fail "a failed release ($name) succeeded"
  snapshot "$work/$name" >"$work/$name.after"
  cmp -s "$work/$name.before" "$work/$name.after" ||
    fail "a failed release ($name) changed the previous one: $(diff "$work/$name.before" "$work/$name.after" | head -5)"
done
grep -q -- "-ts http://127.0.0.1:9/ " "$work/argv.log" || fail "the timestamp server was not asked"
tail -n 2 "$work/argv.log" | tr '\n' ' ' | grep -q -- "-in [^ ]*unsigned.exe .*-in [^ ]*unsigned.msi" ||
  fail "the refused package's signing did not come after the program's"
leftovers=$(find "$work" -maxdepth 1 -name '.mirovela-release.*')
[ -z "$leftovers" ] || fail "staging folders outlived their release: $leftovers"

# --- scripts/release.sh: the password leaves the environment before the
# build runs. A stand-in for scripts/build.sh records its environment and a
# child's, then puts the built program where the release takes it; the
# release around it is the real one, signing with the password. ---
fake=$work/fake-root
mkdir -p "$fake/scripts"
cp "$root/scripts/release.sh" "$fake/scripts/release.sh"
cp "$root/VERSION" "$fake/VERSION"
ln -s "$root/packaging" "$fake/packaging"
cat >"$fake/scripts/build.sh" <<BUILD
#!/usr/bin/env bash
env >"$work/build-env.log"
bash -c env >"$work/build-child-env.log"
mkdir -p build/windows/src build/windows/resources
cp "$program" build/windows/src/mirovela.exe
cp "$icon" build/windows/resources/mirovela.ico
BUILD
chmod +x "$fake/scripts/build.sh"
: >"$work/passfiles.log"
(
  unset MIROVELA_SIGN_PASSWORD_FILE MIROVELA_TIMESTAMP_URL
  export MIROVELA_SIGN_PKCS12="$work/cert.p12" MIROVELA_SIGN_PASSWORD="$password"
  PATH="$work/bin:$PATH" "$fake/scripts/release.sh"
) >"$work/whole.out" 2>&1
rc=$?
[ $rc -eq 0 ] || fail "scripts/release.sh with the password in the environment failed: $(cat "$work/whole.out")"
for f in "$work/build-env.log" "$work/build-child-env.log"; do
  [ -s "$f" ] || fail "the stand-in build did not run ($(basename "$f"))"
  if grep -q -F -- "$password" "$f" || grep -q '^MIROVELA_SIGN_PASSWORD=' "$f"; then
    fail "the build sees the password ($(basename "$f"))"
  fi
done
for f in "$fake/dist/mirovela.exe" "$fake/dist/$msi"; do
  verify "$f" >/dev/null 2>&1 || fail "scripts/release.sh did not sign $(basename "$f") with the password"
done
while read -r mode file; do
  [ "$mode" = 600 ] || fail "the password's file had mode $mode"
  [ ! -e "$file" ] || fail "the password's file $file outlived the release"
done <"$work/passfiles.log"
[ "$(wc -l <"$work/passfiles.log")" -eq 2 ] || fail "scripts/release.sh did not sign twice through a password file"

# The password never shows: not in an output, not on a command line.
for f in "$work"/*.out "$work/argv.log" "$work"/*.winget "$work"/build-*env.log; do
  if grep -q -F -- "$password" "$f"; then fail "the password shows in $(basename "$f")"; fi
done

[ $failures -eq 0 ] && echo "release test: all passed"
exit $((failures > 0))
