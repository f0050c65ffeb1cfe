#!/usr/bin/env bash
# make bench: the long tests, every benchmark program and the interface's benches, each run to the
# end even when another fails; their output goes to the screen and to BUILD/bench.log, and the run
# ends with one summary of every goal row (tools/bench-summary.sh), non-zero when a goal is over or
# a bench did not finish.
#   tools/run-benches.sh BUILD
set -uo pipefail
build=${1:?usage: run-benches.sh BUILD}
cd "$(dirname "$0")/.."
log=$build/bench.log
: > "$log"

run() {  # name command...
  local name=$1; shift
  echo "== $name" | tee -a "$log"
  "$@" 2>&1 | tee -a "$log"
  local status=${PIPESTATUS[0]}
  # A bench exits non-zero both when it could not run and when its own goal is over; the summary
  # tells the two apart by the goal rows it printed.
  [ "$status" = 0 ] || echo "bench-exit $name $status" >> "$log"
}

run long-tests ctest --test-dir "$build" --output-on-failure -L long -E '^long_crash_sweep$'
# The crash sweep on its own, so that its summary and goal row are printed.
run crash_sweep env CRASH_ROUNDS="${CRASH_SWEEP_ROUNDS:-30}" CRASH_SWEEP=1 \
  "$build/shell/tests/crash/shell_crash_suite" --gtest_brief=1
for b in "$build"/core/bench/*_bench "$build"/shell/bench/*_bench "$build"/shell/desktop/bench/*_bench; do
  [ -x "$b" ] || continue
  run "$b" "$b"
done
# The interface's benches, each on its own (each ends non-zero when one of its own goals is over).
if make --no-print-directory ui-build && (cd ui && npx vite build --mode e2e --logLevel warn); then
  for b in ui-bench chat-scroll-bench conversation-bench; do
    run "$b" bash -c "cd ui && exec node bench/$b.mjs"
  done
else
  echo "bench-exit interface-build 1" >> "$log"
fi
tools/bench-summary.sh "$log"
