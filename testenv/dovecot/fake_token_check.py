#!/usr/bin/env python3
"""Token check for the test Dovecot's XOAUTH2: an access token "tok-NAME" is active for the
login NAME; any other token is inactive.  Usage: fake_token_check.py PORT_FILE
It listens on a loopback port of its own choosing (no window in which another process can take a
port picked in advance) and writes that port to PORT_FILE once it accepts connections."""
import json
import sys
import os
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs

PREFIX = "tok-"


def answer_for(token):
    if token.startswith(PREFIX):
        return {"active": True, "username": token[len(PREFIX):]}
    return {"active": False}


class Introspection(BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        form = parse_qs(self.rfile.read(length).decode())
        body = json.dumps(answer_for(form.get("token", [""])[0])).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


if __name__ == "__main__":
    # One thread per connection: a client that stalls on one connection never delays the next check.
    server = ThreadingHTTPServer(("127.0.0.1", 0), Introspection)
    port_file = sys.argv[1]
    with open(port_file + ".tmp", "w") as f:
        f.write(f"{server.server_address[1]}\n")
    os.replace(port_file + ".tmp", port_file)
    server.serve_forever()
