#!/usr/bin/env bash
# The release files that packaging/release.sh makes from a built program:
# unsigned without a certificate; signed, program and package, with a
# throwaway code-signing certificate made here with openssl, its password
# given by file or by environment and never seen on a command line or in
# the output; timestamped by a throwaway RFC 3161 server on loopback; and
# refused when the password is wrong or the timestamp server cannot be
# reached.
#
#   release_test.sh PROGRAM.exe
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
program=$1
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
    PATH="$work/bin:$PATH" "$root/packaging/release.sh" "$program" "$work/$name"
  ) >"$work/$name.out" 2>&1
  rc=$?
}
last_line() { tail -n 1 "$work/$1.out"; }
verify() { osslsigncode verify -CAfile "$work/cert.pem" -TSA-CAfile "$work/tsa.pem" -in "$1"; }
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

# --- signed: the password in the environment, in a file; timestamped ---
for how in environment file timestamped; do
  case $how in
    environment) release signed-$how MIROVELA_SIGN_PKCS12="$work/cert.p12" MIROVELA_SIGN_PASSWORD="$password" ;;
    file) release signed-$how MIROVELA_SIGN_PKCS12="$work/cert.p12" MIROVELA_SIGN_PASSWORD_FILE="$work/password" ;;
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

# --- refused: a wrong password; a timestamp server that does not answer ---
release wrong MIROVELA_SIGN_PKCS12="$work/cert.p12" MIROVELA_SIGN_PASSWORD_FILE="$work/wrong-password"
[ $rc -ne 0 ] || fail "a wrong password was accepted"
release no-timestamp MIROVELA_SIGN_PKCS12="$work/cert.p12" MIROVELA_SIGN_PASSWORD="$password" \
  MIROVELA_TIMESTAMP_URL=http://127.0.0.1:9/
[ $rc -ne 0 ] || fail "a release whose timestamp could not be had succeeded"
grep -q -- "-ts http://127.0.0.1:9/ " "$work/argv.log" || fail "the timestamp server was not asked"
for name in wrong no-timestamp; do
  [ ! -e "$work/$name/$msi" ] && [ ! -e "$work/$name/SHA256SUMS" ] || fail "a failed release ($name) left files"
done

# The password never shows: not in an output, not on a command line.
for f in "$work"/*.out "$work/argv.log"; do
  if grep -q -F -- "$password" "$f"; then fail "the password shows in $(basename "$f")"; fi
done

[ $failures -eq 0 ] && echo "release test: all passed"
exit $((failures > 0))
