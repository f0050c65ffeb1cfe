#!/usr/bin/python3
"""The program killed (SIGKILL) in the middle of the first synchronisation of a generated mailbox
(10,000 messages unless a count is given); the next start finishes it with the synchronisation the
window itself runs on a start, and the store then holds each message of the server exactly once.

    interrupted_sync_test.py <build>/shell/wrenpost-e2e [count]"""
import os
import signal
import sys
import time
import unittest

from desktop_harness import DesktopEnv, WebDriver, image_colours, screenshot_dir, wait_for
from mail_servers import MailServers

BINARY = None
COUNT = 10_000

# Every message the store holds, as (Message-ID, chat) pairs, read through the program's own commands.
STORED_IDS = """
const done = arguments[arguments.length - 1];
(async () => {
  const call = async (cmd, args) => window.__shell.invoke(cmd, args);
  const chats = await call('list_chats', {accountId: null, includeArchived: true, limit: 1000000, offset: 0});
  const ids = [];
  for (const chat of chats) {
    const messages = await call('list_messages', {chatId: chat.id, limit: 1000000, before: null});
    for (const m of messages) ids.push(m.messageIdHeader);
  }
  return ids;
})().then(done, e => done(['failed', String(e)]));
"""


class InterruptedSyncTest(unittest.TestCase):
    def setUp(self):
        self.servers = MailServers(os.path.join(os.path.dirname(BINARY), "..", "test-ca"))
        self.env = None

    def tearDown(self):
        try:
            if self.env:
                self.env.close()
        finally:
            self.servers.close()

    def test_killed_first_sync_is_finished_by_the_next_start(self):
        self.servers.fill_generated("alice", COUNT)
        on_server = [m["Message-ID"] for m in self.servers.headers("alice", "INBOX")]
        self.assertEqual(len(set(on_server)), COUNT)
        self.env = DesktopEnv(BINARY)
        driver = WebDriver(self.env)
        driver.s("POST", "/timeouts", {"script": 1_800_000})
        server = lambda port: {"host": "localhost", "port": port, "security": "starttls", "username": "alice"}
        cfg = {"displayName": "Почта", "email": "alice@example.org", "fromName": "Алиса Петрова",
               "provider": "custom", "imap": server(self.servers.imap_starttls_port),
               "smtp": server(self.servers.smtp_starttls_port)}
        kind, account = driver.invoke("add_account", {"cfg": cfg, "password": "alice-pass"})
        self.assertEqual(kind, "ok", account)
        # The first synchronisation of the whole inbox, as a first sync with a limit this large runs it.
        driver.execute("""window.__done = 0;
            window.__shell.listen('sync-progress', p => { window.__done = Math.max(window.__done, p.done); });
            window.__shell.invoke('sync_account', {id: arguments[0], limit: arguments[1]});""", account, COUNT)
        wait_for(lambda: driver.execute("return window.__done") >= COUNT * 3 // 10, 600, 0.2, "a third synced")
        program = driver.program_pid()
        os.kill(program, signal.SIGKILL)
        self.env.processes.stop(driver.driver)

        # The next start: the window's own synchronisation runs as it always does on a start.
        driver = WebDriver(self.env)
        driver.s("POST", "/timeouts", {"script": 1_800_000})
        started = time.monotonic()
        counted = 0
        def complete():
            nonlocal counted
            kind, stats = driver.invoke("storage_stats")
            counted = stats["messages"] if kind == "ok" else counted
            return counted >= COUNT
        try:
            wait_for(complete, 300 + COUNT // 10, 2, "the store to hold every message")
        finally:
            print(f"after the restart: {counted} messages stored in {time.monotonic() - started:.0f} s",
                  file=sys.stderr)
        time.sleep(5)  # anything still arriving would be a second copy
        stored = driver.execute_async(STORED_IDS, timeout=600)
        self.assertEqual(len(stored), COUNT, "each message exactly once")
        self.assertEqual(sorted(stored), sorted(on_server), "the server's messages, none lost")
        path = os.path.join(screenshot_dir(), "first-hour", "interrupted-sync-finished.png")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        wait_for(lambda: image_colours(driver.screenshot(path)) > 8, 20, 0.5, "the page drawn")
        driver.quit()


if __name__ == "__main__":
    if len(sys.argv) < 2 or not os.access(sys.argv[1], os.X_OK):
        sys.exit("usage: interrupted_sync_test.py /path/to/wrenpost-e2e [count]")
    BINARY = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and sys.argv[1].isdigit():
        COUNT = int(sys.argv.pop(1))
    unittest.main(verbosity=2)
