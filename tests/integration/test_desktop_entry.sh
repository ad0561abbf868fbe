#!/usr/bin/env bash
# `cmake --install` puts a launcher into the installed program folder and into the
# application menu, naming the installed program and icon by absolute path.
set -euo pipefail

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$work/opt dir/korvo"  # a blank in the path must survive
KORVO_DESKTOP_ENTRY_DIR="$work/applications" \
  cmake --install "$KORVO_BUILD_DIR" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  fail "install failed: $(cat "$work/install.log")"

entry="$prefix/korvo.desktop"
menu="$work/applications/korvo.desktop"
[ -f "$entry" ] || fail "no launcher in the program folder"
[ -f "$menu" ] || fail "no launcher in the application menu"
cmp -s "$entry" "$menu" || fail "the two launchers differ"

grep -qx '\[Desktop Entry\]' "$menu" || fail "no [Desktop Entry] group"
grep -qx 'Type=Application' "$menu" || fail "not an application"
grep -qx 'Name=Korvo 2007' "$menu" || fail "wrong name"
grep -qx "Exec=\"$prefix/korvo\"" "$menu" || fail "Exec does not name the installed program: $(grep Exec= "$menu")"
grep -qx "Icon=$prefix/icons/korvo.svg" "$menu" || fail "Icon does not name the installed icon"
[ -x "$prefix/korvo" ] || fail "program not installed"
[ -f "$prefix/icons/korvo.svg" ] || fail "icon not installed"
[ "$(grep -c '^Exec=' "$menu")" -eq 1 ] || fail "more than one Exec line"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$menu" || fail "desktop-file-validate complained"
fi
echo "ok"
