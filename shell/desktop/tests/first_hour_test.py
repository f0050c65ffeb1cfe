#!/usr/bin/python3
"""A person's first hour with the real program, driven in its window through WebKitWebDriver under
Xvfb, against the test Dovecot (STARTTLS) and the SMTP test server: connect a mailbox through the
form, read, answer with an attachment, new mail through IDLE with a notification, search, the chat
menu, settings, the tray, a restart from the encrypted store. Screenshots of every step go to
$WRENPOST_SCREENSHOTS/first-hour and are looked at.

    first_hour_test.py <build>/shell/wrenpost-e2e"""
import os
import unittest
from datetime import datetime, timedelta, timezone
from email.message import EmailMessage
from email.utils import format_datetime, make_msgid

from desktop_harness import DesktopEnv, WebDriver, image_colours, main_with_binary, screenshot_dir, wait_for
from mail_servers import MailServers

BINARY = None
XPATH = "xpath"


def letter(sender, to, subject, body, when, reply_to=None):
    message = EmailMessage()
    message["From"], message["To"], message["Subject"] = sender, to, subject
    message["Date"] = format_datetime(when)
    message["Message-ID"] = make_msgid(domain="example.test")
    if reply_to:
        message["In-Reply-To"] = message["References"] = reply_to
    message.set_content(body)
    return message


def running(pid):
    """True while the process exists and is not a zombie waiting for its parent."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def dark_or_clear(colour, page=(20, 23, 27)):
    """A computed colour that, laid over the dark page, stays clearly dark (no channel above the middle)."""
    parts = [float(x) for x in colour[colour.index("(") + 1:-1].replace("/", ",").split(",")]
    alpha = parts[3] if len(parts) > 3 else 1.0
    return all(alpha * c + (1 - alpha) * p < 128 for c, p in zip(parts[:3], page))


class FirstHourTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.shots = os.path.join(screenshot_dir(), "first-hour")
        os.makedirs(cls.shots, exist_ok=True)
        cls.step = 0
        ca_dir = os.path.join(os.path.dirname(BINARY), "..", "test-ca")
        cls.servers = MailServers(ca_dir)
        try:
            cls.env = DesktopEnv(BINARY, window_manager=True, watcher=True)
            cls.env.start_notification_server()
        except BaseException:
            cls.servers.close()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.env.close()
        finally:
            cls.servers.close()

    def shot(self, driver, name):
        """A screenshot of the page, kept; a page still one or two colours after 20 s is a failure.
        Finite animations (a dialog closing) end and two frames are drawn first, so the picture shows
        the step just taken and not the one before it."""
        type(self).step += 1
        path = os.path.join(self.shots, f"{self.step:02d}-{name}.png")
        driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "Promise.all(document.getAnimations().filter(a => a.effect?.getTiming().iterations !== Infinity)"
            "  .map(a => a.finished.catch(() => {})))"
            "  .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));")
        wait_for(lambda: image_colours(driver.screenshot(path)) > 8, 20, 0.5, f"{name}: the page drawn")
        return path

    def test_first_hour(self):
        now = datetime.now(timezone.utc)
        plan = letter("Борис Иванов <bob@example.test>", "alice@example.test", "План на неделю",
                      "Алиса, привет! Посмотри план, пожалуйста.", now - timedelta(hours=3))
        self.servers.append("alice", "INBOX", plan.as_bytes())
        self.servers.append("alice", "INBOX", letter(
            "Борис Иванов <bob@example.test>", "alice@example.test", "Re: План на неделю",
            "И ещё: встреча в среду в 11.", now - timedelta(hours=2), plan["Message-ID"]).as_bytes())
        self.servers.append("alice", "INBOX", letter(
            "Карина Соколова <karina@example.test>", "alice@example.test", "Счёт за март",
            "Счёт во вложении будет позже.", now - timedelta(hours=1)).as_bytes(), r"(\Seen)")

        driver = WebDriver(self.env)
        tray = self.env.watcher_event()
        program = driver.program_pid()
        self.assertIsNotNone(program)
        driver.wait_element("#connect-email")
        self.shot(driver, "onboarding")
        driver.send_keys(driver.find("#connect-email"), "alice@example.test")
        driver.send_keys(driver.find("#connect-password"), "alice-pass")
        driver.click(driver.find("//button[contains(., 'Сервис и серверы IMAP/SMTP')]", XPATH))
        for side, port in (("IMAP", self.servers.imap_starttls_port), ("SMTP", self.servers.smtp_starttls_port)):
            host = driver.wait_element(f"input[aria-label='Сервер {side}']")
            driver.s("POST", f"/element/{host}/clear", {})
            driver.send_keys(host, "localhost")
            port_input = driver.find(f"input[aria-label='Порт {side}']")
            driver.s("POST", f"/element/{port_input}/clear", {})
            driver.send_keys(port_input, str(port))
            driver.execute("""const s = document.querySelector(`select[aria-label='Защита ${arguments[0]}']`);
                Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'starttls');
                s.dispatchEvent(new Event('change', {bubbles: true}));""", side)
            login = driver.find(f"input[aria-label='Логин {side}']")
            driver.send_keys(login, "alice")
        self.shot(driver, "connect-form")
        driver.execute("""window.__progress = [];
            window.__shell.listen('sync-progress', p => window.__progress.push(p));""")
        driver.click(driver.find(".connect-submit"))
        driver.wait_element("//*[contains(@class,'chat-row')][contains(., 'Борис Иванов')]", XPATH, timeout=60)
        self.shot(driver, "chats")
        # The first synchronisation reported its way: connecting, the inbox with its three letters, done.
        phases = [(p["phase"], p["done"], p["total"]) for p in driver.execute("return window.__progress")]
        self.assertEqual(phases[:3], [("connect", 0, 0), ("folder:INBOX", 0, 0), ("folder:INBOX", 3, 3)], phases)
        self.assertIn(("done", 0, 0), phases)

        # Open Boris's chat and answer with a file.
        driver.click(driver.find("//*[contains(@class,'chat-row')][contains(., 'Борис Иванов')]", XPATH))
        driver.wait_element("//*[contains(@class,'msg ')][contains(., 'встреча в среду')]", XPATH)
        self.shot(driver, "chat-open")
        attachment = os.path.join(self.env.home, "смета.txt")
        with open(attachment, "w") as f:
            f.write("Смета на апрель: 12 400 ₽\n")
        driver.send_keys(driver.find(".composer input[type=file]"), attachment)
        driver.wait_element("//*[contains(@class,'composer-attachments')][contains(., 'смета.txt')]", XPATH)
        composer = driver.find(".composer textarea")
        driver.send_keys(composer, "Посмотрела, смета во вложении.")
        self.shot(driver, "reply-typed")
        driver.click(driver.find(".send-btn"))
        driver.wait_element(
            "//*[contains(@class,'msg out')][contains(., 'смета во вложении')][contains(., 'смета.txt')]", XPATH)
        self.shot(driver, "reply-shown")

        # The reply reached Boris's mailbox through the SMTP server, as the thread's answer, file and all.
        def arrived():
            return [m for m in self.servers.messages("bob", "INBOX") if "смета во вложении" in
                    m.get_body(("plain",)).get_content()]
        found = wait_for(arrived, 30, 0.5, "the reply in Boris's inbox")
        self.assertEqual(len(found), 1)
        reply = found[0]
        self.assertEqual((reply["Subject"], reply["From"].addresses[0].addr_spec),
                         ("Re: План на неделю", "alice@example.test"))
        self.assertIn(plan["Message-ID"], reply["References"])
        files = [(a.get_filename(), a.get_payload(decode=True)) for a in reply.iter_attachments()]
        self.assertEqual(files, [("смета.txt", "Смета на апрель: 12 400 ₽\n".encode())])
        driver.wait_element("//*[contains(@class,'msg out')][contains(., 'смета во вложении')]"
                            "[not(contains(., 'отправляется'))]", XPATH)
        self.shot(driver, "reply-sent")

        # New mail while the window is minimised: IDLE brings it, a notification is shown.
        window = self.env.visible_windows()[0]
        self.env.run("xdotool", "windowminimize", "--sync", window)
        wait_for(lambda: not driver.execute("return document.hasFocus()"), 10, 0.1, "the page losing the focus")
        self.servers.deliver("bob", "bob-pass", ["alice@example.test"], letter(
            "Вера Морозова <vera@example.test>", "alice@example.test", "Билеты на концерт",
            "Купила билеты на концерт в субботу, ряд семь.", datetime.now(timezone.utc)).as_bytes())
        note = self.env.notification(60)
        self.assertEqual((note["summary"], note["app"]), ("Вера Морозова", "WrenPost"), note)
        self.assertIn("Купила билеты", note["body"])
        self.env.run("xdotool", "windowactivate", "--sync", window)
        vera = driver.wait_element("//*[contains(@class,'chat-row')][contains(., 'Вера Морозова')]", XPATH)
        self.shot(driver, "new-mail")

        # Search finds the new letter by a word of its body.
        search = driver.find("input[aria-label='Поиск по почте']")
        driver.send_keys(search, "концерт")
        hit = driver.wait_element("//*[contains(@class,'chats')]//*[contains(., 'ряд семь')]", XPATH)
        self.shot(driver, "search")
        driver.click(driver.find("button[aria-label='Очистить']"))

        # The chat menu: mark Vera's chat read, pin Karina's, archive Boris's.
        def menu(title, item):
            row = driver.wait_element(f"//*[contains(@class,'chat-row')][contains(., '{title}')]", XPATH)
            driver.context_click(row)
            driver.click(driver.wait_element(f"//*[@role='menuitem'][contains(., '{item}')]", XPATH))
        menu("Вера Морозова", "Отметить прочитанным")
        wait_for(lambda: not driver.find(
            "//*[contains(@class,'chat-row')][contains(., 'Вера Морозова')]//*[contains(@class,'unread')]", XPATH),
            10, 0.1, "Vera's unread mark gone")
        wait_for(lambda: not driver.find("nav.rail .badge"), 10, 0.1, "the rail's unread counts gone")
        menu("Карина Соколова", "Закрепить")
        wait_for(lambda: driver.execute(
            "return document.querySelector('.chat-row').textContent.includes('Карина Соколова')"), 10, 0.1,
            "Karina's chat pinned on top")
        menu("Борис Иванов", "В архив")
        wait_for(lambda: not driver.find("//*[contains(@class,'chat-row')][contains(., 'Борис Иванов')]", XPATH),
                 10, 0.1, "Boris's chat leaving the list")
        self.shot(driver, "menu-done")
        driver.click(driver.find("button[aria-label='Архив']"))
        driver.wait_element("//*[contains(@class,'chat-row')][contains(., 'Борис Иванов')]", XPATH)
        self.shot(driver, "archive")
        driver.click(driver.find("button[aria-label='Архив']"))

        # Settings: the dark theme and closing to the tray.
        driver.click(driver.find("button[aria-label='Настройки']"))
        driver.click(driver.wait_element("//button[normalize-space()='Тёмная']", XPATH))
        tray_switch = driver.find("button[role='switch'][aria-label='Сворачивать в трей']")
        if driver.s("GET", f"/element/{tray_switch}/attribute/aria-checked") != "true":
            driver.click(tray_switch)
        self.shot(driver, "settings")
        # The two columns fill the dialog; WebKit counted the old negative margin as overflow and gave
        # the dialog's body a pair of scroll bars of its own.
        overflow = driver.execute("const b = document.querySelector('.modal-body');"
                                  " return [b.scrollWidth - b.clientWidth, b.scrollHeight - b.clientHeight]")
        self.assertEqual(overflow, [0, 0])
        driver.click(driver.find("//button[contains(., 'Сохранить')]", XPATH))
        wait_for(lambda: driver.execute("return document.documentElement.getAttribute('data-theme')") == "dark",
                 10, 0.1, "the dark theme")
        self.shot(driver, "dark")
        # No control keeps a light native look: the search box, its field and the rail's buttons.
        backgrounds = driver.execute("""
            return [...document.querySelectorAll('.search-box, .search-box input, .rail .rail-item, .rail .icon-btn')]
              .map(el => [el.className, getComputedStyle(el).backgroundColor]);""")
        self.assertGreaterEqual(len(backgrounds), 5, backgrounds)
        for control, colour in backgrounds:
            self.assertTrue(dark_or_clear(colour), f"{control}: {colour}")

        # Closing hides the window to the tray; a second start shows it again and ends.
        self.env.run("wmctrl", "-c", "WrenPost")
        self.env.wait_visible(False)
        self.assertTrue(running(program), "the program keeps running in the tray")
        second = self.env.start_app()
        self.assertEqual(second.wait(30), 0)
        self.env.wait_visible(True)
        self.shot(driver, "shown-again")

        # "Выйти" in the tray menu ends the program.
        layout = self.env.gdbus("--dest", tray["name"], "--object-path", "/MenuBar",
                                "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]")
        before = layout.split("'label': <'Выйти'>")[0]
        item = before[before.rindex("(") + 1:].split(",")[0]
        self.env.gdbus("--dest", tray["name"], "--object-path", "/MenuBar",
                       "--method", "com.canonical.dbusmenu.Event", "--", item, "clicked", "<0>", "0")
        wait_for(lambda: not running(program), 30, 0.1, "the program to end")
        driver.quit()

        # Restart: everything is read back from the encrypted store, its key from the keyring.
        data = os.path.join(self.env.env["XDG_DATA_HOME"], "WrenPost")
        with open(os.path.join(data, "wrenpost.db"), "rb") as f:
            self.assertNotEqual(f.read(16), b"SQLite format 3\0", "the database is encrypted")
        self.assertFalse(os.path.exists(os.path.join(data, "secrets.bin")), "no key file beside a keyring")
        driver = WebDriver(self.env)
        driver.wait_element("//*[contains(@class,'chat-row')][contains(., 'Вера Морозова')]", XPATH)
        self.assertEqual(driver.execute("return document.documentElement.getAttribute('data-theme')"), "dark")
        self.assertTrue(driver.execute(
            "return document.querySelector('.chat-row').textContent.includes('Карина Соколова')"), "still pinned")
        self.assertIsNone(driver.find("#connect-email"))
        self.shot(driver, "restarted")
        driver.click(driver.find("button[aria-label='Архив']"))
        driver.click(driver.wait_element("//*[contains(@class,'chat-row')][contains(., 'Борис Иванов')]", XPATH))
        driver.wait_element("//*[contains(@class,'msg out')][contains(., 'смета во вложении')][contains(., 'смета.txt')]",
                            XPATH)
        self.shot(driver, "restarted-chat")
        driver.quit()


class PlainTextThreadTest(unittest.TestCase):
    """A long plain-text thread with replies from both sides, each quoting the whole history and
    signed: every bubble shows only what its sender wrote, and «Показать скрытое» brings the quote
    and the signature back. Screenshots in $WRENPOST_SCREENSHOTS/first-hour/plain-thread-*.png."""

    SIGNATURES = {"dmitry": "--\nДмитрий Волков\nТел: +7 (916) 123-45-67",
                  "alice": "--\nАлиса\nОтправлено с моего iPhone"}
    SAID = ["Привет! Ключи от квартиры у тебя?", "Да, у меня. Когда заберёшь?", "Вечером, часов в восемь.",
            "Меня не будет дома, оставлю у консьержа.", "Хорошо, спрошу у консьержа.", "Он до девяти работает.",
            "Успею. Спасибо!", "Не за что. Напиши, как заберёшь.", "Забрал, всё в порядке.",
            "Отлично, до встречи в пятницу."]

    def thread(self, start):
        letters, history, parent, references = [], "", None, []
        for n, said in enumerate(self.SAID):
            who = "dmitry" if n % 2 == 0 else "alice"
            sender = ("Дмитрий Волков <dmitry@example.test>" if who == "dmitry" else "Алиса <alice@example.test>")
            body = said + "\n\n" + self.SIGNATURES[who]
            when = start + timedelta(minutes=7 * n)
            if history:
                header = f"В {when - timedelta(minutes=7):%d.%m.%Y} в {when - timedelta(minutes=7):%H:%M}"
                body += f"\n\n{header}, {previous_sender} написал:\n" + "\n".join(
                    ">" + (" " if not line.startswith(">") else "") + line for line in history.split("\n"))
            message = letter(sender, "alice@example.test" if who == "dmitry" else "dmitry@example.test",
                             "Ключи" if n == 0 else "Re: Ключи", body, when)
            if parent:
                message["In-Reply-To"] = parent
                message["References"] = " ".join(references)
            letters.append((message, said))
            parent = message["Message-ID"]
            references.append(parent)
            history, previous_sender = body, sender
        return letters

    def test_each_reply_shows_only_what_its_sender_wrote(self):
        ca_dir = os.path.join(os.path.dirname(BINARY), "..", "test-ca")
        servers = MailServers(ca_dir)
        env = None
        try:
            letters = self.thread(datetime.now(timezone.utc) - timedelta(hours=3))
            for message, _ in letters:
                servers.append("alice", "INBOX", message.as_bytes(), r"(\Seen)")
            env = DesktopEnv(BINARY, window_manager=True)
            driver = WebDriver(env)
            server = lambda port: {"host": "localhost", "port": port, "security": "starttls", "username": "alice"}
            cfg = {"displayName": "Почта", "email": "alice@example.test", "fromName": "Алиса", "provider": "custom",
                   "imap": server(servers.imap_starttls_port), "smtp": server(servers.smtp_starttls_port)}
            self.assertEqual(driver.invoke("add_account", {"cfg": cfg, "password": "alice-pass"})[0], "ok")
            self.assertEqual(driver.invoke("sync_all", {"limit": 200})[0], "ok")

            chats = driver.invoke("list_chats", {"limit": 50, "offset": 0, "includeArchived": False})[1]
            chat = next(c for c in chats if "Ключи" in str(c) or "Дмитрий" in str(c))
            messages = driver.invoke("list_messages", {"chatId": chat["id"], "limit": 50})[1]
            self.assertEqual([m["text"] for m in messages], [said for _, said in letters])
            for m in messages:
                self.assertNotIn("&gt;", m["html"])
                self.assertNotIn("Тел", m["html"] + m["text"])
                self.assertIn("--", m["hidden"]["signature"])
            self.assertIsNone(messages[0]["hidden"]["quote"])
            for m in messages[1:]:
                self.assertIn("написал:", m["hidden"]["quote"])
            driver.quit()

            driver = WebDriver(env)
            row = driver.wait_element("//*[contains(@class,'chat-row')][contains(., 'Дмитрий Волков')]", XPATH, 60)
            driver.click(row)
            wait_for(lambda: driver.execute("return document.querySelectorAll('.hidden-toggle').length") >= 3,
                     30, 0.2, "the hidden parts of the replies in view")
            shots = os.path.join(screenshot_dir(), "first-hour")
            os.makedirs(shots, exist_ok=True)
            folded = os.path.join(shots, "plain-thread-folded.png")
            wait_for(lambda: image_colours(driver.screenshot(folded)) > 8, 20, 0.5, "the page drawn")
            # The page's own text (the letters' frames aside) names no quoted line until asked.
            self.assertNotIn("написал:", driver.execute("return document.body.innerText"))
            driver.click(driver.find(f"//*[contains(@class,'msg ')][contains(., '{letters[-1][1]}')]"
                                     "//*[contains(@class,'hidden-toggle')]", XPATH))
            shown = driver.wait_element("//*[contains(@class,'hidden-body')][contains(., 'написал:')]", XPATH)
            self.assertIn("> ", driver.text(shown))
            self.assertIn("Алиса", driver.execute(
                "return [...document.querySelectorAll('.hidden-body')].map(e => e.textContent).join(' ')"))
            driver.execute("document.querySelector('.hidden-body').scrollIntoView({block: 'center'})")
            revealed = os.path.join(shots, "plain-thread-revealed.png")
            wait_for(lambda: image_colours(driver.screenshot(revealed)) > 8, 20, 0.5, "the page drawn")
            driver.quit()
        finally:
            if env:
                env.close()
            servers.close()


class TestCaTest(unittest.TestCase):
    def test_only_the_test_program_carries_the_test_ca(self):
        with open(os.path.join(os.path.dirname(BINARY), "..", "test-ca", "ca.pem")) as f:
            body = "".join(f.read().split("-----")[2].split()).encode()
        for name, expected in (("wrenpost-e2e", True), ("wrenpost", False)):
            with self.subTest(program=name), open(os.path.join(os.path.dirname(BINARY), name), "rb") as f:
                self.assertEqual(body[:64] in f.read(), expected)


class WithoutKeyringTest(unittest.TestCase):
    """No password store on the bus: the database key and the mail password go to secrets.bin (only the
    owner may read it), and the next start opens the same store with it."""

    def test_key_file_carries_the_store_across_a_restart(self):
        ca_dir = os.path.join(os.path.dirname(BINARY), "..", "test-ca")
        servers = MailServers(ca_dir)
        env = None
        try:
            servers.append("alice", "INBOX", letter("Борис Иванов <bob@example.test>", "alice@example.test",
                                                    "Ключи", "Где лежат ключи от офиса?",
                                                    datetime.now(timezone.utc)).as_bytes())
            env = DesktopEnv(BINARY, keyring=False)
            driver = WebDriver(env)
            server = lambda port: {"host": "localhost", "port": port, "security": "starttls", "username": "alice"}
            cfg = {"displayName": "Почта", "email": "alice@example.test", "fromName": "Алиса", "provider": "custom",
                   "imap": server(servers.imap_starttls_port), "smtp": server(servers.smtp_starttls_port)}
            self.assertEqual(driver.invoke("add_account", {"cfg": cfg, "password": "alice-pass"})[0], "ok")
            self.assertEqual(driver.invoke("sync_all", {"limit": 200})[0], "ok")
            driver.quit()
            data = os.path.join(env.env["XDG_DATA_HOME"], "WrenPost")
            key_file = os.path.join(data, "secrets.bin")
            self.assertEqual(os.stat(key_file).st_mode & 0o777, 0o600)
            driver = WebDriver(env)
            driver.wait_element("//*[contains(@class,'chat-row')][contains(., 'Борис Иванов')]", XPATH)
            shots = os.path.join(screenshot_dir(), "first-hour")
            os.makedirs(shots, exist_ok=True)
            path = os.path.join(shots, "no-keyring-restarted.png")
            wait_for(lambda: image_colours(driver.screenshot(path)) > 8, 20, 0.5, "the page drawn")
            driver.quit()
        finally:
            if env:
                env.close()
            servers.close()


def run(binary):
    global BINARY
    BINARY = binary
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main_with_binary(run)
