#!/usr/bin/env bash
# Runs a command inside a private D-Bus session that has a real Secret
# Service (gnome-keyring, login keyring unlocked), in a throwaway home, so
# tests never touch the developer's own keyring.
set -euo pipefail
if [ "${1:-}" != --inner ]; then
  exec dbus-run-session -- bash "$0" --inner "$@"
fi
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
# No display: an unlock prompt must fail at once instead of waiting for a click.
unset DISPLAY WAYLAND_DISPLAY
printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null
"$@"
