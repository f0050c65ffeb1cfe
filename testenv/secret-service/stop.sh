#!/bin/bash
# Stops what testenv/secret-service/start.sh DIR started, by the PIDs it wrote, and waits for them.
set -uo pipefail
dir=${1:?usage: stop.sh DIR}
[ -f "$dir/env" ] || exit 0
# shellcheck disable=SC1091
. "$dir/env"
kill "$KEYRING_PID" "$HOLDER_PID" 2>/dev/null
for _ in $(seq 50); do
  kill -0 "$SESSION_PID" 2>/dev/null || kill -0 "$KEYRING_PID" 2>/dev/null || exit 0
  sleep 0.1
done
kill -9 "$KEYRING_PID" "$SESSION_PID" 2>/dev/null
exit 0
