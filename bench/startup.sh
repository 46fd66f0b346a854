#!/usr/bin/env bash
# Whole-process start-up: time from exec to the first answered call, and the
# idle resident memory of `serve`, each beside a baseline measured in the
# same run on the same machine. Prints ratios; asserts nothing.
#   bench/startup.sh <build-dir> [runs]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-20}
bin=$build/src/norvale
empty=$build/bench/bench_empty_program
bare=$build/bench/bench_bare_webview
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config
"$bin" call AppVersion >/dev/null  # create and migrate the database once

probe=$build/bench/bench_startup_probe
rss_kib() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

# Every interval is timed inside the probe: from the exec to the exit, or to
# the first answered call of `serve` (address read from its pipe, one call
# on a plain socket), with nothing else started in between. The machine's
# speed drifts (a virtual machine's neighbours, frequency): the baseline and
# both programs are measured in short alternating rounds, each round's
# ratios taken against its own baseline, and the medians reported.
rounds=5
per=$(( (runs + rounds - 1) / rounds ))
for _ in $(seq "$rounds"); do
  e=$("$probe" exit "$per" "$empty")
  c=$("$probe" exit "$per" "$bin" call AppVersion)
  s=$("$probe" serve "$per" "$bin")
  echo "$e $c $s" >>"$work/rounds"
done
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
empty_us=$(awk '{print $1}' "$work/rounds" | median)
call_us=$(awk '{print $2}' "$work/rounds" | median)
serve_us=$(awk '{print $3}' "$work/rounds" | median)
call_x=$(awk '{print $2 / $1}' "$work/rounds" | median)
serve_x=$(awk '{print $3 / $1}' "$work/rounds" | median)
echo "start-up, $rounds alternating rounds of $per runs (medians):"
printf '  empty program                 %8.0f us\n' "$empty_us"
printf '  norvale call AppVersion       %8.0f us   (%.1fx empty program)\n' "$call_us" "$call_x"
printf '  norvale serve → first answer  %8.0f us   (%.1fx empty program)\n' "$serve_us" "$serve_x"

# Idle resident memory of serve, against a bare WebKitGTK window (the floor
# of what the desktop window costs) when a display server can be started.
"$bin" serve --port 0 >"$work/serve.out" 2>/dev/null &
serve_pid=$!
sleep 2
serve_rss=$(rss_kib "$serve_pid")
kill "$serve_pid"; wait "$serve_pid" 2>/dev/null || true
printf 'idle resident memory:\n  norvale serve                 %8d KiB\n' "$serve_rss"
if [ -x "$bare" ] && command -v xvfb-run >/dev/null; then
  xvfb-run -a sh -c "'$bare' >'$work/bare.out' 2>/dev/null & pid=\$!; sleep 4; awk '/VmRSS/ {print \$2}' /proc/\$pid/status >'$work/bare.rss'; kill \$pid" || true
  if [ -s "$work/bare.rss" ]; then
    bare_rss=$(cat "$work/bare.rss")
    printf '  bare WebKitGTK window         %8d KiB   (serve is %.2fx)\n' "$bare_rss" "$(echo "$serve_rss / $bare_rss" | bc -l)"
  fi
fi
