#!/usr/bin/env bash
# Per-route cost of schema inference in this tree against an older checkout
# of the project (the reader before it understood PHP), on the same
# generated project: both builds of bench_schema_inference generate it the
# same way. Runs alternate between the two binaries so that a change in the
# machine's load falls on both, and the figures are CPU time and
# instruction counts (callgrind, for 250 and 1,000 routes), not wall time.
#
#   bench/php_reader_ratio.sh <old checkout> [build dir] [rounds]
#
# The old checkout needs a configured build/ with NORVALE_BUILD_BENCH=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:?usage: bench/php_reader_ratio.sh <old checkout> [build dir] [rounds]}
build=${2:-build}
rounds=${3:-3}

nice -n 10 cmake --build "$base/build" --target bench_schema_inference -j "${JOBS:-2}" >/dev/null
nice -n 10 cmake --build "$build" --target bench_schema_inference -j "${JOBS:-2}" >/dev/null

old_bin="$base/build/bench/bench_schema_inference"
new_bin="$build/bench/bench_schema_inference"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# CPU time: the benchmark's own figures, median over the rounds.
for round in $(seq 1 "$rounds"); do
  for side in old new; do
    bin=$old_bin
    [ "$side" = new ] && bin=$new_bin
    "$bin" --benchmark_filter='BM_InferRequestSchemas' --benchmark_min_time=0.5 \
      --benchmark_format=json >"$work/$side-$round.json" 2>/dev/null
  done
done

# Instructions per route, counted by callgrind inside the inference call
# only (project generation and the benchmark's own work are not counted),
# one scan of 250 and of 1,000 routes. Hardware counters are often not
# available in a virtual machine; this count does not depend on the load.
if command -v valgrind >/dev/null; then
  for side in old new; do
    bin=$old_bin
    [ "$side" = new ] && bin=$new_bin
    for routes in 250 1000; do
      valgrind --tool=callgrind --collect-atstart=no \
        --toggle-collect='norvale::laravel::InferRequestSchemas*' \
        --callgrind-out-file="$work/cg-$side-$routes.out" \
        "$bin" --benchmark_filter="BM_InferRequestSchemas/$routes\$" --benchmark_min_time=0 \
        --benchmark_format=json >"$work/iters-$side-$routes.json" 2>/dev/null
    done
  done
fi

python3 - "$work" "$rounds" <<'EOF'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
def figures(side):
    per = {}
    for r in range(1, rounds + 1):
        for b in json.load(open(f"{work}/{side}-{r}.json"))["benchmarks"]:
            routes = int(b["name"].split("/")[1])
            unit = {"ms": 1e3, "us": 1, "ns": 1e-3, "s": 1e6}[b["time_unit"]]
            us = b["cpu_time"] * unit / routes
            per.setdefault(routes, []).append(us)
    return {k: (statistics.median(v), None) for k, v in per.items()}
def instructions(side, routes):
    try:
        total = None
        for line in open(f"{work}/cg-{side}-{routes}.out"):
            if line.startswith("summary:") or line.startswith("totals:"):
                total = int(line.split()[1])
        iters = json.load(open(f"{work}/iters-{side}-{routes}.json"))["benchmarks"][0]["iterations"]
        return total / (iters * routes) if total else None
    except (OSError, ValueError, IndexError, KeyError):
        return None
old, new = figures("old"), figures("new")
for side, fig in (("old", old), ("new", new)):
    for routes in fig:
        fig[routes] = (fig[routes][0], instructions(side, routes))
print(f"{'routes':>6} {'old us/route':>13} {'new us/route':>13} {'CPU ratio':>9}"
      f" {'old instr/route':>16} {'new instr/route':>16} {'instr ratio':>11}")
for routes in sorted(old):
    (ou, oi), (nu, ni) = old[routes], new[routes]
    instr = f"{oi:16.0f} {ni:16.0f} {ni / oi:11.2f}" if oi and ni else f"{'-':>16} {'-':>16} {'-':>11}"
    print(f"{routes:>6} {ou:13.1f} {nu:13.1f} {nu / ou:9.2f} {instr}")
EOF

# The tree of 300 form requests exists only in the new benchmark.
"$new_bin" --benchmark_filter='BM_InferRequestTree' --benchmark_min_time=0.5 \
  --benchmark_format=json 2>/dev/null |
  python3 -c 'import json,sys; b=json.load(sys.stdin)["benchmarks"][0]; print("tree of 300 form requests: %.1f %s CPU per scan" % (b["cpu_time"], b["time_unit"]))'
