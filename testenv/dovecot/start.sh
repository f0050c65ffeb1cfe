#!/bin/bash
# Starts a private Dovecot on loopback for the tests, in the (short, empty) folder given.
#   testenv/dovecot/start.sh DIR
# Makes a test CA and certificates, users, the config, starts Dovecot and the token endpoint,
# waits for greetings, creates a Cyrillic folder, and writes DIR/env (KEY=VALUE lines):
#   STARTTLS_PORT TLS_PORT PLAIN_PORT (on 127.0.0.2) INTROSPECT_PORT DOVECOT_PID INTROSPECT_PID
# Stop with testenv/dovecot/stop.sh DIR.
# Certificates in DIR: ca.pem (the test CA, made here unless DIR already holds ca.pem and ca-key.pem); server-cert.pem (localhost, 127.0.0.1, 127.0.0.2,
# from the CA); other-cert.pem/other-key.pem (other.test, from the CA); self-cert.pem/self-key.pem
# (self-signed, localhost).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: start.sh DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
chmod 755 "$dir"   # mail processes run as nobody and must enter it

make_certs() {
  cd "$dir"
  local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  # A CA put in DIR beforehand (ca.pem with ca-key.pem) signs the certificates instead of a new one.
  if [ ! -f ca.pem ] || [ ! -f ca-key.pem ]; then
    openssl req -x509 "${ec[@]}" -days 30 -subj "/CN=WrenPost Test CA" \
      -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign \
      -keyout ca-key.pem -out ca.pem 2>/dev/null
  fi
  leaf() {  # name subjectAltName
    openssl req "${ec[@]}" -subj "/CN=$1" -keyout "$1-key.pem" -out "$1.csr" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:false\nextendedKeyUsage=serverAuth\n' "$2" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 30 \
      -extfile "$1.ext" -out "$1-cert.pem" 2>/dev/null
  }
  leaf server "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2"
  leaf other "DNS:other.test"
  openssl req -x509 "${ec[@]}" -days 30 -subj /CN=localhost \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout self-key.pem -out self-cert.pem 2>/dev/null
  cd - >/dev/null
}

free_ports() {
  python3 -c '
import socket
socks = [socket.socket() for _ in range(3)]
for s, host in zip(socks, ("127.0.0.1", "127.0.0.1", "127.0.0.2")):
    s.bind((host, 0))
print(*[s.getsockname()[1] for s in socks])'
}

wait_greeting() {  # host port tenths-of-a-second
  local line
  for _ in $(seq "$3"); do
    if { exec 3<>"/dev/tcp/$1/$2"; } 2>/dev/null; then
      line=""
      read -r -t 2 line <&3 || true
      exec 3<&- 3>&-
      [[ $line == "* OK"* ]] && return 0
    fi
    sleep 0.1
  done
  return 1
}

# A step that fails once the token endpoint or Dovecot runs (or a signal) leaves no env file, so the
# caller could never stop them: stop them here, by the PIDs this script holds.
DOVECOT_PID=""
INTROSPECT_PID=""
stop_started() {
  local status=$? pid
  [ "$status" = 0 ] && return 0
  for pid in $DOVECOT_PID $INTROSPECT_PID; do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    alive=0
    for pid in $DOVECOT_PID $INTROSPECT_PID; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ $alive = 0 ] && break
    sleep 0.1
  done
  for pid in $DOVECOT_PID $INTROSPECT_PID; do kill -9 "$pid" 2>/dev/null || true; done
  exit "$status"
}
trap stop_started EXIT
trap 'exit 1' INT TERM HUP

make_certs
# Users; the third one's password holds the characters a quoted string must escape.
printf '%s\n' 'alice:{PLAIN}alice-pass' 'bob:{PLAIN}bob-pass' 'quote:{PLAIN}a"b\c' 'eve:{PLAIN}user=not-a-token' 'yuri:{PLAIN}ya29.not-a-token' > "$dir/users"
mkdir -p "$dir/mail"
chown nobody:nogroup "$dir/mail"

start_token_check() {  # sets INTROSPECT_PID and INTROSPECT_PORT
  rm -f "$dir/introspect.port"
  python3 "$here/fake_token_check.py" "$dir/introspect.port" > "$dir/introspect.log" 2>&1 &
  INTROSPECT_PID=$!
  for _ in $(seq 100); do
    if [ -s "$dir/introspect.port" ]; then
      INTROSPECT_PORT=$(cat "$dir/introspect.port")
      return 0
    fi
    kill -0 "$INTROSPECT_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "token check endpoint did not start; log:" >&2
  cat "$dir/introspect.log" >&2
  exit 1
}

start_token_check
for attempt in 1 2 3 4 5; do
  read -r STARTTLS_PORT TLS_PORT PLAIN_PORT < <(free_ports)
  for f in dovecot.conf oauth2.conf.ext; do
    sed -e "s|@DIR@|$dir|g" -e "s|@STARTTLS_PORT@|$STARTTLS_PORT|g" -e "s|@TLS_PORT@|$TLS_PORT|g" \
        -e "s|@PLAIN_PORT@|$PLAIN_PORT|g" -e "s|@INTROSPECT_PORT@|$INTROSPECT_PORT|g" \
        "$here/$f.in" > "$dir/$f"
  done
  /usr/sbin/dovecot -F -c "$dir/dovecot.conf" > "$dir/dovecot.stdout" 2>&1 &
  DOVECOT_PID=$!
  # A greeting alone could come from another test's server on a reused port: ours must be alive too.
  if wait_greeting 127.0.0.1 "$STARTTLS_PORT" 100 && wait_greeting 127.0.0.2 "$PLAIN_PORT" 50 &&
     kill -0 "$DOVECOT_PID" 2>/dev/null; then
    break
  fi
  kill "$DOVECOT_PID" 2>/dev/null || true
  wait "$DOVECOT_PID" 2>/dev/null || true
  DOVECOT_PID=""
  if [ "$attempt" = 5 ]; then
    echo "dovecot did not start; log:" >&2
    cat "$dir/dovecot.stdout" "$dir/dovecot.log" >&2 2>/dev/null || true
    exit 1
  fi
done

# A folder with a Cyrillic name ("Проекты"), which IMAP lists in modified UTF-7.
doveadm -c "$dir/dovecot.conf" mailbox create -u alice 'Проекты' >/dev/null

cat > "$dir/env" <<ENV
STARTTLS_PORT=$STARTTLS_PORT
TLS_PORT=$TLS_PORT
PLAIN_PORT=$PLAIN_PORT
INTROSPECT_PORT=$INTROSPECT_PORT
DOVECOT_PID=$DOVECOT_PID
INTROSPECT_PID=$INTROSPECT_PID
ENV
