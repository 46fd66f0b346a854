#!/usr/bin/env bash
# The update operations through the real program: the feed found through a
# loopback NORVALE_UPDATE_URL (and a foreign one ignored), the refusal to
# install from a build folder, and the install folder that `cmake --install`
# lays out, which an install refuses to touch without the build's key.
# Arguments: the norvale binary, the build folder, 1 when the build has a
# public key.
set -euo pipefail
bin=$1
build=$2
has_key=${3:-0}
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config HOME=$work/home
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/feed/releases" "$work/home"
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/feed" >"$work/server.log" 2>&1 &
server=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/server.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || fail "feed server did not start"
feed=http://127.0.0.1:$port
cat >"$work/feed/releases/latest.json" <<JSON
{"version": "99.0.0", "notes": "Big one",
 "platforms": {"linux-$(uname -m)": {"url": "$feed/norvale.zip"}}}
JSON

out=$(NORVALE_UPDATE_URL=$feed "$bin" call CheckForUpdates) || fail "check: $out"
[ "$out" = '{"currentVersion":"0.1.0-beta.2","notes":"Big one","version":"99.0.0"}' ] || fail "check answered $out"

# Only loopback may stand in for the release server.
out=$(NORVALE_UPDATE_URL=http://192.0.2.1:$port "$bin" call CheckForUpdates 2>&1) && [[ "$out" == *99.0.0* ]] &&
  fail "a foreign NORVALE_UPDATE_URL was used"

if err=$(NORVALE_UPDATE_URL=$feed "$bin" call InstallUpdate 2>&1 >/dev/null); then fail "install from the build folder"; fi
[[ "$err" == *"running executable is not inside an install folder"* ]] || fail "build-folder install: $err"

prefix=$work/apps/norvale
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install"
[ -x "$prefix/bin/norvale" ] || fail "no bin/norvale in the install folder"
before=$(cd "$prefix" && find . -printf '%p %m %s\n' | sort)
err=$(NORVALE_UPDATE_URL=$feed "$prefix/bin/norvale" call InstallUpdate 2>&1 >/dev/null) && fail "install without a release"
if [ "$has_key" = 1 ]; then
  [[ "$err" == *"download $feed/norvale.zip: http 404"* ]] || fail "installed copy: $err"
else
  [[ "$err" == *"updater public key not configured"* ]] || fail "installed copy: $err"
fi
after=$(cd "$prefix" && find . -printf '%p %m %s\n' | sort)
[ "$before" = "$after" ] || fail "the install folder changed"
[ "$(ls -A "$work/apps")" = norvale ] || fail "left beside the install folder: $(ls -A "$work/apps")"
echo ok
