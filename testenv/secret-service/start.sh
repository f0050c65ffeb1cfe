#!/bin/bash
# Starts a private Secret Service for the tests: a D-Bus session (dbus-run-session) with
# gnome-keyring-daemon, its login keyring created and unlocked, all state kept in the folder given.
#   testenv/secret-service/start.sh DIR
# When ready it writes DIR/env (KEY=VALUE lines):
#   DBUS_SESSION_BUS_ADDRESS SESSION_PID HOLDER_PID KEYRING_PID
# Stop with testenv/secret-service/stop.sh DIR. Exits non-zero when the service cannot start.
set -euo pipefail
dir=${1:?usage: start.sh DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
for tool in dbus-run-session gnome-keyring-daemon gdbus; do
  command -v "$tool" >/dev/null || { echo "start.sh: $tool is not installed" >&2; exit 2; }
done
mkdir -p "$dir/home" "$dir/run"
chmod 700 "$dir/run"
export HOME="$dir/home" XDG_DATA_HOME="$dir/home/data" XDG_CONFIG_HOME="$dir/home/config" \
  XDG_RUNTIME_DIR="$dir/run"
unset DBUS_SESSION_BUS_ADDRESS

# Runs inside the session: start the keyring, note who is who, then hold the session open
# (the session ends, and dbus-run-session stops its bus, when this shell's sleep is killed).
inner='
  set -eu
  printf %s wrenpost-test | gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null
  owner=""
  for _ in $(seq 50); do
    owner=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets 2>/dev/null) && break
    sleep 0.1
  done
  pid=$(printf %s "$owner" | sed -n "s/.*uint32 \([0-9]*\).*/\1/p")
  [ -n "$pid" ] || exit 3
  printf "DBUS_SESSION_BUS_ADDRESS=%s\nHOLDER_PID=%s\nKEYRING_PID=%s\n" \
    "$DBUS_SESSION_BUS_ADDRESS" "$$" "$pid" > "$0/env.part"
  exec sleep infinity
'
dbus-run-session -- sh -c "$inner" "$dir" > "$dir/session.log" 2>&1 &
session=$!
for _ in $(seq 100); do
  if [ -s "$dir/env.part" ]; then
    { cat "$dir/env.part"; echo "SESSION_PID=$session"; } > "$dir/env.tmp"
    mv "$dir/env.tmp" "$dir/env"
    exit 0
  fi
  kill -0 "$session" 2>/dev/null || { cat "$dir/session.log" >&2; exit 1; }
  sleep 0.1
done
echo "start.sh: the Secret Service did not come up" >&2
kill "$session" 2>/dev/null || true
exit 1
