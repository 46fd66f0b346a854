#!/usr/bin/env bash
# Registering and scanning the Laravel fixture application from the command
# line: the operations a first run of the user interface makes, one process
# each, and their effect on the database.
set -euo pipefail
bin=$1
fixture=$(cd "$(dirname "$0")/../fixtures/laravel-app" && pwd)
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
export XDG_CONFIG_HOME=$config NORVALE_KEY_FILE=$config/vault.key
db=$config/Norvale/norvale.db
fail() { echo "FAIL: $*" >&2; exit 1; }
# json FILTER < document: evaluates a PHP expression over $j, the decoded document.
json() { php -r '$j = json_decode(stream_get_contents(STDIN), true); echo '"$1"';'; }

info=$("$bin" call InspectProject "\"$fixture\"")
[ "$(json '$j["framework"]' <<<"$info")" = laravel ] || fail "framework: $info"
[ "$(json '$j["detection"]["confidence"]' <<<"$info")" = 1 ] || fail "confidence: $info"
[ "$(json 'implode(",", $j["detection"]["markers"])' <<<"$info")" = \
  "artisan,composer.json,routes/web.php,routes/api.php,app/Http/Kernel.php" ] || fail "markers: $info"
[ "$(json '$j["apiDetection"]["mode"]."/".$j["apiDetection"]["value"]."/".$j["apiDetection"]["count"]' <<<"$info")" = \
  "middleware/api/18" ] || fail "api detection: $info"
[ "$(json '$j["apiDetection"]["loginRoute"]."|".$j["apiDetection"]["logoutRoute"]' <<<"$info")" = \
  "POST /api/auth/login|POST /api/auth/logout" ] || fail "auth routes: $info"

project=$("$bin" call SaveProject "{\"name\":\"Fixture\",\"path\":\"$fixture\",\"framework\":\"laravel\"}")
id=$(json '$j["id"]' <<<"$project")
[ ${#id} -eq 36 ] || fail "project id: $project"

# The stored endpoints are exactly the normalised API routes of the listing.
expected=$(cd "$fixture" && php artisan route:list --json | json '
  implode("\n", array_merge(...array_map(function ($r) {
    if (!in_array("api", $r["middleware"])) return [];
    $methods = array_diff(explode("|", $r["method"]), ["HEAD"]);
    return array_map(fn ($m) => $m." /".ltrim($r["uri"], "/"), array_values($methods));
  }, $j)))')
scanned=$("$bin" call ScanWorkspace "\"$id\"")
[ "$(json 'implode("\n", array_map(fn ($e) => $e["method"]." ".$e["path"], $j))' <<<"$scanned")" = "$expected" ] \
  || fail "scanned routes differ from the listing"
[ "$(json 'implode(",", array_map(fn ($e) => $e["id"], array_slice($j, 0, 3)))' <<<"$scanned")" = \
  "$id#0,$id#1,$id#2" ] || fail "endpoint ids"

listed=$("$bin" call ListEndpoints "\"$id\"")
[ "$(json 'count($j)' <<<"$listed")" = 18 ] || fail "listed count"
[ "$(json 'implode(",", array_map(fn ($e) => $e["path"]."=".($e["authRole"] ?? ""), array_filter($j, fn ($e) => isset($e["authRole"]))))' <<<"$listed")" = \
  "/api/auth/login=login,/api/auth/logout=logout,/api/auth/refresh=refresh" ] || fail "auth roles: $listed"

report=$("$bin" call GetProjectStatsReport "\"$id\"")
[ "$(json 'implode(",", array_map(fn ($c) => $c["key"]."=".$c["value"], $j["cards"]))' <<<"$report")" = \
  "routes=18,controllers=6,middleware=3,form_requests=4,models=2" ] || fail "stats: $report"

[ "$(sqlite3 "$db" "SELECT status, login_endpoint_id, logout_endpoint_id FROM projects")" = \
  "connected|$id#0|$id#1" ] || fail "project row after the scan"

"$bin" call DeleteProject "\"$id\"" >/dev/null
[ "$(sqlite3 "$db" 'SELECT count(*) FROM endpoints')" = 0 ] || fail "endpoints left after DeleteProject"
if err=$("$bin" call ScanWorkspace "\"$id\"" 2>&1 >/dev/null); then fail "scan of a deleted project"; fi
[[ "$err" == *"project not found"* ]] || fail "deleted project error: $err"
echo "scan call: all checks passed"
