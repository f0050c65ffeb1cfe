#!/bin/bash
# Stops the test SMTP server started by testenv/smtp/start.sh DIR.
set -euo pipefail
dir=${1:?usage: stop.sh DIR}
pid=$(sed -n 's/^SMTP_PID=//p' "$dir/env")
[ -n "$pid" ] || exit 0
kill "$pid" 2>/dev/null || true
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || exit 0; sleep 0.05; done
kill -9 "$pid" 2>/dev/null || true
