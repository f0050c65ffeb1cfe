#!/usr/bin/python3
"""The real program driven through WebKitWebDriver under Xvfb: the embedded page, the bridge's
round trips, events, what the page is refused, the clipboard, start at login and notifications."""
import os
import subprocess
import time

from desktop_harness import (CPU_RENDERING, NO_COMPOSITING, DriverTest, child_processes, image_colours, main_with_binary,
                             process_environment, read_opened, screenshot_dir, wait_for)

FETCH = """
const done = arguments[arguments.length - 1];
fetch(arguments[0]).then(async r => done([r.status, r.headers.get('content-type'),
    r.headers.get('content-security-policy'), await r.text()]), e => done(['failed', String(e)]));
"""


class BridgeTest(DriverTest):
    env_options = {"watcher": True}

    @classmethod
    def program_started(cls):
        cls.tray = cls.env.watcher_event()
        cls.env.start_notification_server("body", "body-markup", "actions")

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

    def test_without_a_gpu_the_web_process_is_told_to_draw_on_the_cpu(self):
        if any(name.startswith("renderD") for name in (os.listdir("/dev/dri") if os.path.isdir("/dev/dri") else [])):
            self.skipTest("this machine has a GPU render node: the page is composited")
        program = self.driver.program_pid()
        self.assertIsNotNone(program)
        web = child_processes(program, "WebKitWebProcess")
        self.assertTrue(web, "the page's web process")
        for pid in web:
            for variable in (NO_COMPOSITING, CPU_RENDERING):
                self.assertEqual(process_environment(pid).get(variable), "1", f"{variable} set before WebKit started it")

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
              frame.contentWindow.webkit.messageHandlers.ipc.postMessage(call).then(JSON.parse),
              window.webkit.messageHandlers.ipc.postMessage(call).then(JSON.parse),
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
        # The page's own open_external (a letter's link, say) goes to the same handler.
        self.assertEqual(self.driver.invoke("open_external", {"url": "https://example.org/c"}), ["ok", None])
        wait_for(lambda: len(self.opened_addresses()) >= 3, what="the opener, a third time")
        self.assertEqual(self.opened_addresses()[2], "https://example.org/c")
        self.assertEqual(read_opened(self.opened + ".drawing"), ["unset,unset"] * 3,
                         "what the window starts draws as it would on its own")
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
            self.assertIn(f'Exec="{self.env.binary}" --minimized\n', f.read())
        self.assertEqual(self.driver.invoke("plugin:autostart|disable"), ["ok", None])
        self.assertEqual(self.driver.invoke("plugin:autostart|is_enabled"), ["ok", False])
        self.assertFalse(os.path.exists(entry))

    def test_notifications_are_fresh_each_time_with_the_body_escaped_for_markup(self):
        body = "От: Иван <ivan@example.org> & co"
        for _ in range(2):
            self.assertEqual(self.driver.invoke("notify", {"title": "Новое письмо <b>", "body": body}), ["ok", None])
        shown = [self.env.notification(30) for _ in range(2)]
        for note in shown:
            self.assertEqual(note["app"], "WrenPost")
            self.assertEqual(note["summary"], "Новое письмо <b>", "the title is never markup")
            self.assertEqual(note["body"], "От: Иван &lt;ivan@example.org&gt; &amp; co")
            self.assertEqual(note["replaces"], 0, "a new notification, not an update of the last")
            self.assertIn("image-data", note["hints"])
            self.assertIn("desktop-entry", note["hints"])


class NotificationServerTest(DriverTest):
    """What the notify call does without a server, with one that never answers, and with one that
    reads no markup; one program run, since the program asks a server's capabilities once."""

    def test_missing_stalled_and_plain_servers(self):
        kind, error, type_name = self.driver.invoke("notify", {"title": "Тема", "body": "текст"})
        self.assertEqual((kind, type_name), ("error", "string"))
        self.assertIn("нет сервера уведомлений", error)

        # A server that answers nothing holds up neither this call nor the commands after it (its
        # answer would take 25 s).
        stalled = self.env.start_notification_server("--silent")
        started = time.monotonic()
        self.assertEqual(self.driver.invoke("notify", {"title": "застрявшее", "body": "x"}), ["ok", None])
        self.assertEqual(self.driver.invoke("list_accounts"), ["ok", []])
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(self.env.notification(30)["event"], "held")
        self.env.processes.stop(stalled)

        self.env.start_notification_server("body")
        body = "<b>a</b> & b"
        self.assertEqual(self.driver.invoke("notify", {"title": "простое", "body": body}), ["ok", None])
        note = self.env.notification(30)
        while note["summary"] != "простое":  # the stalled call may still arrive here first
            note = self.env.notification(30)
        self.assertEqual(note["body"], body, "a server without markup gets the text as it is")


if __name__ == "__main__":
    main_with_binary()
