#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a desktop would: the layout,
# the desktop entry and metainfo checked by the freedesktop tools, the installed program
# serving its page, and its window carrying the icon and the class the entry names.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
app=local.brimloft.rururazer
work=$(mktemp -d "${TMPDIR:-/var/tmp}/vesk-install.XXXXXX")
repo=$(cd "$(dirname "$0")/../.." && pwd)
# Each process the test starts leads a session of its own, so that what it starts in
# turn is found as well: the window's web-view helpers outlive it for a moment and
# write into its cache folder.
sessions=()
start() {
  setsid "$@" &
  sessions+=($!)
}
# Whether anything of session $1 still runs (zombies have ended; only their parent's
# wait is missing).
running() { ps -o stat= -s "$1" 2>/dev/null | grep -qv '^Z'; }
# Stops session $1 and waits until none of its processes runs.
stop_session() {
  kill -TERM -- "-$1" 2>/dev/null || true
  for _ in $(seq 1 100); do running "$1" || break; sleep 0.1; done
  if running "$1"; then
    kill -KILL -- "-$1" 2>/dev/null || true
    pkill -KILL -s "$1" 2>/dev/null || true
  fi
  wait "$1" 2>/dev/null || true
  for _ in $(seq 1 100); do running "$1" || return 0; sleep 0.1; done
  echo "install test: processes of session $1 still run" >&2
  return 1
}
cleanup() {
  local code=$? left=0
  # The last started first: the window before its X server.
  for ((i = ${#sessions[@]} - 1; i >= 0; i--)); do stop_session "${sessions[i]}" || left=1; done
  # Nothing is removed while something the test started may still write there.
  if [ "$left" = 0 ] && [ -z "${KEEP:-}" ]; then rm -rf "$work"; fi
  [ "$left" = 0 ] || code=1
  exit "$code"
}
trap cleanup EXIT
fail() { echo "install test: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# Every file where the desktop looks for it.
exe=$prefix/bin/brimloft-rururazer
[ -x "$exe" ] || fail "no executable at $exe"
entry=$prefix/share/applications/$app.desktop
meta=$prefix/share/metainfo/$app.metainfo.xml
[ -f "$entry" ] || fail "no desktop entry"
[ -f "$meta" ] || fail "no metainfo"
[ -f "$prefix/share/icons/hicolor/scalable/apps/$app.svg" ] || fail "no scalable icon"
for size in 16 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$app.png
  [ -f "$png" ] || fail "no ${size} px icon"
  got=$(identify -format '%wx%h' "$png")
  [ "$got" = "${size}x${size}" ] || fail "the ${size} px icon is $got"
done
# The manifest ends without a line break: its last line counts too.
while IFS= read -r f || [ -n "$f" ]; do
  [ -e "$f" ] || fail "the install manifest lists $f, which is not there"
done <"$build/install_manifest.txt"

desktop-file-validate "$entry" || fail "the desktop entry does not validate"
appstreamcli validate --no-net "$meta" >/dev/null || fail "the metainfo does not validate"
grep -qx 'Exec=brimloft-rururazer %F' "$entry" || fail "the entry does not pass files"
grep -qx "StartupWMClass=$app" "$entry" || fail "the entry names another window class"

# One version everywhere.
version=$("$exe" --version)
[ "$version" = "Brimloft Rururazer 1.0.6" ] || fail "--version says '$version'"
grep -q '<release version="1.0.6"' "$meta" || fail "the metainfo has another version"

# A home of its own for the program's data.
export HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache
export XDG_CONFIG_HOME=$work/home/config XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# The installed program serves its page from the prefix.
start "$exe" --serve --token-file "$work/address" >"$work/serve.log" 2>&1
for _ in $(seq 1 600); do [ -s "$work/address" ] && break; sleep 0.1; done
[ -s "$work/address" ] || fail "the installed program printed no address: $(cat "$work/serve.log")"
base=$(sed 's|/#t=.*||' "$work/address")
page=$(curl -fsS "$base/")
grep -q '<div id="root">' <<<"$page" || grep -q '<html' <<<"$page" || fail "no page at $base/"
# One program per data folder: the window starts once this one has gone.
stop_session "${sessions[-1]}" || fail "the served program did not end"

# The window under a private X server: its icon in every size and its class. No reset:
# the polling tools below come and go, and a server that resets when its last client
# leaves refuses connections while it does.
mkfifo "$work/displayfd"
exec {fd}<>"$work/displayfd"
start Xvfb -displayfd "$fd" -screen 0 1600x1000x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1
# One read for the whole line: a read that times out keeps what it got of it, and the
# next would see only the rest.
display=""
read -r -t 60 -u "$fd" display || true
[ -n "$display" ] || fail "Xvfb did not start"
export DISPLAY=:$display
start "$exe" >"$work/window.log" 2>&1
# The shown window: the toolkit also makes hidden windows of the same class, some of
# which it destroys while it starts.
wid=""
class=""
icons=""
for _ in $(seq 1 600); do
  for w in $(xdotool search --onlyvisible --class "$app" 2>/dev/null); do
    class=$(xprop -id "$w" WM_CLASS 2>/dev/null) || continue
    icons=$(xprop -id "$w" -len 100000000 _NET_WM_ICON 2>/dev/null |
      grep -o 'Icon ([0-9]* x [0-9]*)' | sort -u) || continue
    wid=$w
    break
  done
  [ -n "$wid" ] && break
  sleep 0.1
done
[ -n "$wid" ] || fail "no window of class $app: $(cat "$work/window.log")"
grep -q "\"$app\"" <<<"$class" || fail "the window's class is not $app ($class)"
for size in 16 24 32 48 64 128 256; do
  grep -q "Icon ($size x $size)" <<<"$icons" || fail "the window has no $size px icon ($icons)"
done

# Uninstalling takes every installed file and the folders they leave empty (the window
# still runs from the prefix meanwhile, as a program may while it is removed).
VESK_INSTALL_BUILD=$build "$repo/scripts/install" --uninstall "$prefix" >"$work/uninstall.log" 2>&1 ||
  fail "uninstall failed: $(cat "$work/uninstall.log")"
left=$(find "$prefix" -mindepth 1)
[ -z "$left" ] || fail "uninstall left: $left"

echo "install test: passed"
