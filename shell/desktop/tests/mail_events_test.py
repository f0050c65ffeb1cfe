#!/usr/bin/python3
"""The real program with the test mail servers of testenv/: a letter's attachment saved through the
save dialog answered with xdotool (and the dialog cancelled), one IDLE watcher per stored account at
start, new mail reaching the page as "mail-arrived", and the start-up regrouping's "chats-rebuilt"
reaching the page although it is emitted before the page listens."""
import base64
import fcntl
import os
import subprocess
import threading
import time

from desktop_harness import DriverTest, WebDriver, main_with_binary, screenshot_dir, wait_for
from mail_servers import MailServers

PEERS = None

# Test users of testenv/dovecot; yuri's password looks like an OAuth token but is a password.
PASSWORDS = {"alice": "alice-pass", "bob": "bob-pass", "yuri": "ya29.not-a-token"}
# Every byte value, so a text-mode slip or a wrong decoding shows.
ATTACHMENT = bytes(range(256)) * 40 + "конец".encode()


def letter(subject, attachment=None):
    head = (f"From: Sender <sender@example.org>\r\nTo: someone@example.test\r\nSubject: {subject}\r\n"
            f"Date: Thu, 17 Dec 2026 05:00:00 +0000\r\nMessage-ID: <{subject.replace(' ', '.')}@example.org>\r\n"
            "MIME-Version: 1.0\r\n")
    if attachment is None:
        return head + "Content-Type: text/plain; charset=utf-8\r\n\r\nПривет!\r\n"
    data = base64.encodebytes(attachment).decode().replace("\n", "\r\n")
    return (head + 'Content-Type: multipart/mixed; boundary="b1"\r\n\r\n'
            "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nОтчёт во вложении.\r\n"
            '--b1\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename="report.bin"\r\n'
            f"Content-Transfer-Encoding: base64\r\n\r\n{data}--b1--\r\n")


class Peers(MailServers):
    """The test servers with what this test needs of them: accounts over the plain ports, mail put
    straight into a mailbox, and Dovecot's count of IMAP connections."""

    def account(self, user):
        """add_account's arguments for a test user."""
        def server(host, port):
            return {"host": host, "port": int(port), "security": "plain", "username": user}
        return {"cfg": {"displayName": user, "email": f"{user}@example.test", "fromName": user,
                        "imap": server("127.0.0.2", self.dovecot["PLAIN_PORT"]),
                        "smtp": server("127.0.0.1", self.smtp["PLAIN_PORT"]), "provider": "custom"},
                "password": PASSWORDS[user]}

    def doveadm(self, *args, **kwargs):
        return subprocess.run(["doveadm", "-c", os.path.join(self.dovecot_dir, "dovecot.conf"), *args],
                              check=True, capture_output=True, timeout=30, **kwargs)

    def put_in_inbox(self, user, text):
        self.doveadm("save", "-u", user, "-m", "INBOX", input=text.encode())

    def connections(self):
        """IMAP connections per user."""
        counts = {}
        for line in self.doveadm("who", text=True).stdout.splitlines()[1:]:
            fields = line.split()
            if len(fields) >= 3 and fields[2] == "imap":
                counts[fields[0]] = counts.get(fields[0], 0) + int(fields[1])
        return counts


def setUpModule():
    global PEERS
    PEERS = Peers()


def tearDownModule():
    PEERS.close()


def ok(answer):
    assert answer[0] == "ok", answer
    return answer[1]


def add_synced_account(driver, user):
    account_id = ok(driver.invoke("add_account", PEERS.account(user)))
    ok(driver.invoke("sync_account", {"id": account_id, "limit": 50}))
    return account_id


def data_dir(env):
    return os.path.join(env.env["XDG_DATA_HOME"], "WrenPost")


def wait_until_ended(env):
    """Until no program holds the data folder's instance lock."""
    def free():
        with open(os.path.join(data_dir(env), "instance.lock"), "a") as lock:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                return False
            fcntl.flock(lock, fcntl.LOCK_UN)
            return True
    wait_for(free, 30, what="the program to end")


LISTEN = """
const done = arguments[arguments.length - 1];
window.__heard = window.__heard || {};
window.__heard[arguments[0]] = [];
window.__shell.listen(arguments[0], p => window.__heard[arguments[0]].push(p)).then(() => done());
"""


class SaveDialogTest(DriverTest):
    @classmethod
    def program_started(cls):
        PEERS.put_in_inbox("alice", letter("Отчёт за год", ATTACHMENT))
        cls.account = add_synced_account(cls.driver, "alice")
        chats = ok(cls.driver.invoke("list_chats", {"limit": 50, "offset": 0, "includeArchived": False}))
        chat = next(c for c in chats if "Отчёт" in str(c))
        messages = ok(cls.driver.invoke("list_messages", {"chatId": chat["id"], "limit": 50}))
        cls.attachment = next(a for m in messages for a in m["attachments"])
        # The page's call waits for the person at the dialog (here xdotool on a busy machine).
        cls.driver.s("POST", "/timeouts", {"script": 180_000})

    def answer_dialog(self, keys, shot=None):
        """In the background: waits for the save dialog, then types into it. Answers a function that
        waits for the typing to end and raises what went wrong in it."""
        failed = []

        def run():
            try:
                dialog = wait_for(lambda: self.env.visible_windows("^Сохранить файл$"), 60,
                                  what="the save dialog")[0]
                time.sleep(1)  # drawn and ready for keys
                if shot:
                    self.env.screenshot(shot)
                self.env.run("xdotool", "windowfocus", "--sync", dialog)
                for step in keys:
                    self.env.run("xdotool", *step)
                    time.sleep(0.3)
            except BaseException as e:
                failed.append(e)
        thread = threading.Thread(target=run, daemon=True)
        thread.start()

        def finished():
            thread.join(30)
            if failed:
                raise failed[0]
        return finished

    def save(self, suggested_name):
        return self.driver.execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.__shell.invoke('save_attachment', {id: arguments[0], suggestedName: arguments[1]})"
            ".then(v => done(['ok', v]), e => done(['error', e]));", self.attachment["id"], suggested_name,
            timeout=200)

    def test_the_chosen_file_gets_the_attachment_and_a_cancel_answers_null(self):
        self.assertEqual(self.attachment["filename"], "report.bin")
        target = os.path.join(self.env.home, "Сохранено", "отчёт.bin")
        os.makedirs(os.path.dirname(target))
        shot = os.path.join(screenshot_dir(), "desktop-save-dialog.png")
        typed = self.answer_dialog([("key", "ctrl+a"), ("type", "--delay", "80", target), ("key", "Return")], shot)
        answer = self.save("../../etc/report.bin")
        typed()
        self.assertEqual(answer, ["ok", target])
        with open(target, "rb") as f:
            self.assertTrue(f.read() == ATTACHMENT, "the saved bytes differ from the attachment")
        self.assertEqual(os.listdir(os.path.dirname(target)), ["отчёт.bin"], "no part file left beside it")

        typed = self.answer_dialog([("key", "Escape")])
        answer = self.save("")
        typed()
        self.assertEqual(answer, ["ok", None])


class StartTest(DriverTest):
    """A second start on a data folder with two stored accounts whose chats follow older rules."""

    @classmethod
    def env_ready(cls):
        first = WebDriver(cls.env)
        try:
            PEERS.put_in_inbox("bob", letter("Первое письмо Бобу"))
            cls.ids = {user: add_synced_account(first, user) for user in ("bob", "yuri")}
        finally:
            first.quit()
        wait_until_ended(cls.env)
        subprocess.run([os.environ["WRENPOST_STALE_GROUPING"], data_dir(cls.env)], env=cls.env.env,
                       check=True, capture_output=True, timeout=60)

    def log(self):
        with open(os.path.join(data_dir(self.env), "logs", "wrenpost.log"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def test_one_idle_watcher_per_stored_account(self):
        wait_for(lambda: PEERS.connections() == {"bob": 1, "yuri": 1}, 60, step=0.5, what="one watcher per account")

    def test_regrouping_at_start_reaches_the_page_that_listened_later(self):
        wait_for(lambda: "пересобираю чаты" in self.log(), 30, what="the start-up regrouping")
        handed = wait_for(lambda: [line for line in self.log().splitlines()
                                   if "после её подписки" in line and "chats-rebuilt" in line], 30,
                          what="chats-rebuilt handed to the page")
        self.assertEqual(len(handed), 1, handed)

    def test_new_mail_reaches_the_page(self):
        self.driver.execute_async(LISTEN, "mail-arrived")
        wait_for(lambda: PEERS.connections().get("yuri") == 1, 60, step=0.5, what="yuri's watcher")
        PEERS.put_in_inbox("yuri", letter("Срочно Юрию"))
        arrived = wait_for(lambda: self.driver.execute("return window.__heard['mail-arrived']"), 60,
                           what="mail-arrived")
        self.assertEqual(arrived[0], self.ids["yuri"])
        # The page syncs the account it was told about (nothing else fetches mail here).
        wait_for(lambda: "Срочно Юрию" in str(ok(self.driver.invoke(
            "list_chats", {"accountId": self.ids["yuri"], "limit": 50, "offset": 0, "includeArchived": False}))),
            60, what="the page's sync of the account")
        shot = self.driver.screenshot(os.path.join(screenshot_dir(), "desktop-mail-arrived.png"))
        wait_for(lambda: "Срочно Юрию" in self.driver.execute("return document.body.innerText"), 30,
                 what=f"the new chat on the page (see {shot})")


if __name__ == "__main__":
    main_with_binary()
