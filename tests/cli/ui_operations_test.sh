#!/usr/bin/env bash
# Every operation the user interface calls is registered in the backend's
# table (except the few it offers only when present), and every menu event
# the interface listens to is one the backend's menu emits. A renamed or
# forgotten operation fails here instead of as a button that does nothing.
set -euo pipefail
bin=$1
src=$2
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
export XDG_CONFIG_HOME=$config
fail() { echo "FAIL: $*" >&2; exit 1; }

registered=$("$bin" call ListOperations | tr -d '[]" ' | tr ',' '\n' | sort -u)
[ -n "$registered" ] || fail "ListOperations answered nothing"

used=$(grep -o "invoke('[A-Za-z]*'" "$src/frontend/src/lib/api/client.ts" | sed "s/invoke('//; s/'//" | sort -u)
gated=$(sed -n '/kGatedOperations = \[/,/\]/p' "$src/frontend/src/lib/api/operations.ts" \
  | grep -o "'[A-Za-z]*'" | tr -d "'" | sort -u)
[ -n "$used" ] || fail "no operations found in client.ts"

missing=$(comm -23 <(comm -23 <(echo "$used") <(echo "$gated")) <(echo "$registered"))
[ -z "$missing" ] || fail "operations the UI calls but the backend lacks: $(echo $missing)"

emitted=$(grep -o '"menu:[a-z-]*"' "$src/src/app/menu.cpp" | tr -d '"' | sort -u)
listened=$(grep -o "'menu:[a-z-]*'" "$src/frontend/src/lib/api/events.ts" | tr -d "'" | sort -u)
unknown=$(comm -23 <(echo "$listened") <(echo "$emitted"))
[ -z "$unknown" ] || fail "menu events the UI listens to but the backend never emits: $(echo $unknown)"
echo "ok: $(echo "$used" | wc -l) operations, $(echo "$listened" | wc -l) menu events"
