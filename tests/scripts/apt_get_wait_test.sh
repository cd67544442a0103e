#!/usr/bin/env bash
# scripts/apt-get-wait.sh against the real apt-get, in an apt tree of its
# own (APT_CONFIG), with each lock held the way apt holds it (fcntl) by
# another process: the wait goes on while the lock is held and apt-get
# succeeds once it is let go; a lock that stays held ends in a clear give-up;
# other errors pass through at once. No sleep decides an outcome: the holder
# lets go when the script has said that it waits.
#
#   apt_get_wait_test.sh PATH/TO/apt-get-wait.sh
set -euo pipefail
wait_script=$1
if ! command -v apt-get >/dev/null || ! command -v python3 >/dev/null || [ "$(id -u)" != 0 ]; then
  echo "skipped: needs apt-get, python3 and root (the script runs apt-get through sudo otherwise)"
  exit 77
fi

box=$(mktemp -d)
holders=()
cleanup() {
  for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$box"
}
trap cleanup EXIT
mkdir -p "$box"/etc/apt/{sources.list.d,apt.conf.d,preferences.d,trusted.gpg.d} "$box"/var/lib/apt/lists/partial \
         "$box"/var/lib/dpkg/updates "$box"/var/cache/apt/archives/partial "$box"/var/log/apt
touch "$box"/etc/apt/sources.list "$box"/var/lib/dpkg/status
cat >"$box/apt.conf" <<CONF
Dir "$box/";
Dir::State::status "$box/var/lib/dpkg/status";
Dir::Etc "$box/etc/apt/";
Dir::Log "$box/var/log/apt";
CONF
export APT_CONFIG=$box/apt.conf

# Each case counts once, however many of its checks fail.
passed=0 failed=0 case_failed=
fail() { echo "FAIL: $*"; case_failed=1; }
done_case() { if [ -n "$case_failed" ]; then failed=$((failed + 1)); else passed=$((passed + 1)); fi; case_failed=; }

# Holds the lock file $1 until killed; $2 appears once it is held.
hold() {
  python3 -c '
import fcntl, os, signal, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o640)
fcntl.lockf(fd, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
signal.pause()' "$1" "$2" &
  holders+=($!)
  until [ -e "$2" ]; do
    kill -0 "${holders[-1]}" 2>/dev/null || { echo "FAIL: could not hold $1"; exit 1; }
    sleep 0.05
  done
}

# Each lock with the apt-get command that stops at it.
cases=(
  "var/lib/apt/lists/lock|update"
  "var/lib/dpkg/lock-frontend|install -y"
  "var/lib/dpkg/lock|install -y"
  "var/cache/apt/archives/lock|install -y"
)
n=0
for c in "${cases[@]}"; do
  lock=$box/${c%%|*}; read -r -a args <<<"${c#*|}"; n=$((n + 1))
  hold "$lock" "$box/held$n"; holder=${holders[-1]}
  "$wait_script" "${args[@]}" 2>"$box/err$n" & script=$!
  for _ in $(seq 1 600); do grep -q "waiting" "$box/err$n" && break; sleep 0.05; done
  if ! grep -qF "waiting for the package manager's lock $lock, held by process $holder (" "$box/err$n"; then
    fail "${args[*]} with $lock held: no waiting line naming the lock and its holder"; cat "$box/err$n"
  fi
  kill -0 "$script" 2>/dev/null || fail "${args[*]} with $lock held: ended instead of waiting"
  kill "$holder"
  status=0; wait "$script" || status=$?
  [ "$status" = 0 ] || { fail "${args[*]} after $lock was let go: status $status"; cat "$box/err$n"; }
  told=$(grep -c waiting "$box/err$n" || true)
  [ "$told" -le 1 ] || { fail "${args[*]}: the wait was told $told times, not once"; cat "$box/err$n"; }
  done_case
done

# A lock held past the limit: gives up with the lock and its holder named.
hold "$box/var/lib/apt/lists/lock" "$box/held-long"; holder=${holders[-1]}
status=0; MIROVELA_APT_LOCK_WAIT=1 "$wait_script" update 2>"$box/err-long" || status=$?
[ "$status" = 75 ] || fail "lock held past the limit: status $status, not 75"
grep -qF "gave up after 1 s waiting for the package manager's lock $box/var/lib/apt/lists/lock, held by process $holder (" \
  "$box/err-long" || { fail "lock held past the limit: no give-up line"; cat "$box/err-long"; }
kill "$holder"
done_case

# Not a lock: apt-get's own error and status, at once.
status=0; "$wait_script" install -y no-such-package-here 2>"$box/err-other" || status=$?
[ "$status" = 100 ] || fail "unknown package: status $status, not apt-get's 100"
grep -q "Unable to locate package no-such-package-here" "$box/err-other" || fail "unknown package: apt-get's error not shown"
grep -q "waiting" "$box/err-other" && fail "unknown package: waited for no lock"
done_case

# A wait that is not a number of seconds.
status=0; MIROVELA_APT_LOCK_WAIT=5m "$wait_script" update 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "MIROVELA_APT_LOCK_WAIT=5m: status $status, not 2"
done_case

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
