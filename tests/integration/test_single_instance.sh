#!/usr/bin/env bash
# A second start while Korvo runs ends at once with exit code 0 and says nothing; the first
# instance runs on. Once the first has ended, Korvo starts again.
set -euo pipefail

work=$(mktemp -d)
first_pid=
cleanup() {
  if [ -n "$first_pid" ] && kill -0 "$first_pid" 2>/dev/null; then
    kill "$first_pid" 2>/dev/null || true
    wait "$first_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A program folder of its own, so the build's store stays untouched, and a session folder of
# its own for the instance lock.
mkdir -p "$work/korvo" "$work/runtime"
chmod 700 "$work/runtime"
cp "$KORVO_PROGRAM_DIR/korvo" "$work/korvo/korvo"
export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen

"$work/korvo/korvo" >"$work/first.log" 2>&1 &
first_pid=$!
# Up once the user data dialog has created the account files.
for _ in $(seq 1 600); do
  [ -e "$work/korvo/ftp_pass.txt" ] && break
  kill -0 "$first_pid" 2>/dev/null || fail "first instance ended: $(cat "$work/first.log")"
  sleep 0.1
done
[ -e "$work/korvo/ftp_pass.txt" ] || fail "first instance did not come up"
before=$(ls -A "$work/korvo" | sort)

set +e
timeout 30 "$work/korvo/korvo" >"$work/second.out" 2>"$work/second.err"
rc=$?
set -e
[ "$rc" -eq 0 ] || fail "second start exited with $rc"
[ ! -s "$work/second.out" ] || fail "second start wrote: $(cat "$work/second.out")"
[ ! -s "$work/second.err" ] || fail "second start wrote: $(cat "$work/second.err")"
kill -0 "$first_pid" 2>/dev/null || fail "first instance ended after the second start"
[ "$(ls -A "$work/korvo" | sort)" = "$before" ] || fail "second start changed the program folder"

kill "$first_pid"
wait "$first_pid" 2>/dev/null || true
first_pid=

# The lock went with the first process: a new start keeps running until stopped.
set +e
timeout 3 "$work/korvo/korvo" >/dev/null 2>&1
rc=$?
set -e
[ "$rc" -eq 124 ] || fail "start after the first ended exited with $rc instead of running"
echo "ok"
