#!/usr/bin/env bash
# Runs apt-get (as root, through sudo when not root) and waits while another
# process holds one of the package manager's locks: an update running in the
# background, a second build installing what it lacks.
#
#   scripts/apt-get-wait.sh ARGS...
#
# apt-get's own -o DPkg::Lock::Timeout waits only for dpkg's two locks
# (/var/lib/dpkg/lock-frontend and /var/lib/dpkg/lock); `apt-get update`
# fails at once on the lists' lock (/var/lib/apt/lists/lock) and
# `apt-get install` on the downloads' lock (/var/cache/apt/archives/lock).
# Each of them makes apt-get stop before it changes anything, so this runs
# it again every second until it gets past the locks, telling once for
# each lock what it waits for.
#
# MIROVELA_APT_LOCK_WAIT: the longest wait in seconds (default 300).
# apt-get's output is dropped, its errors and warnings go to standard error.
# Exits with apt-get's status, or with 75 when a lock stayed held all along.
set -euo pipefail
wait_for=${MIROVELA_APT_LOCK_WAIT:-300}
case $wait_for in
  '' | *[!0-9]*)
    echo "apt-get-wait: MIROVELA_APT_LOCK_WAIT is a number of seconds, not '$wait_for'" >&2
    exit 2 ;;
esac
if [ "$(id -u)" = 0 ]; then sudo=(); else sudo=(sudo); fi
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT

deadline=$((SECONDS + wait_for))
told=
while :; do
  status=0
  # apt-get's messages in English, which is what the lock line is read in.
  "${sudo[@]}" env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get "$@" >/dev/null 2>"$errors" || status=$?
  # "E: Could not get lock PATH. It is held by process PID (NAME)", the
  # second sentence missing when apt cannot tell who holds it.
  held=$(sed -n 's/^E: Could not get lock \(.*\)$/\1/p' "$errors" | head -n 1)
  if [ "$status" = 0 ] || [ -z "$held" ]; then
    cat "$errors" >&2
    exit "$status"
  fi
  lock=${held%%. It is held by *}
  lock=${lock%.}
  by=
  [ "$lock" != "$held" ] && by=", held by ${held#*. It is held by },"
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "apt-get-wait: gave up after ${wait_for} s waiting for the package manager's lock $lock${by%,}" >&2
    exit 75
  fi
  if [ "$lock" != "$told" ]; then
    echo "apt-get-wait: waiting for the package manager's lock $lock$by for up to $((deadline - SECONDS)) s" >&2
    told=$lock
  fi
  sleep 1
done
