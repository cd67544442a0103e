#!/usr/bin/env bash
# Makes a release: builds the program and what its packages need (the
# Windows tree's mirovela_release target: no tests), then writes
# dist/mirovela.exe, dist/Mirovela-<version>-x64.msi,
# dist/THIRD-PARTY-NOTICES.txt, dist/SHA256SUMS and the winget manifests
# (dist/winget/), signed when a certificate is given (see
# packaging/release.sh for the variables). The last line says whether the
# files are signed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The certificate's password must reach osslsigncode and nothing else: not
# the package restore, CMake, the compilers or any tool they start. Before
# anything runs, it moves into a file that only this user can read, written
# by a shell builtin (so no command line shows it), and leaves the
# environment; the signing reads that file.
if [ -n "${MIROVELA_SIGN_PASSWORD+set}" ]; then
  if [ -z "${MIROVELA_SIGN_PASSWORD_FILE:-}" ]; then
    pass_file=$(umask 077 && mktemp "${TMPDIR:-/tmp}/mirovela-sign.XXXXXX")
    trap 'rm -f "$pass_file"' EXIT
    trap 'exit 1' INT TERM HUP
    printf '%s' "$MIROVELA_SIGN_PASSWORD" >"$pass_file"
    export MIROVELA_SIGN_PASSWORD_FILE=$pass_file
  fi
  unset MIROVELA_SIGN_PASSWORD
fi

"$root/scripts/install-deps.sh" build
cmake --preset windows >/dev/null
cmake --build build/windows --target mirovela_release -j "${MIROVELA_JOBS:-$(nproc)}"
"$root/packaging/release.sh" build/windows/src/mirovela.exe build/windows/resources/mirovela.ico \
  build/windows/THIRD-PARTY-NOTICES.txt dist
