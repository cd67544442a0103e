#!/usr/bin/env bash
# Builds everything: the Windows program into dist/, and the native tree
# (portable code, unit tests, tools, and the Linux program, also copied to
# dist/). Installs what it lacks first.
#
#   scripts/build.sh [build|run|test]   which packages to make sure of
#                                       (scripts/install-deps.sh; default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
"$root/scripts/install-deps.sh" "${1:-build}"
jobs=${MIROVELA_JOBS:-$(nproc)}
cmake --preset windows >/dev/null
cmake --build build/windows -j "$jobs"
cmake --preset native >/dev/null
cmake --build build/native -j "$jobs"
mkdir -p dist
cp build/windows/src/mirovela.exe dist/mirovela.exe
cp build/native/src/mirovela dist/mirovela
echo "built dist/mirovela.exe ($(stat -c %s dist/mirovela.exe) bytes) and dist/mirovela ($(stat -c %s dist/mirovela) bytes)"
