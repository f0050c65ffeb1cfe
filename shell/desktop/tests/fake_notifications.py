#!/usr/bin/python3
"""A notification server for tests: owns org.freedesktop.Notifications on the session bus and prints
one JSON line per event ("owned", then "notify" with the app name, summary, body, replaced id and
hint names of each call). The arguments are the capabilities it offers (default: body); with
--silent it answers no call at all, like a stalled server, and prints "held" for each."""
import json
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.freedesktop.Notifications">
 <method name="Notify">
  <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
  <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
  <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
 </method>
 <method name="CloseNotification"><arg type="u" direction="in"/></method>
 <method name="GetCapabilities"><arg type="as" direction="out"/></method>
 <method name="GetServerInformation">
  <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
 </method>
 <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
 <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""

SILENT = "--silent" in sys.argv
CAPS = [arg for arg in sys.argv[1:] if arg != "--silent"] or ["body"]
shown = 0
held = []  # the calls a silent server never answers


def say(**event):
    print(json.dumps(event, ensure_ascii=False), flush=True)


def on_call(conn, sender, path, iface, method, params, invocation):
    global shown
    if SILENT:
        held.append(invocation)
        say(event="held", method=method)
    elif method == "Notify":
        app, replaces, _icon, summary, body, _actions, hints = params.unpack()[:7]
        shown += 1
        say(event="notify", app=app, summary=summary, body=body, replaces=replaces, hints=sorted(hints))
        invocation.return_value(GLib.Variant("(u)", (shown,)))
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (CAPS,)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("test", "wrenpost", "1", "1.2")))
    else:
        invocation.return_value(None)


def on_bus(conn, name):
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object("/org/freedesktop/Notifications", info, on_call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                 on_bus, lambda conn, name: say(event="owned"), lambda conn, name: sys.exit(1))
GLib.MainLoop().run()
