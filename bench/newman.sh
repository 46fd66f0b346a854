#!/usr/bin/env bash
# Wall time of a collection of N requests (default 1,000) run by
# `norvale run`, beside newman running an equivalent collection file and a
# bare libcurl loop (one curl process fetching the URL N times over one
# reused connection), all against the same nginx on loopback in one run.
# Prints the figures, the ratio to newman and Norvale's added time per step
# over bare libcurl (process start and collection import included); asserts
# nothing.
#   bench/newman.sh <build-dir> [steps]
# Needs: nginx and PHP (scripts/install-deps, the project is scanned from
# the fixture app) and bench/install-npm for newman.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
steps=${2:-1000}
bin=$build/src/norvale
newman=$here/newman/node_modules/.bin/newman
fixture=$here/../tests/fixtures/laravel-app
[ -x "$newman" ] || { echo "newman missing: run bench/install-npm" >&2; exit 2; }

. "$(dirname "$0")/loopback.sh"
# Runs a command with its output in $work/out; sets `wall` and `cpu`
# (user + system) in seconds.
measure() {
  local times
  times=$( { TIMEFORMAT='%R %U %S'; time "$@" >"$work/out" 2>&1; } 2>&1 ) \
    || { echo "failed: $*" >&2; tail -5 "$work/out" >&2; exit 1; }
  wall=$(awk '{print $1}' <<<"$times")
  cpu=$(awk '{print $2 + $3}' <<<"$times")
}

# nginx serving one small JSON file, as a plain process of this script.
port=$(free_port)
mkdir -p "$work/www/api"
printf '{"data":[{"id":1,"name":"Ada"}]}' > "$work/www/api/users"
start_nginx "$port" 1
url="http://127.0.0.1:$port/api/users"
for _ in $(seq 100); do curl -fs -o /dev/null "$url" && break; sleep 0.1; done

# A project whose endpoints come from the fixture app, its base URL on nginx.
export XDG_CONFIG_HOME=$work/config NORVALE_KEY_FILE=$work/vault.key
project=$("$bin" call SaveProject "{\"name\":\"Bench\",\"path\":\"$(cd "$fixture" && pwd)\",\"framework\":\"laravel\",\"baseUrl\":\"http://127.0.0.1:$port\"}")
id=$(/usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])' <<<"$project")
"$bin" call ScanWorkspace "\"$id\"" >/dev/null

# The same requests, each with one status check, in both formats.
/usr/bin/python3 - "$steps" "$url" "$work" <<'PY'
import json, sys
steps, url, work = int(sys.argv[1]), sys.argv[2], sys.argv[3]
check = {"kind": "status", "op": "equals", "expected": "200"}
json.dump({"norvaleVersion": "1", "name": "Bench",
           "items": [{"method": "GET", "path": "/api/users", "tests": [check]}] * steps},
          open(f"{work}/bench.norvale.json", "w"))
test = 'pm.test("status", function () { pm.response.to.have.status(200); });'
json.dump({"info": {"name": "Bench",
                    "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
           "item": [{"name": f"GET /api/users {i}",
                     "request": {"method": "GET", "url": url},
                     "event": [{"listen": "test", "script": {"type": "text/javascript", "exec": [test]}}]}
                    for i in range(steps)]},
          open(f"{work}/bench.postman.json", "w"))
PY
seq "$steps" | sed "s|.*|url = \"$url\"\noutput = /dev/null|" > "$work/curl.cfg"

measure curl -fs --config "$work/curl.cfg"
curl_wall=$wall curl_cpu=$cpu
measure "$bin" run "$work/bench.norvale.json" --project Bench
norvale_wall=$wall norvale_cpu=$cpu
grep -q "^$steps requests, $steps passed" "$work/out" || { tail -3 "$work/out" >&2; exit 1; }
norvale_reported=$(tail -1 "$work/out")
measure "$newman" run "$work/bench.postman.json" --reporters cli --bail
newman_wall=$wall newman_cpu=$cpu

echo "$steps GET requests with a status check each, nginx on loopback; load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-8s %9s s wall %9s s CPU\n' curl "$curl_wall" "$curl_cpu" norvale "$norvale_wall" "$norvale_cpu" \
  newman "$newman_wall" "$newman_cpu"
echo "norvale run says: $norvale_reported"
echo "norvale/newman wall: $(echo "scale=3; $norvale_wall / $newman_wall" | bc)  (goal <= 0.2)"
echo "norvale over bare libcurl per step: $(echo "scale=3; ($norvale_wall - $curl_wall) * 1000 / $steps" | bc) ms wall, $(echo "scale=3; ($norvale_cpu - $curl_cpu) * 1000 / $steps" | bc) ms CPU  (goal < 1 ms)"
exit 0
