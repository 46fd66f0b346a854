#!/usr/bin/env bash
# `norvale call` from outside: JSON on standard output, exit codes, the
# database created under XDG_CONFIG_HOME, and a second start that applies
# no migration again.
set -euo pipefail
bin=$1
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
export XDG_CONFIG_HOME=$config
fail() { echo "FAIL: $*" >&2; exit 1; }

[ "$("$bin" call AppVersion)" = '"0.1.0-beta.2"' ] || fail AppVersion
[ "$("$bin" call AppPlatform)" = '"linux · amd64"' ] || fail AppPlatform
[ "$("$bin" call AppChannel)" = '"stable"' ] || fail AppChannel
[ "$("$bin" --version)" = '0.1.0-beta.2' ] || fail --version

# libcurl and libsecret (and their thirty-odd libraries), libcrypto and
# libzip are loaded when first used, and the HTTP servers (with the TLS library) live in a module
# opened when one starts: the program must not link any of them.
needed=$(readelf -d "$bin" | grep NEEDED || true)
for lib in libcurl libsecret libgio libglib libcpp-httplib libssl libcrypto libzip; do
  ! grep -q "$lib" <<<"$needed" || fail "the program links $lib at start-up"
done
# Every symbol of ours that the module takes from the program is there.
module=$(dirname "$bin")/norvale-servers.so
[ -f "$module" ] || fail "no server module beside the program"
missing=$(comm -23 <(nm -D --undefined-only "$module" | awk '{print $2}' | grep 7norvale | sort -u) \
                   <(nm -D --defined-only "$bin" | awk '{print $3}' | sort -u))
[ -z "$missing" ] || fail "the module needs symbols the program does not export: $(c++filt <<<"$missing")"
# And the mock server starts through it from a single call.
"$bin" call StartMockServer '"no-such-project"' 0 >"$config/mock.out" 2>&1 \
  || fail "no mock server through the module: $(cat "$config/mock.out")"
grep -q '"running":true' "$config/mock.out" || fail "mock status: $(cat "$config/mock.out")"
# Without the module beside it the program still runs every other command,
# and a server start says what is missing.
mkdir "$config/alone" && cp "$bin" "$config/alone/norvale"
[ "$("$config/alone/norvale" call AppVersion)" = '"0.1.0-beta.2"' ] || fail "AppVersion without the module"
if "$config/alone/norvale" call StartMockServer '"p"' 0 >"$config/alone.out" 2>&1; then
  fail "a mock server started without the module"
fi
grep -q "server module: not found" "$config/alone.out" || fail "mock without the module: $(cat "$config/alone.out")"
if "$config/alone/norvale" serve --port 0 >"$config/alone.out" 2>&1; then fail "serve ran without the module"; fi
grep -q "server module: not found" "$config/alone.out" || fail "serve without the module: $(cat "$config/alone.out")"
# Yet a call that sends a request loads libcurl and gets an answer: here a
# refused connection, worded by libcurl's error code.
"$bin" call ExecuteRequest '{"method":"GET","path":"/x","baseUrl":"http://127.0.0.1:9","headers":{},"body":""}' >"$config/send.out" 2>&1 || true
grep -q "connection refused" "$config/send.out" || fail "no request through libcurl: $(cat "$config/send.out")"

db=$config/Norvale/norvale.db
[ -f "$db" ] || fail "no database at $db"
[ "$(sqlite3 "$db" 'SELECT count(*), min(batch), max(batch) FROM schema_migrations')" = '28|1|1' ] \
  || fail "migrations not recorded once as group 1"

if err=$("$bin" call NoSuchOperation 2>&1 >/dev/null); then fail "unknown op exited 0"; fi
[[ "$err" == *"unknown operation: NoSuchOperation"* ]] || fail "error text: $err"
if "$bin" call AppVersion '{broken' 2>/dev/null; then fail "bad JSON accepted"; fi
# Flags anywhere, every operation listed, deep nesting refused without a crash.
[ "$("$bin" call AppVersion --events 2>/dev/null)" = '"0.1.0-beta.2"' ] || fail "--events after the operation"
"$bin" call --list | grep -qx 'AppVersion()' || fail "call --list"
"$bin" call --list | grep -qx 'ListHistory(projectID, limit)' || fail "call --list names arguments"
deep=$(head -c 65000 /dev/zero | tr '\0' '[')
if err=$("$bin" call AppVersion "$deep" 2>&1 >/dev/null); then fail "65,000 brackets accepted"; fi
[[ "$err" == *"nested more than 512 levels deep"* ]] || fail "deep nesting: $err"

# A restore staged for the next start replaces the database and its sidecars go.
sqlite3 "$db" "INSERT INTO settings VALUES ('marker', 'staged', 'x')"
cp "$db" "$db.pending"
sqlite3 "$db" "DELETE FROM settings"
echo stale > "$db-wal"; echo stale > "$db-shm"
"$bin" call AppVersion >/dev/null 2>"$config/log"
grep -q 'storage: pending restore applied' "$config/log" || fail "restore not logged"
[ ! -e "$db.pending" ] || fail "pending file left"
[ "$(sqlite3 "$db" "SELECT value FROM settings WHERE key='marker'")" = staged ] || fail "restore not applied"
[ "$(sqlite3 "$db" 'SELECT count(*), max(batch) FROM schema_migrations')" = '28|1' ] || fail "second start migrated again"
echo "cli call: all checks passed"
