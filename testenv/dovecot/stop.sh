#!/bin/bash
# Stops what start.sh started in DIR (by the PIDs it wrote) and removes DIR.
#   testenv/dovecot/stop.sh DIR
set -u
dir=${1:?usage: stop.sh DIR}
[ -f "$dir/env" ] || { rm -rf "$dir"; exit 0; }
pids=$(sed -n 's/^\(DOVECOT_PID\|INTROSPECT_PID\)=//p' "$dir/env")
for pid in $pids; do kill "$pid" 2>/dev/null; done
for _ in $(seq 50); do
  alive=0
  for pid in $pids; do kill -0 "$pid" 2>/dev/null && alive=1; done
  [ $alive = 0 ] && break
  sleep 0.1
done
for pid in $pids; do kill -9 "$pid" 2>/dev/null; done
rm -rf "$dir"
