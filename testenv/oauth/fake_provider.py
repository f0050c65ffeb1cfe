#!/usr/bin/env python3
"""A fake OAuth provider for the tests: HTTPS on 127.0.0.1 with a CA made at start.

Serves the Google and Yandex authorization and token endpoints, the Gmail profile and the Yandex
login info. Token request bodies are kept in memory and shown at GET /log, so tests can check the
fields and their order. Special refresh tokens and codes make the token endpoint fail in set ways.

Usage: fake_provider.py --dir DIR --ready-file FILE [--user alice@example.test]
The ready file is written (atomically) as {"port": N, "ca": "DIR/ca.pem"} once the server listens.
"""
import argparse
import base64
import hashlib
import json
import os
import re
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CLIENT_ID = "test-client-id"
CLIENT_SECRET = "test-client-secret-Zq9"


def make_certificates(folder):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(folder, "server.ext")
    run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2",
        "-subj", "/CN=WrenPost Test CA", "-keyout", ca_key, "-out", ca)
    run("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj", "/CN=localhost",
        "-keyout", key, "-out", csr)
    with open(ext, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
        "-extfile", ext, "-out", cert)
    return ca, cert, key


class State:
    def __init__(self, user):
        self.lock = threading.Lock()
        self.user = user
        self.codes = {}          # code -> {"challenge", "redirect_uri"}
        self.token_requests = []  # [{"path", "fields": [[name, value], ...]}]
        self.yandex_info = {"default_email": user, "email": user}
        self.counter = 0
        self.grant_refresh = True  # POST /control/grant {"refresh": false}: codes bring no refresh token


def b64url_sha256(text):
    return base64.urlsafe_b64encode(hashlib.sha256(text.encode()).digest()).decode().rstrip("=")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    state = None

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json", headers=()):
        data = body.encode() if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def reply_json(self, status, value):
        self.reply(status, json.dumps(value))

    # --- authorization ---------------------------------------------------------------------
    def authorize(self, query, pkce_expected):
        q = dict(urllib.parse.parse_qsl(query, keep_blank_values=True))
        problems = []
        if q.get("client_id") != CLIENT_ID:
            problems.append("client_id")
        if q.get("response_type") != "code":
            problems.append("response_type")
        if not q.get("redirect_uri", "").startswith("http://127.0.0.1:"):
            problems.append("redirect_uri")
        if not q.get("state") or not q.get("scope"):
            problems.append("state/scope")
        if pkce_expected and (q.get("code_challenge_method") != "S256" or len(q.get("code_challenge", "")) != 43):
            problems.append("pkce")
        if not pkce_expected and "code_challenge" in q:
            problems.append("unexpected pkce")
        if problems:
            return self.reply(400, "bad authorization request: " + ",".join(problems), "text/plain")
        with self.state.lock:
            self.state.counter += 1
            code = "4/0A code+%d" % self.state.counter  # needs encoding on every hop
            self.state.codes[code] = {"challenge": q.get("code_challenge"), "redirect_uri": q["redirect_uri"]}
        sep = "&" if "?" in q["redirect_uri"] else "?"
        location = q["redirect_uri"] + sep + urllib.parse.urlencode({"code": code, "state": q["state"]})
        self.reply(302, "", "text/plain", [("Location", location)])

    # --- token endpoint -------------------------------------------------------------------
    def token(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode()
        fields = urllib.parse.parse_qsl(body, keep_blank_values=True)
        with self.state.lock:
            self.state.token_requests.append({"path": self.path, "fields": fields,
                                              "content_type": self.headers.get("Content-Type")})
        f = dict(fields)
        if f.get("client_id") != CLIENT_ID or f.get("client_secret") != CLIENT_SECRET:
            return self.reply_json(401, {"error": "invalid_client"})
        access = "tok-" + self.state.user
        if f.get("grant_type") == "authorization_code":
            with self.state.lock:
                issued = self.state.codes.pop(f.get("code"), None)
            if issued is None or issued["redirect_uri"] != f.get("redirect_uri"):
                return self.reply_json(400, {"error": "invalid_grant", "error_description": "Bad code."})
            if issued["challenge"] and b64url_sha256(f.get("code_verifier", "")) != issued["challenge"]:
                return self.reply_json(400, {"error": "invalid_grant", "error_description": "PKCE failed."})
            grant = {"access_token": access, "refresh_token": "rt-rotate-1",
                     "expires_in": 3599, "token_type": "Bearer", "scope": "mail"}
            with self.state.lock:
                if not self.state.grant_refresh:
                    del grant["refresh_token"]
            return self.reply_json(200, grant)
        if f.get("grant_type") != "refresh_token":
            return self.reply_json(400, {"error": "unsupported_grant_type"})
        rt = f.get("refresh_token", "")
        if rt.startswith("rt-rotate-"):
            n = int(rt.rsplit("-", 1)[1]) + 1
            return self.reply_json(200, {"access_token": "%s-%d" % (access, n), "refresh_token": "rt-rotate-%d" % n,
                                         "expires_in": 3600, "token_type": "Bearer"})
        if rt == "rt-keep":
            return self.reply_json(200, {"access_token": access, "expires_in": 3600})
        if rt == "rt-minimal":
            return self.reply_json(200, {"access_token": access})
        if rt == "rt-slow":
            time.sleep(3)
            return self.reply_json(200, {"access_token": access})
        if rt == "rt-200-no-access":
            return self.reply_json(200, {"token_type": "Bearer", "expires_in": 10})
        if rt == "rt-400":
            return self.reply_json(400, {"error": "invalid_grant", "error_description": "Token has been expired or revoked."})
        if rt == "rt-400-error-only":
            return self.reply_json(400, {"error": "invalid_grant"})
        if rt == "rt-400-number":
            return self.reply(400, '{"error":"invalid_grant","error_description":5}')
        if rt == "rt-echo-json":
            # A provider that repeats the request in its refusal, raw and decoded.
            return self.reply_json(400, {"error": "invalid_request", "error_description":
                                         "Bad request %s (client_secret=%s, refresh_token=%s)" % (body, f["client_secret"], rt)})
        if rt.startswith("1//0g-echo"):
            # A provider that repeats the request with its escapes in lower case.
            lowered = re.sub("%[0-9A-F]{2}", lambda m: m.group(0).lower(), body)
            return self.reply_json(400, {"error": "invalid_request", "error_description": "Bad request " + lowered})
        if rt == "rt-echo-text":
            return self.reply(500, "Internal error for " + body, "text/plain; charset=utf-8")
        if rt == "rt-500":
            return self.reply(500, "<html>" + "ж" * 994 + "</html>", "text/html; charset=utf-8")
        return self.reply_json(400, {"error": "invalid_grant", "error_description": "Unknown refresh token."})

    # --- profile endpoints ----------------------------------------------------------------
    def bearer(self, scheme):
        value = self.headers.get("Authorization", "")
        prefix = scheme + " tok-" + self.state.user
        return value == prefix or value.startswith(prefix + "-")

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/o/oauth2/v2/auth":
            return self.authorize(url.query, True)
        if url.path == "/authorize":
            return self.authorize(url.query, False)
        if url.path == "/gmail/v1/users/me/profile":
            if not self.bearer("Bearer"):
                return self.reply_json(401, {"error": {"code": 401, "message": "Invalid Credentials"}})
            return self.reply_json(200, {"emailAddress": self.state.user, "messagesTotal": 3})
        if url.path == "/info":
            if url.query != "format=json" or not self.bearer("OAuth"):
                return self.reply(401, "unauthorized", "text/plain")
            with self.state.lock:
                return self.reply_json(200, self.state.yandex_info)
        if url.path == "/log":
            with self.state.lock:
                return self.reply_json(200, self.state.token_requests)
        self.reply(404, "not found", "text/plain")

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        if path == "/token":
            return self.token()
        if path == "/control/yandex-info":
            length = int(self.headers.get("Content-Length") or 0)
            with self.state.lock:
                self.state.yandex_info = json.loads(self.rfile.read(length))
            return self.reply_json(200, {})
        if path == "/control/grant":
            length = int(self.headers.get("Content-Length") or 0)
            with self.state.lock:
                self.state.grant_refresh = bool(json.loads(self.rfile.read(length)).get("refresh", True))
            return self.reply_json(200, {})
        self.reply(404, "not found", "text/plain")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--ready-file", required=True)
    parser.add_argument("--user", default="alice@example.test")
    args = parser.parse_args()

    ca, cert, key = make_certificates(args.dir)
    Handler.state = State(args.user)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)

    tmp = args.ready_file + ".tmp"
    with open(tmp, "w") as f:
        json.dump({"port": server.server_address[1], "ca": ca}, f)
    os.rename(tmp, args.ready_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
