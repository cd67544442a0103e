#!/usr/bin/env bash
# The release files that packaging/release.sh makes from a built program:
# unsigned without a certificate; signed, program and package, with a
# throwaway code-signing certificate made here with openssl, its password
# given by file or by environment and never seen on a command line or in
# the output; timestamped by a throwaway RFC 3161 server on loopback;
# refused when the password is wrong, the timestamp server cannot be
# reached or the package's signing fails, leaving the previous release
# untouched, and so when the signing tool writes its output and then fails;
# the winget manifests of each (winget_test.py), a second release into the
# same folder included; refused package addresses that are not https and
# versions beyond Windows Installer's limits; and scripts/release.sh
# keeping the password from the build it runs, which builds only what the
# release ships.
#
#   release_test.sh PROGRAM.exe ICON.ico NOTICES.txt BUILD_DIR
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
program=$(realpath "$1") icon=$(realpath "$2") notices=$(realpath "$3") build=$(realpath "$4")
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
# A signing that writes its output, whole, and then fails (of the program
# with FAIL_AFTER_WRITING=exe, of the package with msi).
if [ -n "\${FAIL_AFTER_WRITING:-}" ] && [[ "\$*" == *.\$FAIL_AFTER_WRITING\ * ]]; then
  "$(command -v osslsigncode)" "\$@" >/dev/null 2>&1
  echo "osslsigncode: failed after writing" >&2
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
    unset MIROVELA_SIGN_PKCS12 MIROVELA_SIGN_PASSWORD MIROVELA_SIGN_PASSWORD_FILE MIROVELA_TIMESTAMP_URL \
      MIROVELA_RELEASE_URL
    export no_proxy=127.0.0.1 SOURCE_DATE_EPOCH=$release_epoch
    for assignment in "$@"; do export "$assignment"; done
    PATH="$work/bin:$PATH" "${RELEASE_ROOT:-$root}/packaging/release.sh" "$program" "$icon" "$notices" "$work/$name"
  ) >"$work/$name.out" 2>&1
  rc=$?
}
# The release's date, as the manifests must say it.
release_epoch=1700000000 release_date=2023-11-14
last_line() { tail -n 1 "$work/$1.out"; }
verify() { osslsigncode verify -CAfile "$work/cert.pem" -TSA-CAfile "$work/tsa.pem" -in "$1"; }
# Every name, type, size, mode and content under a folder.
snapshot() { (cd "$1" && find . -printf '%p %y %s %m\n' | sort && find . -type f -exec sha256sum {} + | sort); }
manifests() {
  python3 "$root/tests/win/installer/winget_test.py" "$work/$1" "$root" "${2:-https://www.mirovela.fr/desktop/}" \
    "$release_date" ${3:+"$3"} >"$work/$1.winget" 2>&1 || fail "the winget manifests of $1: $(cat "$work/$1.winget")"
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
[ "$(awk '{ print $2 }' "$work/unsigned/SHA256SUMS" | tr '\n' ' ')" = "mirovela.exe $msi THIRD-PARTY-NOTICES.txt " ] ||
  fail "SHA256SUMS lists: $(cat "$work/unsigned/SHA256SUMS")"
expect "the notices published are the build's" cmp "$notices" "$work/unsigned/THIRD-PARTY-NOTICES.txt"
product_version=$(msiinfo export "$work/unsigned/$msi" Property | awk -F'\t' '$1 == "ProductVersion" { print $2 }' | tr -d '\r')
[ "$product_version" = "$version" ] || fail "the package's version is $product_version, VERSION says $version"
refuse "an unsigned program has no signature" verify "$work/unsigned/mirovela.exe"
refuse "an unsigned package has no signature" verify "$work/unsigned/$msi"
manifests unsigned

# A second release into the same folder replaces the first, manifests
# included, and nests nothing.
release unsigned
[ $rc -eq 0 ] || fail "a second release into the same folder failed: $(cat "$work/unsigned.out")"
manifests unsigned
[ "$(find "$work/unsigned" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort | tr '\n' ' ')" = \
  "$msi SHA256SUMS THIRD-PARTY-NOTICES.txt mirovela.exe winget " ] ||
  fail "after a second release the folder holds: $(ls -A "$work/unsigned")"

# Values that hand-written YAML would break (": ", "#", quotes) come back
# from the manifests as they were given.
mkdir -p "$work/tricky"
cp "$work/unsigned/$msi" "$work/tricky/"
printf '%s\n' "en: Fixed: the #1 fault, \"quoted\" and 'single': a value # not a comment" \
  "fr: Corrigé : le défaut #1 — « cité » : une valeur # pas un commentaire" >"$work/tricky-notes"
python3 "$root/packaging/winget_manifests.py" "$work/tricky/$msi" https://www.mirovela.fr/desktop/ "$work/tricky/winget" \
  "$release_date" "$work/tricky-notes" >"$work/tricky.out" 2>&1 || fail "manifests with ': ' and '#': $(cat "$work/tricky.out")"
manifests tricky https://www.mirovela.fr/desktop/ "$work/tricky-notes"

# Package addresses that are not https, or not plainly a folder, are
# refused: by the release before it makes anything, and by the manifests'
# writer itself.
: >"$work/argv.log"
for address in http://www.mirovela.fr/desktop/ HTTP://www.mirovela.fr/desktop/ ftp://www.mirovela.fr/desktop/ \
  https:// //www.mirovela.fr/desktop/ www.mirovela.fr/desktop/ "https://www.mirovela.fr/de sktop/" \
  https://user:secret@www.mirovela.fr/desktop/ "https://www.mirovela.fr/desktop/#top" \
  "https://www.mirovela.fr/desktop/?a=b"; do
  rm -rf "$work/address"
  release address MIROVELA_RELEASE_URL="$address" MIROVELA_SIGN_PKCS12="$work/cert.p12" \
    MIROVELA_SIGN_PASSWORD_FILE="$work/password"
  [ $rc -ne 0 ] || fail "a release with the package address $address succeeded"
  [ ! -e "$work/address" ] || fail "a release with the package address $address made $work/address"
  grep -q MIROVELA_RELEASE_URL "$work/address.out" || fail "the refusal of $address does not name MIROVELA_RELEASE_URL"
  refuse "the manifests' writer accepts the package address $address" \
    python3 "$root/packaging/winget_manifests.py" "$work/tricky/$msi" "$address" "$work/address-winget" \
    "$release_date" "$root/packaging/release-notes"
done
[ ! -s "$work/argv.log" ] || fail "a release with a refused address signed something"

# Versions that Windows Installer cannot compare (each part at most
# 255.255.65535) are refused, by the release (from VERSION), by the
# package's build and by the manifests' writer; the limit itself passes.
vroot=$work/version-root
mkdir -p "$vroot"
cp -r "$root/packaging" "$vroot/packaging"
for v in 256.0.0 0.256.0 0.0.65536 1.0 1.0.0.0 1.0.x 18446744073709551617.0.0 0.0.18446744073709617153 " 1.0.0"; do
  printf '%s\n' "$v" >"$vroot/VERSION"
  rm -rf "$work/version"
  # With a certificate: the program would be signed before the package is
  # built, so a refusal that comes late shows as a signature made.
  : >"$work/argv.log"
  RELEASE_ROOT=$vroot release version MIROVELA_SIGN_PKCS12="$work/cert.p12" MIROVELA_SIGN_PASSWORD_FILE="$work/password"
  [ $rc -ne 0 ] || fail "a release of version \"$v\" succeeded"
  [ ! -e "$work/version" ] || fail "a release of version \"$v\" made $work/version"
  grep -q "VERSION" "$work/version.out" || fail "the refusal of version \"$v\" does not name VERSION"
  [ ! -s "$work/argv.log" ] || fail "a release of version \"$v\" signed something before refusing it"
  refuse "the package's build accepts version \"$v\"" \
    "$root/packaging/build-msi.sh" "$program" "$icon" "$notices" "$v" "$work/version.msi"
  [ ! -e "$work/version.msi" ] || fail "the package's build made a package of version \"$v\""
done
expect "the package's build accepts the limit 255.255.65535" \
  "$root/packaging/build-msi.sh" "$program" "$icon" "$notices" 255.255.65535 "$work/limit.msi"
cp "$work/limit.msi" "$work/beyond.msi"
msibuild "$work/beyond.msi" -q "UPDATE Property SET Value = '255.256.0' WHERE Property = 'ProductVersion'"
refuse "the manifests' writer accepts a package of version 255.256.0" \
  python3 "$root/packaging/winget_manifests.py" "$work/beyond.msi" https://www.mirovela.fr/desktop/ "$work/beyond-winget" \
  "$release_date" "$root/packaging/release-notes"
expect "the manifests' writer accepts a package of version 255.255.65535" \
  python3 "$root/packaging/winget_manifests.py" "$work/limit.msi" https://www.mirovela.fr/desktop/ "$work/limit-winget" \
  "$release_date" "$root/packaging/release-notes"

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
for name in wrong no-timestamp exe-written-then-failed msi-written-then-failed package-refused; do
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
    *-written-then-failed)
      release $name MIROVELA_SIGN_PKCS12="$work/cert.p12" MIROVELA_SIGN_PASSWORD_FILE="$work/password" \
        FAIL_AFTER_WRITING="${name%%-*}" ;;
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
# build runs, and the build is of what the release ships alone. A stand-in
# for scripts/install-deps.sh and one for cmake record their environment
# and a child's, and cmake its arguments; the one asked to build puts the
# built files where the release takes them. The release around them is the
# real one, signing with the password. ---
fake=$work/fake-root
mkdir -p "$fake/scripts" "$work/fake-bin"
cp "$root/scripts/release.sh" "$fake/scripts/release.sh"
cp "$root/VERSION" "$fake/VERSION"
ln -s "$root/packaging" "$fake/packaging"
cat >"$fake/scripts/install-deps.sh" <<BUILD
#!/usr/bin/env bash
env >"$work/build-env.log"
bash -c env >"$work/build-child-env.log"
BUILD
cat >"$work/fake-bin/cmake" <<BUILD
#!/usr/bin/env bash
printf '%s\n' "\$*" >>"$work/cmake-argv.log"
env >>"$work/build-env.log"
bash -c env >>"$work/build-child-env.log"
if [ "\$1" = --build ]; then
  mkdir -p build/windows/src build/windows/resources
  cp "$program" build/windows/src/mirovela.exe
  cp "$icon" build/windows/resources/mirovela.ico
  cp "$notices" build/windows/THIRD-PARTY-NOTICES.txt
fi
BUILD
chmod +x "$fake/scripts/install-deps.sh" "$work/fake-bin/cmake"
: >"$work/passfiles.log"
(
  unset MIROVELA_SIGN_PASSWORD_FILE MIROVELA_TIMESTAMP_URL
  export MIROVELA_SIGN_PKCS12="$work/cert.p12" MIROVELA_SIGN_PASSWORD="$password"
  PATH="$work/fake-bin:$work/bin:$PATH" "$fake/scripts/release.sh"
) >"$work/whole.out" 2>&1
rc=$?
# The release builds its target alone: the program, the package's icon and
# the notices, none of the tests.
grep -q -x -E -- "--build build/windows --target mirovela_release -j [0-9]+" "$work/cmake-argv.log" ||
  fail "scripts/release.sh did not build the release's target alone: $(cat "$work/cmake-argv.log")"
[ "$(grep -c -- --build "$work/cmake-argv.log")" -eq 1 ] || fail "scripts/release.sh built more than once"
needed=$(ninja -C "$build" -t inputs mirovela_release 2>&1) || fail "ninja cannot list the release's inputs: $needed"
direct=$(ninja -C "$build" -t query mirovela_release mirovela_notices 2>&1)
for f in src/mirovela.exe resources/mirovela_package_icon THIRD-PARTY-NOTICES.txt; do
  grep -q -x -F "    $f" <<<"$direct" || fail "the release's target does not make $f: $direct"
done
grep -q -E '(^|/)src/win/main_win\.cpp$' <<<"$needed" || fail "the release's target does not build the program"
unwanted=$(grep -E '(^|/)(tests|bench)/|gtest|gmock' <<<"$needed" | head -5)
[ -z "$unwanted" ] || fail "the release's target builds what it does not ship: $unwanted"
[ $rc -eq 0 ] || fail "scripts/release.sh with the password in the environment failed: $(cat "$work/whole.out")"
for f in "$work/build-env.log" "$work/build-child-env.log"; do
  [ -s "$f" ] || fail "the stand-in build did not run ($(basename "$f"))"
  if grep -q -F -- "$password" "$f" || grep -q '^MIROVELA_SIGN_PASSWORD=' "$f"; then
    fail "the build sees the password ($(basename "$f"))"
  fi
done
expect "scripts/release.sh publishes the notices" cmp "$notices" "$fake/dist/THIRD-PARTY-NOTICES.txt"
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
