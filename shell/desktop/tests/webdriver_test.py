#!/usr/bin/python3
"""The real program driven through WebKitWebDriver under Xvfb: the embedded page, the bridge's
round trips, events, what the page is refused, the clipboard and start at login."""
import os
import stat
import subprocess
import time
import unittest

from desktop_harness import DesktopEnv, WebDriver, image_colours, main_with_binary, screenshot_dir, wait_for

BINARY = None

FETCH = """
const done = arguments[arguments.length - 1];
fetch(arguments[0]).then(async r => done([r.status, r.headers.get('content-type'),
    r.headers.get('content-security-policy'), await r.text()]), e => done(['failed', String(e)]));
"""


class BridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.env = DesktopEnv(BINARY, watcher=True)
        cls.opened = os.path.join(cls.env.home, "opened.txt")
        cls._install_fake_opener()
        try:
            cls.driver = WebDriver(cls.env)
            cls.tray = cls.env.watcher_event()
        except BaseException:
            cls.env.close()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.driver.quit()
        finally:
            cls.env.close()

    @classmethod
    def _install_fake_opener(cls):
        """A desktop handler for web and mail addresses that writes what it gets to a file."""
        script = os.path.join(cls.env.home, "opener.sh")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> {cls.opened}\n')
        os.chmod(script, stat.S_IRWXU)
        apps = os.path.join(cls.env.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "fake-opener.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Opener\n"
                    f"Exec={script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                    "x-scheme-handler/mailto;x-scheme-handler/file;\n")
        os.makedirs(cls.env.env["XDG_CONFIG_HOME"], exist_ok=True)
        with open(os.path.join(cls.env.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n" + "".join(
                f"x-scheme-handler/{s}=fake-opener.desktop\n" for s in ("http", "https", "mailto", "file")))

    def opened_addresses(self):
        if not os.path.exists(self.opened):
            return []
        with open(self.opened) as f:
            return f.read().split()

    def click_tray_menu(self, label):
        layout = self.env.gdbus("--dest", self.tray["name"], "--object-path", "/MenuBar",
                                "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]")
        # "(uint32 2, (0, {...}, [<(2, {'label': <'Открыть WrenPost'>}, [])>, ...]))": ids come before labels.
        before = layout.split(f"'label': <'{label}'>")[0]
        item = before[before.rindex("(") + 1:].split(",")[0]
        self.env.gdbus("--dest", self.tray["name"], "--object-path", "/MenuBar",
                       "--method", "com.canonical.dbusmenu.Event", "--", item, "clicked", "<0>", "0")

    def test_page_comes_from_the_embedded_table_with_its_policy(self):
        self.assertEqual(self.driver.url(), "wrenpost://localhost/index.html")
        self.assertEqual(self.driver.execute("return document.title"), "WrenPost")
        page = self.driver.execute_async(FETCH, "/index.html")
        self.assertEqual(page[0], 200)
        self.assertTrue(page[1].startswith("text/html"), page[1])
        policy = page[2]
        self.assertIn("script-src 'self' 'sha256-", policy)
        self.assertIn("object-src 'none'", policy)
        for absent in ("ipc:", "asset:"):
            self.assertNotIn(absent, policy)
        for unknown in ("/", "/no/such/file.js", "/settings"):
            with self.subTest(path=unknown):
                answer = self.driver.execute_async(FETCH, unknown)
                self.assertEqual(answer[0], 200)
                self.assertEqual(answer[3], page[3], "an unknown path gives the page")
        script = self.driver.execute("return document.querySelector('script[src]').getAttribute('src')")
        answer = self.driver.execute_async(FETCH, script)
        self.assertTrue(answer[1].startswith("text/javascript"), answer[1])
        self.assertIsNone(answer[2], "only pages carry the policy")

        shot = self.driver.screenshot(os.path.join(screenshot_dir(), "desktop-page.png"))
        self.assertGreater(image_colours(shot), 8, "the page is drawn, not blank")

    def test_invoke_answers_values_and_rejects_with_plain_strings(self):
        self.assertEqual(self.driver.invoke("list_accounts"), ["ok", []])
        providers = self.driver.invoke("list_providers")
        self.assertEqual(providers[0], "ok")
        self.assertEqual(providers[1][-1]["id"], "custom")
        cases = [
            ("no_such_command", {}),
            ("List_accounts", {}),
            ("sync_older", {"id": "five", "limit": 10}),  # an asynchronous command: answered from its task
            ("detect_provider", {}),
        ]
        for name, args in cases:
            with self.subTest(command=name):
                kind, error, type_name = self.driver.invoke(name, args)
                self.assertEqual((kind, type_name), ("error", "string"))
                self.assertTrue(error)

    def test_calls_in_flight_are_answered_each_to_its_own_promise(self):
        answers = self.driver.execute_async("""
            const done = arguments[arguments.length - 1];
            const calls = [];
            for (let i = 0; i < 20; i++)
              calls.push(window.__shell.invoke(i % 2 ? 'detect_provider' : 'sync_older',
                                               i % 2 ? {email: 'a@gmail.com'} : {id: 'x', limit: 1})
                  .then(v => ['ok', v.id], e => ['error', typeof e]));
            Promise.all(calls).then(done);""")
        for i, answer in enumerate(answers):
            self.assertEqual(answer, ["ok", "gmail"] if i % 2 else ["error", "string"], i)

    def test_only_the_built_ins_the_page_uses_are_served(self):
        self.assertEqual(self.driver.invoke("plugin:autostart|is_enabled"), ["ok", False])
        for name in ("plugin:window|show", "plugin:clipboard-manager|read_text", "plugin:opener|open_url",
                     "plugin:event|emit", "plugin:shell|execute", "plugin:dialog|save", "plugin:Event|listen"):
            with self.subTest(name=name):
                kind, error, type_name = self.driver.invoke(name, {"url": "https://example.org"})
                self.assertEqual((kind, type_name), ("error", "string"))
                self.assertIn(name, error)

    def test_the_bridge_object_cannot_be_replaced_and_serves_no_one_else(self):
        state = self.driver.execute("""
            try { window.__shell = null; } catch (e) {}
            try { window.__shell.invoke = null; } catch (e) {}
            return [Object.isFrozen(window.__shell), typeof window.__shell.invoke];""")
        self.assertEqual(state, [True, "function"])
        refused = self.driver.execute_async("""
            const done = arguments[arguments.length - 1];
            const frame = document.createElement('iframe');
            document.body.appendChild(frame);
            const call = {cmd: 'list_accounts', args: {}};
            Promise.all([
              frame.contentWindow.webkit.messageHandlers.ipc.postMessage(call),
              window.webkit.messageHandlers.ipc.postMessage(call),
              frame.contentWindow.__shell === undefined,
            ]).then(done, e => done(['threw', String(e)]));""")
        self.assertEqual(refused[0]["ok"], False, "a call from a frame is refused")
        self.assertEqual(refused[1]["ok"], False, "a call that bypasses the page's bridge is refused")
        self.assertTrue(refused[2], "frames get no bridge")

    def test_events_reach_listeners_until_they_unsubscribe(self):
        self.driver.execute_async("""
            const done = arguments[arguments.length - 1];
            window.__got = [];
            window.__shell.listen('tray-sync', p => window.__got.push(p))
              .then(unlisten => { window.__unlisten = unlisten; done(); });""")
        self.click_tray_menu("Синхронизировать")
        wait_for(lambda: self.driver.execute("return window.__got.length") == 1, what="tray-sync")
        self.assertEqual(self.driver.execute("return window.__got"), [None])

        # While the window is hidden, events still arrive.
        self.env.gdbus("--dest", self.tray["name"], "--object-path", "/StatusNotifierItem",
                       "--method", "org.kde.StatusNotifierItem.Activate", "0", "0")
        self.env.wait_visible(False)
        self.click_tray_menu("Синхронизировать")
        wait_for(lambda: self.driver.execute("return window.__got.length") == 2, what="tray-sync while hidden")
        self.env.gdbus("--dest", self.tray["name"], "--object-path", "/StatusNotifierItem",
                       "--method", "org.kde.StatusNotifierItem.Activate", "0", "0")
        self.env.wait_visible(True)

        self.driver.execute_async("const done = arguments[arguments.length - 1]; window.__unlisten().then(done);")
        self.driver.execute_async("const done = arguments[arguments.length - 1]; window.__unlisten().then(done);")
        self.click_tray_menu("Синхронизировать")
        time.sleep(0.5)
        self.assertEqual(self.driver.execute("return window.__got.length"), 2, "no event after unsubscribing")

    def test_navigation_off_our_pages_and_new_windows_are_refused(self):
        for target in ("https://example.org/", "file:///etc/passwd", "data:text/html,<p>x</p>"):
            with self.subTest(target=target):
                self.driver.execute("location.href = arguments[0]", target)
                time.sleep(0.5)
                self.assertEqual(self.driver.url(), "wrenpost://localhost/index.html")
        # Links that ask for a new window (how a link in a letter arrives): web and mail addresses go
        # to the desktop's handler with the scheme lower-cased, anything else nowhere.
        links = ["HTTPS://example.org/a?b=1", "mailto:ivan@example.org", "file:///etc/passwd",
                 "wrenpost://localhost/index.html"]
        for i, href in enumerate(links):
            self.driver.execute("""
                const a = document.createElement('a');
                a.id = 'link' + arguments[1]; a.href = arguments[0]; a.target = '_blank'; a.textContent = 'ссылка';
                a.style = 'position:fixed;top:0;left:0;z-index:99999;font-size:40px;background:#fff';
                document.body.appendChild(a);""", href, i)
            element = self.driver.s("POST", "/element", {"using": "css selector", "value": f"#link{i}"})
            self.driver.s("POST", f"/element/{list(element.values())[0]}/click", {})
            self.driver.execute("document.getElementById(arguments[0]).remove()", f"link{i}")
        wait_for(lambda: len(self.opened_addresses()) >= 2, what="the opener")
        time.sleep(0.5)
        self.assertEqual(self.opened_addresses(), ["https://example.org/a?b=1", "mailto:ivan@example.org"])
        self.assertEqual(len(self.driver.s("GET", "/window/handles")), 1, "no second window")
        self.assertEqual(self.driver.url(), "wrenpost://localhost/index.html")

    def test_clipboard_takes_the_text(self):
        text = "Привет, мир — «почта»"
        self.assertEqual(self.driver.invoke("plugin:clipboard-manager|write_text", {"text": text}), ["ok", None])
        pasted = self.env.run("xclip", "-o", "-selection", "clipboard").stdout
        self.assertEqual(pasted, text)
        kind, _, type_name = self.driver.invoke("plugin:clipboard-manager|write_text", {"text": 5})
        self.assertEqual((kind, type_name), ("error", "string"))

    def test_clipboard_takes_a_whole_letter_source(self):
        # The raw-message viewer copies a letter's whole stored source, line ends and all, by this call.
        text = "Subject: отчёт\r\n\r\n" + "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo=\r\n" * 80_000 + "КОНЕЦ\r\n"
        self.assertGreater(len(text), 3_000_000)
        self.assertEqual(self.driver.invoke("plugin:clipboard-manager|write_text", {"text": text}), ["ok", None])
        pasted = subprocess.run(("xclip", "-o", "-selection", "clipboard"), env=self.env.env, capture_output=True,
                                check=True, timeout=30).stdout.decode("utf-8")
        self.assertEqual(len(pasted), len(text))
        self.assertTrue(pasted == text, "the pasted source differs from the copied one")

    def test_start_at_login_writes_and_removes_the_autostart_entry(self):
        entry = os.path.join(self.env.env["XDG_CONFIG_HOME"], "autostart", "org.wrenpost.WrenPost.desktop")
        self.assertEqual(self.driver.invoke("plugin:autostart|enable"), ["ok", None])
        self.assertEqual(self.driver.invoke("plugin:autostart|is_enabled"), ["ok", True])
        with open(entry) as f:
            self.assertIn(f'Exec="{BINARY}" --minimized\n', f.read())
        self.assertEqual(self.driver.invoke("plugin:autostart|disable"), ["ok", None])
        self.assertEqual(self.driver.invoke("plugin:autostart|is_enabled"), ["ok", False])
        self.assertFalse(os.path.exists(entry))


def run(binary):
    global BINARY
    BINARY = binary
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main_with_binary(run)
