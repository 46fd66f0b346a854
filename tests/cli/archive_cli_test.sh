#!/usr/bin/env bash
# `norvale export|import|backup|restore` from outside: a sealed project moves
# to a second installation with another vault key, a wrong passphrase exits 1
# with the envelope's text, and a staged restore applies at the next start.
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
one() { XDG_CONFIG_HOME=$work/one NORVALE_KEY_FILE=$work/one.key "$bin" "$@"; }
two() { XDG_CONFIG_HOME=$work/two NORVALE_KEY_FILE=$work/two.key "$bin" "$@"; }
mkdir -p "$work/shop"

id=$(one call SaveProject '{"name":"Shop","path":"'"$work/shop"'","framework":"laravel"}' 2>/dev/null |
  sed -n 's/.*"id":"\([^"]*\)".*/\1/p')
[ -n "$id" ] || fail "no project"
printf 'correct horse\n' > "$work/pass"
one export "$id" "$work/shop.norvale" --with-history --passphrase-file "$work/pass" >/dev/null 2>&1 || fail export
[ "$(head -c 8 "$work/shop.norvale")" = NORVALE1 ] || fail "archive not sealed"

if err=$(NORVALE_PASSPHRASE=wrong two import "$work/shop.norvale" 2>&1 >/dev/null); then fail "wrong passphrase accepted"; fi
[[ "$err" == *"envelope: invalid passphrase or corrupt data"* ]] || fail "wrong passphrase text: $err"
out=$(NORVALE_PASSPHRASE='correct horse' two import "$work/shop.norvale" 2>/dev/null) || fail import
[[ "$out" == *'"projectName":"Shop"'* ]] || fail "import result: $out"
[[ "$(two call ListProjects 2>/dev/null)" == *'"name":"Shop"'* ]] || fail "project not listed after import"

# Backup, then a change, then restore: the next start has the backup's state.
two backup "$work/all.norvale-db" >/dev/null 2>&1 || fail backup
db=$work/two/Norvale/norvale.db
sqlite3 "$db" "DELETE FROM projects"
two restore "$work/all.norvale-db" >/dev/null 2>&1 || fail restore
[ -f "$db.pending" ] || fail "restore not staged"
[[ "$(two call ListProjects 2>/dev/null)" == *'"name":"Shop"'* ]] || fail "restore not applied at the next start"
echo "cli archive: all checks passed"
