#!/usr/bin/env bash
# Whole-process scan of the Laravel fixture app: `norvale call ScanWorkspace`
# (process start, PHP lookup, the listing, normalising, inference, storing)
# beside `php artisan route:list --json` alone, in the same run. Prints the
# medians and the scan's cost as a ratio of the listing and as the time it
# adds; asserts nothing. The target is a scan within 1.2 x the listing plus
# 100 ms.
#   bench/scan.sh <build-dir> [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build}" && pwd)
runs=${2:-10}
bin=$build/src/norvale
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config NORVALE_KEY_FILE=$work/key
app=$work/app
cp -r "$root/tests/fixtures/laravel-app" "$app"

now_ns() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_runs() {  # command... → median wall time in microseconds
  for _ in $(seq "$runs"); do
    local t0; t0=$(now_ns)
    "$@" >/dev/null 2>&1
    echo $(( ($(now_ns) - t0) / 1000 ))
  done | median
}

project=$("$bin" call SaveProject "{\"name\":\"bench\",\"path\":\"$app\"}" | sed -n 's/.*"id":"\([^"]*\)".*/\1/p')
"$bin" call ScanWorkspace "\"$project\"" >/dev/null  # warm: PHP lookup, login shell, opcache files

listing_us=$(cd "$app" && time_runs php artisan route:list --json)
scan_us=$(time_runs "$bin" call ScanWorkspace "\"$project\"")
echo "scan of the fixture app, median of $runs runs:"
printf '  php artisan route:list --json  %8d us\n' "$listing_us"
printf '  norvale call ScanWorkspace     %8d us   (%.2fx the listing, +%d ms)\n' "$scan_us" \
  "$(echo "$scan_us / $listing_us" | bc -l)" $(( (scan_us - listing_us) / 1000 ))
printf '  target                         %8d us   (1.2 x listing + 100 ms)\n' $(( listing_us * 12 / 10 + 100000 ))
