#!/usr/bin/env bash
# The summary of a make bench log: every line "goal <bench> <row> <value> <op> <target>" as one
# table row, met or OVER, and every bench that ended non-zero without an over goal of its own
# (it could not run). Exits 1 when any goal is over or any bench failed.
#   tools/bench-summary.sh BUILD/bench.log
set -euo pipefail
log=${1:?usage: bench-summary.sh LOG}
awk '
  function over(v, op, t) { return op == ">=" ? v < t : v > t }
  $1 == "== " { next }
  $1 == "goal" && NF >= 6 {
    bench = $2; row = ""
    for (i = 3; i <= NF - 3; i++) row = row (row == "" ? "" : " ") $i
    v = $(NF - 2) + 0; op = $(NF - 1); t = $NF + 0
    bad = over(v, op, t)
    lines[++n] = sprintf("%-22s %-48s %10.4g %s %-8.4g %s", bench, row, v, op, t, bad ? "OVER" : "met")
    if (bad) { overs++; over_in[bench] = 1 }
    seen[bench] = 1
    next
  }
  $1 == "bench-exit" { exits[++m] = $2 " (exit " $3 ")"; exit_name[m] = $2; next }
  END {
    print ""
    print "== goals of this run"
    for (i = 1; i <= n; i++) print lines[i]
    failed = 0
    for (i = 1; i <= m; i++) {
      # A bench that printed an over goal has said why it ended non-zero.
      name = exit_name[i]; sub(".*/", "", name)
      if (!(name in over_in)) { print "did not finish: " exits[i]; failed++ }
    }
    printf "%d goals, %d over, %d benches that did not finish\n", n, overs + 0, failed
    exit (overs > 0 || failed > 0) ? 1 : 0
  }' "$log"
