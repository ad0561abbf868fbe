#!/usr/bin/env bash
# korvo-ftpd with real clients: curl (upload, download, listing; passive and active) and
# lftp (mirror a tree of a few hundred files up and back down).
set -euo pipefail

tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

home=$tmp/home
mkdir -p "$home"
"$KORVO_TOOLS_DIR/korvo-ftpd" --home "$home" --bind 127.0.0.1 --port 0 --anonymous \
  --user bob --password 'pw with blanks' >"$tmp/out" 2>"$tmp/err" &
pid=$!
for _ in $(seq 300); do
  grep -q "listening on" "$tmp/out" 2>/dev/null && break
  sleep 0.1
done
port=$(sed -n 's/^korvo-ftpd listening on \([0-9]*\)$/\1/p' "$tmp/out")
[ -n "$port" ] || fail "no port: $(cat "$tmp/err")"
url=ftp://127.0.0.1:$port

# curl: binary data with every byte value, both data connection modes.
head -c 3000000 /dev/urandom >"$tmp/blob"
for mode in passive active; do
  opt=()
  [ "$mode" = active ] && opt=(-P -)
  curl -sS --fail "${opt[@]}" -T "$tmp/blob" "$url/blob-$mode" || fail "curl upload $mode"
  cmp "$tmp/blob" "$home/blob-$mode" || fail "uploaded file differs ($mode)"
  curl -sS --fail "${opt[@]}" -o "$tmp/back-$mode" "$url/blob-$mode" || fail "curl download $mode"
  cmp "$tmp/blob" "$tmp/back-$mode" || fail "downloaded file differs ($mode)"
  listing=$(curl -sS --fail "${opt[@]}" "$url/")
  grep -q " blob-$mode\$" <<<"${listing//$'\r'/}" || fail "LIST lacks blob-$mode: $listing"
  names=$(curl -sS --fail "${opt[@]}" --list-only "$url/" | tr -d '\r' | sort | tr '\n' ' ')
  [[ "$names" == *"blob-$mode "* ]] || fail "NLST lacks blob-$mode: $names"
done
# A named account, resume of an interrupted download, and a refused path.
curl -sS --fail -u 'bob:pw with blanks' -o "$tmp/part" -r 1000000- "$url/blob-passive" \
  || fail "curl ranged download"
cmp <(tail -c +1000001 "$tmp/blob") "$tmp/part" || fail "ranged download differs"
head -c 1234 "$tmp/blob" >"$tmp/resume"
curl -sS --fail -C - -o "$tmp/resume" "$url/blob-passive" || fail "curl resume"
cmp "$tmp/blob" "$tmp/resume" || fail "resumed download differs"
if curl -sS --fail -u 'bob:wrong' "$url/" 2>/dev/null; then fail "wrong password admitted"; fi
if curl -sS --fail "$url/%2Fetc/passwd" -o /dev/null 2>/dev/null; then
  fail "a path outside the home was served"
fi

# lftp: mirror a tree up (passive) and back down (active).
src=$tmp/src
for d in $(seq 1 12); do
  mkdir -p "$src/dir$d/sub"
  for f in $(seq 1 15); do
    head -c $((RANDOM % 5000 + d)) /dev/urandom >"$src/dir$d/file$f.bin"
    echo "$d $f" >"$src/dir$d/sub/note $f.txt"
  done
done
mkdir -p "$src/empty dir"
count=$(find "$src" -type f | wc -l)
[ "$count" -ge 300 ] || fail "fixture holds only $count files"
lftp_run() {
  lftp -e "set ftp:ssl-allow no; set net:max-retries 1; set net:timeout 30; $1; quit" \
    -u anonymous,guest "127.0.0.1:$port" >"$tmp/lftp.log" 2>&1 || {
    cat "$tmp/lftp.log" >&2
    fail "lftp: $1"
  }
}
lftp_run "set ftp:passive-mode on; mirror -R --parallel=4 '$src' tree"
diff -r "$src" "$home/tree" || fail "tree uploaded by lftp differs"
lftp_run "set ftp:passive-mode off; mirror --parallel=4 tree '$tmp/down'"
diff -r "$src" "$tmp/down" || fail "tree downloaded by lftp differs"
lftp_run "rm -r tree/dir1; mv tree/dir2 tree/renamed"
[ ! -e "$home/tree/dir1" ] && [ -d "$home/tree/renamed" ] || fail "lftp rm/mv"

kill -TERM "$pid"
wait "$pid" || fail "korvo-ftpd exit code $?"
pid=
grep -q "pw with blanks" "$tmp/out" "$tmp/err" && fail "password written out"
echo "PASS"
