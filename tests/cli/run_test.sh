#!/usr/bin/env bash
# `norvale run` against the Laravel fixture application: a collection file
# run in a throwaway copy of the data, exit codes 0 / 1 / 2, one line per
# request, and a JUnit report that Python's XML parser reads.
set -euo pipefail
bin=$1
fixture=$(cd "$(dirname "$0")/../fixtures/laravel-app" && pwd)
work=$(mktemp -d)
server=
cleanup() { [ -n "$server" ] && kill "$server" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config NORVALE_KEY_FILE=$work/vault.key
fail() { echo "FAIL: $*" >&2; exit 1; }
json() { php -r '$j = json_decode(stream_get_contents(STDIN), true); echo '"$1"';'; }

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
php -S "127.0.0.1:$port" -t "$fixture/public" "$fixture/server.php" >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do (echo >"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break; sleep 0.1; done

project=$("$bin" call SaveProject "{\"name\":\"Fixture\",\"path\":\"$fixture\",\"framework\":\"laravel\",\"baseUrl\":\"http://127.0.0.1:$port\"}")
id=$(json '$j["id"]' <<<"$project")
"$bin" call ScanWorkspace "\"$id\"" >/dev/null

auth='{\"Authorization\":\"Bearer {{token}}\",\"Accept\":\"application/json\"}'
cat >"$work/crud.norvale.json" <<JSON
{"norvaleVersion": "1", "name": "CRUD", "items": [
  {"method": "POST", "path": "/api/auth/login", "skipOnFailure": true,
   "bodyOverride": "{\"email\":\"demo@example.test\",\"password\":\"fixture-password\"}",
   "captures": [{"name": "token", "source": "body", "path": "data.token"}]},
  {"method": "POST", "path": "/api/users", "headersOverride": "$auth", "skipOnFailure": true,
   "bodyOverride": "{\"name\":\"Ci\",\"email\":\"ci@example.test\",\"password\":\"secret123\",\"password_confirmation\":\"secret123\",\"roles\":[\"viewer\"],\"address\":{\"city\":\"Oslo\"}}",
   "captures": [{"name": "user", "source": "body", "path": "data.id"}]},
  {"method": "GET", "path": "/api/users/{user}", "headersOverride": "$auth",
   "tests": [{"kind": "jsonpath", "jsonPath": "data.name", "op": "equals", "expected": "Ci"}]},
  {"method": "PUT", "path": "/api/users/{user}", "headersOverride": "$auth", "bodyOverride": "{\"name\":\"Cy\"}"},
  {"method": "DELETE", "path": "/api/users/{user}", "headersOverride": "$auth"}
]}
JSON

out=$("$bin" run "$work/crud.norvale.json" --project Fixture --reporter junit --output "$work/crud.xml") \
  || fail "passing collection exited $?: $out"
grep -q '^Running CRUD$' <<<"$out" || fail "no header: $out"
[ "$(grep -c '^PASS ' <<<"$out")" = 5 ] || fail "expected 5 PASS lines: $out"
grep -q '^PASS DELETE /api/users/{user} 204 [0-9]* ms$' <<<"$out" || fail "delete line: $out"
grep -q '^5 requests, 5 passed, 0 failed, 0 skipped in [0-9]* ms$' <<<"$out" || fail "summary: $out"
# The file ran in a copy: nothing of it is in the stored project.
[ "$("$bin" call ListCollections "\"$id\"")" = '[]' ] || fail "the import reached the stored project"
[ "$("$bin" call ListEndpointTests "\"$id\"" '"GET /api/users/{user}"')" = '[]' ] || fail "tests were stored"

# A failing test fails the step and the run; the report says which and why.
sed 's/"expected": "Ci"/"expected": "Nobody"/' "$work/crud.norvale.json" >"$work/red.norvale.json"
if out=$("$bin" run "$work/red.norvale.json" --project "$fixture" --reporter junit --output "$work/red.xml"); then
  fail "failing collection exited 0: $out"
else
  code=$?
fi
[ "$code" = 1 ] || fail "failing collection exited $code"
grep -q '^FAIL GET /api/users/{user} 200 [0-9]* ms: .*data.name' <<<"$out" || fail "fail line: $out"
python3 - "$work/crud.xml" "$work/red.xml" <<'PY' || fail "JUnit reports"
import sys, xml.etree.ElementTree as ET
green, red = (ET.parse(p).getroot() for p in sys.argv[1:3])
for root, failures in ((green, 0), (red, 1)):
    suites = root.findall('testsuite')
    assert len(suites) == 1 and suites[0].get('name') == 'CRUD', suites
    cases = suites[0].findall('testcase')
    assert len(cases) == 5, len(cases)
    assert int(suites[0].get('failures')) == failures
    found = [f for c in cases for f in c.findall('failure')]
    assert len(found) == failures, found
    if failures:
        assert 'Nobody' in found[0].get('message'), found[0].get('message')
PY

# A stored collection runs by name, with --bail.
"$bin" call SaveCollection "{\"projectID\":\"$id\",\"name\":\"Smoke\",\"items\":[]}" >/dev/null
out=$("$bin" run Smoke --project "$id" --bail) || fail "stored collection by name: $out"

# Setup errors exit 2.
expect2() {
  local why=$1; shift
  if "$bin" run "$@" >/dev/null 2>"$work/err"; then fail "$why: exited 0"; else code=$?; fi
  [ "$code" = 2 ] || fail "$why: exited $code ($(cat "$work/err"))"
}
echo '{"items": 5}' >"$work/bad.norvale.json"
expect2 "no --project" Smoke
expect2 "unknown project" Smoke --project Nope
expect2 "unknown collection" Nope --project Fixture
expect2 "bad file" "$work/bad.norvale.json" --project Fixture
expect2 "unknown environment" Smoke --project Fixture --env prod
expect2 "report without file" Smoke --project Fixture --reporter junit
echo "cli run: all checks passed"
