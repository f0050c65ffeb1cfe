#!/usr/bin/env python3
"""A fake browser for sign-in tests: follows the authorization address to the fake provider and
calls the loopback redirect the way the mode says.

Usage: fake_browser.py --ca CA.pem --mode MODE --report FILE URL
Modes:
  right         the provider's redirect as it came
  wrong-state   the redirect with another state
  no-state      the redirect without a state
  error         "error=access_denied" instead of a code
  preconnect    first an empty connection that closes at once and an idle one kept open, then right
  other-path    first a request for /favicon.ico, then right
  nothing       calls no redirect at all
The report file gets one JSON line per redirect request: {"path", "status", "body"}.
"""
import argparse
import http.client
import json
import socket
import ssl
import sys
import urllib.parse


def get(url, context=None):
    parts = urllib.parse.urlsplit(url)
    if parts.scheme == "https":
        conn = http.client.HTTPSConnection(parts.hostname, parts.port, context=context, timeout=20)
    else:
        conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=20)
    target = parts.path or "/"
    if parts.query:
        target += "?" + parts.query
    conn.request("GET", target)
    response = conn.getresponse()
    body = response.read().decode("utf-8", "replace")
    location = response.getheader("Location")
    conn.close()
    return response.status, body, location


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ca", required=True)
    parser.add_argument("--mode", default="right")
    parser.add_argument("--report", required=True)
    parser.add_argument("url")
    args = parser.parse_args()

    context = ssl.create_default_context(cafile=args.ca)
    status, body, location = get(args.url, context)
    report = open(args.report, "a")
    if status != 302:
        report.write(json.dumps({"path": "authorize", "status": status, "body": body}) + "\n")
        return 1
    redirect = urllib.parse.urlsplit(location)
    query = dict(urllib.parse.parse_qsl(redirect.query, keep_blank_values=True))
    if args.mode == "nothing":
        return 0
    if args.mode == "wrong-state":
        query["state"] = "not-the-state"
    elif args.mode == "no-state":
        query.pop("state")
    elif args.mode == "error":
        query = {"error": "access_denied", "state": query["state"]}
    base = "%s://%s" % (redirect.scheme, redirect.netloc)

    idle = None
    if args.mode == "preconnect":
        socket.create_connection((redirect.hostname, redirect.port)).close()
        idle = socket.create_connection((redirect.hostname, redirect.port))
    if args.mode == "other-path":
        status, body, _ = get(base + "/favicon.ico")
        report.write(json.dumps({"path": "/favicon.ico", "status": status, "body": body}) + "\n")

    final = base + (redirect.path or "/") + "?" + urllib.parse.urlencode(query)
    status, body, _ = get(final)
    report.write(json.dumps({"path": redirect.path or "/", "status": status, "body": body}) + "\n")
    if idle:
        idle.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
