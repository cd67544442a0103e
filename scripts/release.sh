#!/usr/bin/env bash
# Makes a release: builds the program, then writes dist/mirovela.exe,
# dist/Mirovela-<version>-x64.msi and dist/SHA256SUMS, signed when a
# certificate is given (see packaging/release.sh for the variables). The
# last line says whether the files are signed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/build.sh" build
"$root/packaging/release.sh" build/windows/src/mirovela.exe dist
