#!/usr/bin/env bash
# Packs the Linux program of a built native tree as a Debian package:
#
#   packaging/linux/make-deb.sh BUILD_DIR OUT_DIR
#
# writes OUT_DIR/mirovela_<version>_amd64.deb. Two runs on one commit give
# the same bytes: every file's time in the package is clamped to
# SOURCE_DATE_EPOCH, which is the last commit's time unless the caller sets
# it (the time of the files themselves says only when they were built).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR OUT_DIR" >&2; exit 2; }
build=$(realpath "$1") out=$2
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
    { echo "make-deb: no git history to take the files' time from: set SOURCE_DATE_EPOCH" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH
mkdir -p "$out"
out=$(realpath "$out")
# CPack's staging folder of its own, so that two runs never share one.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$stage" -D CPACK_OUTPUT_FILE_PREFIX="$out"
