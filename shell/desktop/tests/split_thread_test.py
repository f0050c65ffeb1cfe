#!/usr/bin/python3
"""A long conversation whose letters are split between the inbox and the sent folder, scrolled up in
the real window to its start: every letter of the thread is in the feed by then, the user's own
replies included, although older history comes from the server and lands between the letters
already shown; and the chat's letter count, in the feed's head and in the info panel, says so.

    split_thread_test.py <build>/shell/wrenpost-e2e"""
import os
import re
import unittest
from datetime import datetime, timedelta, timezone
from email.message import EmailMessage
from email.utils import format_datetime

from desktop_harness import DesktopEnv, WebDriver, image_colours, main_with_binary, screenshot_dir, wait_for
from mail_servers import MailServers

BINARY = None
LETTERS = 600  # even ones from Boris in the inbox, odd ones the user's replies in Sent
# The inbox's newest 200 and the sent folder's newest 30 (all a first sync takes outside the inbox):
# the replies older than those then come from the server below the view's newest 200 letters, which
# the reloads after each synchronisation never reach.
FIRST_SYNC = 200

# What the feed holds: the number of every letter ("Письмо N") drawn, and whether the start is reached.
FEED = """
const texts = [...document.querySelectorAll('.conv-body .msg')].map(m => m.textContent);
return [texts.map(t => (t.match(/Письмо (\\d+)\\./) || [])[1]).filter(Boolean).map(Number),
        !!document.querySelector('.conv-body') && document.querySelector('.conv-body').textContent.includes('Начало переписки')];
"""

# The letter count of the open chat as the feed's head and the info panel show it (null while the
# panel is closed).
COUNTS = """
const head = document.querySelector('.conv-body .history-note');
const row = [...document.querySelectorAll('.info-row')].find(r => r.querySelector('.info-row-label').textContent === 'Писем');
return [head ? head.textContent.split(' · ')[0] : null, row ? row.querySelector('.info-row-value').textContent : null];
"""


def thread_letter(n, start):
    own = n % 2 == 1
    message = EmailMessage()
    boris, alice = "Борис Иванов <bob@example.test>", "Алиса Петрова <alice@example.test>"
    message["From"], message["To"] = (alice, boris) if own else (boris, alice)
    message["Subject"] = "Re: Поставки" if n else "Поставки"
    message["Date"] = format_datetime(start + timedelta(hours=n))
    message["Message-ID"] = f"<thread-{n}@example.test>"
    if n:
        message["In-Reply-To"] = message["References"] = f"<thread-{n - 1}@example.test>"
    message.set_content(f"Письмо {n}. Про поставки на склад.")
    return message


class SplitThreadTest(unittest.TestCase):
    def setUp(self):
        self.servers = MailServers(os.path.join(os.path.dirname(BINARY), "..", "test-ca"))
        self.env = None

    def tearDown(self):
        try:
            if self.env:
                self.env.close()
        finally:
            self.servers.close()

    def test_scrolling_to_the_start_reaches_every_letter(self):
        start = datetime.now(timezone.utc) - timedelta(hours=LETTERS + 1)
        imap = self.servers.imap("alice")
        try:
            for n in range(LETTERS):
                folder, flags = ("Sent", r"(\Seen)") if n % 2 else ("INBOX", r"(\Seen)")
                typ, data = imap.append(folder, flags, None, thread_letter(n, start).as_bytes())
                self.assertEqual(typ, "OK", data)
        finally:
            imap.logout()

        self.env = DesktopEnv(BINARY)
        driver = WebDriver(self.env)
        driver.s("POST", "/timeouts", {"script": 600_000})
        server = lambda port: {"host": "localhost", "port": port, "security": "starttls", "username": "alice"}
        cfg = {"displayName": "Почта", "email": "alice@example.test", "fromName": "Алиса Петрова",
               "provider": "custom", "imap": server(self.servers.imap_starttls_port),
               "smtp": server(self.servers.smtp_starttls_port)}
        kind, account = driver.invoke("add_account", {"cfg": cfg, "password": "alice-pass"})
        self.assertEqual(kind, "ok", account)
        self.assertEqual(driver.invoke("sync_account", {"id": account, "limit": FIRST_SYNC})[0], "ok")
        # The poll's synchronisation reloads the chat list when it ends: it runs once soon after the
        # start here, and the scrolling waits for it (below), so that afterwards only what the
        # history loads do can bring the chat's count up to date.
        kind, settings = driver.invoke("get_settings")
        self.assertEqual(kind, "ok", settings)
        self.assertEqual(driver.invoke("save_settings", {"settings": {**settings, "pollIntervalSecs": 3600}})[0], "ok")
        synced = driver.invoke("list_accounts")[1][0]["lastSyncAt"]
        driver.s("POST", "/refresh", {})  # returns once the page has loaded again
        row = driver.wait_element("//*[contains(@class,'chat-row')][contains(., 'Борис Иванов')]", "xpath", 60)
        driver.click(row)
        driver.wait_element(f"//*[contains(@class,'msg')][contains(., 'Письмо {LETTERS - 1}.')]", "xpath")
        shown, _ = driver.execute(FEED)
        self.assertLess(len(shown), LETTERS, "the first sync leaves history on the server")
        wait_for(lambda: driver.invoke("list_accounts")[1][0]["lastSyncAt"] != synced
                 and not driver.find(".status-pill"), 120, 0.2, "the poll's first synchronisation")

        # Up to the top again and again: each time the reader is there, an older page is asked for.
        # A feed already at the very top is moved by a pixel instead: setting the same position
        # again is no scroll at all, and no older page would ever be asked for.
        def at_start():
            driver.execute("const b = document.querySelector('.conv-body'); b.scrollTop = b.scrollTop > 0 ? 0 : 1;")
            return driver.execute(FEED)[1]
        wait_for(at_start, 600, 1.0, "«Начало переписки»")
        numbers, _ = wait_for(lambda: (lambda f: f if len(f[0]) >= LETTERS else None)(driver.execute(FEED)),
                              30, 0.5, "every letter drawn")
        self.assertEqual(numbers, list(range(LETTERS)), "every letter once, oldest first")
        if driver.execute(COUNTS)[1] is None:
            driver.click(driver.find("button[aria-label='Информация о чате']"))
        expected = [f"{LETTERS} писем", str(LETTERS)]
        try:
            wait_for(lambda: driver.execute(COUNTS) == expected, 20, 0.5)
        except AssertionError:
            pass
        self.assertEqual(driver.execute(COUNTS), expected, "the count shown once every letter is in view")
        shots = os.path.join(screenshot_dir(), "first-hour")
        os.makedirs(shots, exist_ok=True)
        path = os.path.join(shots, "split-thread-start.png")
        wait_for(lambda: image_colours(driver.screenshot(path)) > 8, 20, 0.5, "the page drawn")
        driver.quit()


def run(binary):
    global BINARY
    BINARY = binary
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main_with_binary(run)
