#!/usr/bin/env python3
"""Token check for the test Dovecot's XOAUTH2: an access token "tok-NAME" is active for the
login NAME; any other token is inactive.  Usage: fake_token_check.py PORT"""
import json
import sys
from http.server import BaseHTTPRequestHandler, HTTPServer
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
    HTTPServer(("127.0.0.1", int(sys.argv[1])), Introspection).serve_forever()
