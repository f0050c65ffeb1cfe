#!/usr/bin/python3
"""Test SMTP server on loopback (Debian's python3-aiosmtpd).

Listens on four ports of 127.0.0.1, each on a free port the system picks:
  tls       implicit TLS; AUTH PLAIN LOGIN XOAUTH2
  starttls  STARTTLS required; AUTH is advertised and accepted only after it
  plain     no STARTTLS at all; AUTH PLAIN LOGIN XOAUTH2 in clear
  cram      plain, offering AUTH CRAM-MD5 only (no client of ours can log in there)
and writes DIR/ports.json ({"tls": n, ...}) once all of them listen.

Users come from a Dovecot passwd-file ("alice:{PLAIN}alice-pass"); a login is the user name or
name@any.domain. The XOAUTH2 token of login L is "tok-L". A bad password gets 535; a bad token
gets a 334 JSON challenge, then 535 after the client's empty answer. MAIL needs a login (530).
Scripted faults: MAIL FROM local part "tempfail*" -> 451; RCPT local part "reject*" -> 550.

Each accepted message goes to DIR/out/NNNNNN.eml (raw bytes as received, after the dot
transparency is undone) and NNNNNN.json (envelope, login, port, mechanism). Every AUTH attempt is
appended to DIR/auth.log as one JSON line (port, mechanism, login, tls, ok), so tests can prove
that no AUTH went out in clear. With --lda "cmd args", every recipient whose local part is a user
gets the message through dovecot-lda before the 250, so it is in that INBOX right away.
"""
import argparse
import asyncio
import base64
import json
import logging
import os
import ssl
import subprocess
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

OUT_LOCK = asyncio.Lock()


def read_users(path):
    users = {}
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if not line or line.startswith("#") or ":" not in line:
                    continue
                name, rest = line.split(":", 1)
                password = rest.split(":", 1)[0]
                if password.startswith("{PLAIN}"):
                    password = password[len("{PLAIN}"):]
                users[name.lower()] = password
    return users


def local_part(address):
    return address.split("@", 1)[0].lower()


class Server:
    def __init__(self, args):
        self.dir = args.dir
        self.out = os.path.join(args.dir, "out")
        os.makedirs(self.out, exist_ok=True)
        self.users_file = args.users
        self.lda = args.lda.split() if args.lda else None
        self.seq = len([f for f in os.listdir(self.out) if f.endswith(".eml")])

    def users(self):
        return read_users(self.users_file)

    def log_auth(self, port, mechanism, login, tls, ok):
        entry = {"port": port, "mechanism": mechanism, "login": login, "tls": tls, "ok": ok}
        with open(os.path.join(self.dir, "auth.log"), "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def password_ok(self, login, password):
        known = self.users().get(local_part(login))
        return known is not None and known == password

    def token_ok(self, login, token):
        return local_part(login) in self.users() and token == "tok-" + login


class Handler:
    def __init__(self, server, port_name):
        self.server = server
        self.port_name = port_name

    def is_tls(self, smtp):
        return self.port_name == "tls" or smtp._tls_protocol is not None

    def authenticator(self, smtp, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        login = auth_data.login.decode("utf-8", "replace")
        password = auth_data.password.decode("utf-8", "replace")
        ok = self.server.password_ok(login, password)
        self.server.log_auth(self.port_name, mechanism, login, self.is_tls(smtp), ok)
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    async def auth_XOAUTH2(self, smtp, args):
        if len(args) == 2:
            blob = args[1]
            try:
                raw = base64.b64decode(blob, validate=True)
            except Exception:
                await smtp.push("501 5.5.2 Can't decode base64")
                return AuthResult(success=False, handled=True)
        else:
            raw = await smtp.challenge_auth("")
            if not isinstance(raw, bytes):
                return AuthResult(success=False, handled=True)
        text = raw.decode("utf-8", "replace")
        fields = dict(p.split("=", 1) for p in text.split("\x01") if "=" in p)
        login = fields.get("user", "")
        bearer = fields.get("auth", "")
        token = bearer[len("Bearer "):] if bearer.startswith("Bearer ") else ""
        ok = self.server.token_ok(login, token)
        self.server.log_auth(self.port_name, "XOAUTH2", login, self.is_tls(smtp), ok)
        if ok:
            return AuthResult(success=True, auth_data=LoginPassword(login.encode(), b""))
        # The providers' shape: a JSON error challenge, the client answers empty, then 535.
        await smtp.challenge_auth(json.dumps({"status": "401", "schemes": "bearer", "scope": "mail"}))
        return AuthResult(success=False, handled=False)

    async def handle_MAIL(self, smtp, session, envelope, address, options):
        if local_part(address).startswith("tempfail"):
            return "451 4.3.0 Temporary failure, try again later"
        envelope.mail_from = address
        envelope.mail_options.extend(options)
        return "250 OK"

    async def handle_RCPT(self, smtp, session, envelope, address, options):
        if local_part(address).startswith("reject"):
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, smtp, session, envelope):
        server = self.server
        async with OUT_LOCK:
            server.seq += 1
            name = "%06d" % server.seq
            eml = os.path.join(server.out, name + ".eml")
            with open(eml + ".tmp", "wb") as f:
                f.write(envelope.original_content)
            os.rename(eml + ".tmp", eml)
            login = session.login_data.decode("utf-8", "replace") if isinstance(session.login_data, bytes) else session.login_data
            meta = {
                "id": name,
                "from": envelope.mail_from,
                "rcpts": envelope.rcpt_tos,
                "user": login,
                "port": self.port_name,
                "tls": self.is_tls(smtp),
                "size": len(envelope.original_content),
            }
            with open(os.path.join(server.out, name + ".json.tmp"), "w", encoding="utf-8") as f:
                json.dump(meta, f)
            os.rename(os.path.join(server.out, name + ".json.tmp"), os.path.join(server.out, name + ".json"))
            if server.lda:
                users = server.users()
                for rcpt in envelope.rcpt_tos:
                    user = local_part(rcpt)
                    if user in users:
                        with open(eml, "rb") as f:
                            proc = await asyncio.create_subprocess_exec(
                                *server.lda, "-d", user, "-f", envelope.mail_from or "MAILER-DAEMON", stdin=f)
                            await proc.wait()
        return "250 OK: queued as " + name


class CramHandler(Handler):
    async def auth_CRAM__MD5(self, smtp, args):
        answer = await smtp.challenge_auth("<1.1@smtp.test.local>")
        self.server.log_auth(self.port_name, "CRAM-MD5", "", False, False)
        return AuthResult(success=False, handled=False) if isinstance(answer, bytes) else AuthResult(success=False, handled=True)


def make_factory(server, port_name, tls_context):
    def factory():
        if port_name == "cram":
            handler = CramHandler(server, port_name)
            exclude = ["PLAIN", "LOGIN", "XOAUTH2"]
        else:
            handler = Handler(server, port_name)
            exclude = []
        return SMTP(
            handler,
            hostname="smtp.test.local",
            data_size_limit=26214400,
            enable_SMTPUTF8=True,
            tls_context=tls_context if port_name == "starttls" else None,
            require_starttls=port_name == "starttls",
            auth_required=True,
            auth_require_tls=port_name == "starttls",
            auth_exclude_mechanism=exclude,
            authenticator=handler.authenticator,
            timeout=60,
        )
    return factory


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--users", required=True)
    parser.add_argument("--lda", default="")
    args = parser.parse_args()
    logging.basicConfig(level=logging.DEBUG if os.environ.get("SMTP_DEBUG") else logging.ERROR)

    tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls.minimum_version = ssl.TLSVersion.TLSv1_2
    tls.load_cert_chain(args.cert, args.key)

    server = Server(args)
    loop = asyncio.get_running_loop()
    ports = {}
    listeners = []
    for name in ("tls", "starttls", "plain", "cram"):
        listener = await loop.create_server(
            make_factory(server, name, tls), host="127.0.0.1", port=0,
            ssl=tls if name == "tls" else None)
        listeners.append(listener)
        ports[name] = listener.sockets[0].getsockname()[1]
    ready = os.path.join(args.dir, "ports.json")
    with open(ready + ".tmp", "w") as f:
        json.dump(ports, f)
    os.rename(ready + ".tmp", ready)
    await asyncio.Event().wait()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
