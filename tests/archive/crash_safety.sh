#!/usr/bin/env bash
# Kills import, backup and restore staging with SIGKILL at random moments and
# checks what a user would find afterwards:
#   import  - the database opens, passes integrity_check, and holds all of
#             the imported project or none of it;
#   backup  - the database is intact; the backup is absent or complete;
#   staging - the next start opens the old database or the new one, whole.
#
#   crash_safety.sh CRASH_DRIVER [TRIALS]   (default 50 per flow)
set -euo pipefail
driver=$1
trials=${2:-50}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work/tmp XDG_CONFIG_HOME=$work/config
mkdir -p "$TMPDIR" "$XDG_CONFIG_HOME"

"$driver" seed "$work"
q() { sqlite3 -batch -noheader "$1" "$2"; }

# How long one uninterrupted run takes, in milliseconds: kills land in 0…that.
measure() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000000 + 1))
}

# Runs the command and kills it after a random delay below $1 ms.
kill_within() {
  local limit=$1
  shift
  "$@" >/dev/null 2>&1 &
  local pid=$!
  local delay=$((RANDOM % limit))
  sleep "$(printf '0.%03d' "$delay")"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

fail() {
  echo "crash_safety: $*" >&2
  exit 1
}

expected_endpoints=$(q "$work/source.db" "SELECT count(*) FROM endpoints")

# --- import ---
cp "$work/main.db" "$work/pristine.db"
cp "$work/main.db" "$work/probe.db"
span=$(measure "$driver" import "$work/probe.db" "$work/b.norvale")
imported=0
for _ in $(seq "$trials"); do
  rm -f "$work/main.db-wal" "$work/main.db-shm"
  cp "$work/pristine.db" "$work/main.db"
  kill_within "$span" "$driver" import "$work/main.db" "$work/b.norvale"
  [ "$(q "$work/main.db" "PRAGMA integrity_check")" = ok ] || fail "import: integrity check failed"
  projects=$(q "$work/main.db" "SELECT count(*) FROM projects")
  endpoints=$(q "$work/main.db" "SELECT count(*) FROM endpoints WHERE project_id <> 'a'")
  history=$(q "$work/main.db" "SELECT count(*) FROM request_history WHERE project_id <> 'a'")
  case "$projects/$endpoints/$history" in
    "1/0/0") ;;
    "2/$expected_endpoints/$expected_endpoints") imported=$((imported + 1)) ;;
    *) fail "import: partial state projects=$projects endpoints=$endpoints history=$history" ;;
  esac
done
echo "import: $trials kills, $imported completed, $((trials - imported)) left nothing"

# --- backup ---
cp "$work/source.db" "$work/live.db"
span=$(measure "$driver" backup "$work/live.db" "$work/probe.norvale-db")
complete=0
for _ in $(seq "$trials"); do
  rm -f "$work/out.norvale-db"
  kill_within "$span" "$driver" backup "$work/live.db" "$work/out.norvale-db"
  [ "$(q "$work/live.db" "PRAGMA integrity_check")" = ok ] || fail "backup: live database damaged"
  if [ -e "$work/out.norvale-db" ]; then
    [ "$(q "$work/out.norvale-db" "PRAGMA integrity_check")" = ok ] || fail "backup: torn backup file"
    [ "$(q "$work/out.norvale-db" "SELECT count(*) FROM endpoints")" = "$expected_endpoints" ] ||
      fail "backup: incomplete backup file"
    complete=$((complete + 1))
  fi
done
echo "backup: $trials kills, $complete complete backups, no torn one"

# --- restore staging, then the next start ---
db_dir=$XDG_CONFIG_HOME/Norvale
mkdir -p "$db_dir"
span=$(measure "$driver" stage "$work/new.norvale-db")
rm -rf "$db_dir" && mkdir -p "$db_dir"
news=0
for _ in $(seq "$trials"); do
  rm -rf "$db_dir" && mkdir -p "$db_dir"
  cp "$work/pristine.db" "$db_dir/norvale.db"
  kill_within "$span" "$driver" stage "$work/new.norvale-db"
  marker=$("$driver" start) || fail "start after a killed staging failed"
  case "$marker" in
    old) ;;
    new) news=$((news + 1)) ;;
    *) fail "start opened a database with marker '$marker'" ;;
  esac
  [ "$(q "$db_dir/norvale.db" "PRAGMA integrity_check")" = ok ] || fail "staging: integrity check failed"
done
echo "staging: $trials kills, $news started the new database, $((trials - news)) the old one"
