#!/usr/bin/env bash
# Requests per second of the mock server answering a stored override, beside
# nginx serving the same bytes as a static file and Prism mocking a
# one-operation OpenAPI document with the same example, all on loopback
# under the same wrk load in one run. Prints the figures and the ratios;
# asserts nothing.
#   bench/mock_server.sh <build-dir> [seconds] [connections]
# Needs: wrk and nginx (scripts/install-deps), the build target
# bench_mock_serve, and bench/install-npm for Prism.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
seconds=${2:-10}
connections=${3:-64}

. "$(dirname "$0")/loopback.sh"
wait_for() {  # url
  for _ in $(seq 300); do
    curl -fs -o /dev/null "$1" && return 0
    sleep 0.1
  done
  echo "not answering: $1" >&2
  return 1
}
rps() {  # url → requests per second
  wrk -t2 -c"$connections" -d"${seconds}s" "$1" | awk '/^Requests\/sec:/ {print $2}'
}

# The same bytes everywhere: Prism's example, compacted.
/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(json.dumps(d["paths"]["/api/users"]["get"]["responses"]["200"]["content"]["application/json"]["example"], separators=(",",":")), end="")' \
  "$here/prism/openapi.json" > "$work/users.json"

# The mock server.
"$build/bench/bench_mock_serve" "$work" "$work/users.json" > "$work/mock.port" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/mock.port" ] && break; sleep 0.1; done
mock_url="http://127.0.0.1:$(head -1 "$work/mock.port")/api/users"
wait_for "$mock_url"

# nginx with a minimal configuration, as a plain process of this script.
nginx_port=$(free_port)
mkdir -p "$work/www/api"
cp "$work/users.json" "$work/www/api/users"
start_nginx "$nginx_port" 2
nginx_url="http://127.0.0.1:$nginx_port/api/users"
wait_for "$nginx_url"

prism_rps=""
if [ -x "$here/prism/node_modules/.bin/prism" ]; then
  prism_port=$(free_port)
  "$here/prism/node_modules/.bin/prism" mock -h 127.0.0.1 -p "$prism_port" \
    "$here/prism/openapi.json" > "$work/prism.log" 2>&1 &
  pids+=($!)
  prism_url="http://127.0.0.1:$prism_port/api/users"
  wait_for "$prism_url"
fi

mock_rps=$(rps "$mock_url")
nginx_rps=$(rps "$nginx_url")
[ -n "${prism_url:-}" ] && prism_rps=$(rps "$prism_url")

echo "wrk: 2 threads, $connections connections, ${seconds}s each, $(wc -c < "$work/users.json") byte body"
printf '%-8s %12s req/s\n' mock "$mock_rps" nginx "$nginx_rps"
[ -n "$prism_rps" ] && printf '%-8s %12s req/s\n' prism "$prism_rps"
echo "mock/nginx: $(echo "scale=3; $mock_rps / $nginx_rps" | bc)  (goal >= 0.5)"
[ -n "$prism_rps" ] && echo "mock/prism: $(echo "scale=2; $mock_rps / $prism_rps" | bc)  (goal >= 10)"
exit 0
