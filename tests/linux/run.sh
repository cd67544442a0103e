#!/usr/bin/env bash
# Runs the end-to-end tests of the Linux program in a private mount and
# network namespace, so that the hosts file, the trusted certificates and
# the loopback it sets up exist for the tests alone.
#
#   tests/linux/run.sh [PROGRAM]     (default: dist/mirovela)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$(realpath "${1:-$here/../../dist/mirovela}")
if [ "$(id -u)" = 0 ]; then sudo=; else sudo=sudo; fi
exec $sudo unshare --mount --net --fork python3 "$here/e2e.py" "$program"
