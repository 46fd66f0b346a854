#!/usr/bin/env bash
# Exports the fixture application and an every-field-type project, then runs
# the pinned validators (tools/openapi-check) over both documents.
#   openapi_validators_test.sh <openapi_samples binary> <source dir>
set -euo pipefail
samples=$1
tools="$2/tools/openapi-check"
if [ ! -d "$tools/node_modules/@apidevtools/swagger-parser" ] || [ ! -d "$tools/node_modules/@redocly/cli" ]; then
  echo "validators missing: run scripts/install-deps" >&2
  exit 1
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$samples" "$out"
node "$tools/check.mjs" "$out/fixture.json" "$out/all-types.json"
