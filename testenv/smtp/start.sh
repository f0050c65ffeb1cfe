#!/bin/bash
# Starts the test SMTP server (smtp_server.py) on loopback.
#   testenv/smtp/start.sh DIR [DOVECOT_DIR]
# With DOVECOT_DIR (a folder made by testenv/dovecot/start.sh) the server uses that folder's test
# CA, server certificate and users, and delivers every accepted message into that Dovecot through
# dovecot-lda. Without it, it makes its own CA and certificate (localhost, 127.0.0.1) and users
# alice/alice-pass and bob/bob-pass. Writes DIR/env (KEY=VALUE lines):
#   TLS_PORT STARTTLS_PORT PLAIN_PORT CRAM_PORT SMTP_PID
# and DIR/ca.pem. Captured mail lands in DIR/out, AUTH attempts in DIR/auth.log.
# Stop with testenv/smtp/stop.sh DIR (or kill SMTP_PID).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:?usage: start.sh DIR [DOVECOT_DIR]}
dovecot=${2:-}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

lda=()
if [ -n "$dovecot" ]; then
  cp "$dovecot/ca.pem" "$dir/ca.pem"
  cert=$dovecot/server-cert.pem key=$dovecot/server-key.pem users=$dovecot/users
  lda=(--lda "/usr/lib/dovecot/dovecot-lda -c $dovecot/dovecot.conf")
else
  (
    cd "$dir"
    ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
    openssl req -x509 "${ec[@]}" -days 30 -subj "/CN=WrenPost SMTP Test CA" \
      -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign \
      -keyout ca-key.pem -out ca.pem 2>/dev/null
    openssl req "${ec[@]}" -subj "/CN=localhost" -keyout server-key.pem -out server.csr 2>/dev/null
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:false\nextendedKeyUsage=serverAuth\n' > server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 30 \
      -extfile server.ext -out server-cert.pem 2>/dev/null
  )
  printf '%s\n' 'alice:{PLAIN}alice-pass' 'bob:{PLAIN}bob-pass' > "$dir/users"
  cert=$dir/server-cert.pem key=$dir/server-key.pem users=$dir/users
fi

rm -f "$dir/ports.json"
/usr/bin/python3 "$here/smtp_server.py" --dir "$dir" --cert "$cert" --key "$key" --users "$users" \
  "${lda[@]}" > "$dir/smtp.log" 2>&1 < /dev/null &
SMTP_PID=$!
for _ in $(seq 100); do
  [ -f "$dir/ports.json" ] && break
  if ! kill -0 "$SMTP_PID" 2>/dev/null; then break; fi
  sleep 0.05
done
if [ ! -f "$dir/ports.json" ]; then
  echo "the SMTP test server did not start; log:" >&2
  cat "$dir/smtp.log" >&2
  kill "$SMTP_PID" 2>/dev/null || true
  exit 1
fi
/usr/bin/python3 - "$dir/ports.json" "$SMTP_PID" > "$dir/env" <<'PY'
import json, sys
p = json.load(open(sys.argv[1]))
print(f"TLS_PORT={p['tls']}\nSTARTTLS_PORT={p['starttls']}\nPLAIN_PORT={p['plain']}\nCRAM_PORT={p['cram']}\nSMTP_PID={sys.argv[2]}")
PY
