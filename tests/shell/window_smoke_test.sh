#!/usr/bin/env bash
# Opens the real window under Xvfb and checks one round trip through the web
# view: the page is served from the custom scheme, calls AppVersion through
# the script-message bridge and reports the answer back, after which the
# window closes itself.
#
# Usage: window_smoke_test.sh <path to norvale> [screenshot.png]
set -euo pipefail

binary=${1:?usage: $0 <norvale binary> [screenshot.png]}
screenshot=${2:-}
expected_version='smoke: "0.1.0-beta.2"'
expected_title='smoke title: Norvale'

scratch=$(mktemp -d)
[ -z "$screenshot" ] || mkdir -p "$(dirname "$screenshot")"
trap 'rm -rf "$scratch"' EXIT
# Keep the database and the web view's storage out of the user's folders.
export XDG_CONFIG_HOME=$scratch/config
export XDG_DATA_HOME=$scratch/data
export XDG_CACHE_HOME=$scratch/cache
export NORVALE_SMOKE_CALL=1
unset NORVALE_DEVTOOLS

# Runs inside the Xvfb session: start the window, take the screenshot once
# the answer is in (the window is still up until the next idle turn), and
# wait for the window to close on its own.
inner=$(cat <<'EOF'
set -u
"$1" >"$3/out.log" 2>"$3/err.log" &
pid=$!
if [ -n "$2" ]; then
  for _ in $(seq 1 500); do
    grep -q '^smoke: ' "$3/out.log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  # WebKit paints in its own process; give the last frame a moment to land.
  sleep 0.5
  import -window root "$2" || echo "screenshot failed" >&2
fi
wait "$pid"
EOF
)

status=0
timeout 60 xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- \
  bash -c "$inner" smoke "$binary" "$screenshot" "$scratch" || status=$?

out=$(cat "$scratch/out.log" 2>/dev/null || true)
fail() {
  echo "FAIL: $1" >&2
  echo "--- stdout" >&2
  echo "$out" >&2
  echo "--- stderr" >&2
  cat "$scratch/err.log" >&2 2>/dev/null || true
  exit 1
}

if [ "$status" -eq 124 ]; then fail "the window did not finish within 60 s"; fi
grep -qxF "$expected_version" <<<"$out" || fail "expected the line: $expected_version"
grep -qxF "$expected_title" <<<"$out" || fail "expected the line: $expected_title"
if [ "$status" -ne 0 ]; then fail "norvale exited with status $status"; fi
echo "PASS: window round trip answered $expected_version"
