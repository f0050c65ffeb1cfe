"""The project's test Dovecot and SMTP server for whole-program tests, started through testenv/ with
the build's own test CA (the one the test program trusts), plus the IMAP and SMTP calls the tests
make as the other side: putting mail in, delivering it, reading what arrived."""
import email
import email.policy
import imaplib
import os
import shutil
import smtplib
import subprocess
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
TESTENV = os.path.join(ROOT, "testenv")


def read_env(path):
    with open(path) as f:
        return dict(line.strip().split("=", 1) for line in f if "=" in line)


class MailServers:
    """Dovecot (users alice, bob, ...) and the SMTP server that delivers into it."""

    def __init__(self, ca_dir=None):
        """`ca_dir` holds the CA (ca.pem, ca-key.pem) the servers' certificates come from; without it
        Dovecot makes its own (enough for the plain ports)."""
        # Short: Dovecot's sockets live inside.
        self.dir = tempfile.mkdtemp(prefix="wpe2e-", dir="/tmp")
        os.chmod(self.dir, 0o755)  # the mail processes run as nobody
        self.dovecot_dir = os.path.join(self.dir, "d")
        self.smtp_dir = os.path.join(self.dir, "s")
        os.makedirs(self.dovecot_dir)
        for name in ("ca.pem", "ca-key.pem") if ca_dir else ():
            shutil.copy(os.path.join(ca_dir, name), os.path.join(self.dovecot_dir, name))
        try:
            self._run("dovecot/start.sh", self.dovecot_dir)
            self.dovecot = read_env(os.path.join(self.dovecot_dir, "env"))
            self._run("smtp/start.sh", self.smtp_dir, self.dovecot_dir)
            self.smtp = read_env(os.path.join(self.smtp_dir, "env"))
        except BaseException:
            self.close()
            raise

    @staticmethod
    def _run(script, *args):
        subprocess.run([os.path.join(TESTENV, script), *args], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, timeout=120)

    @property
    def imap_starttls_port(self):
        return int(self.dovecot["STARTTLS_PORT"])

    @property
    def smtp_starttls_port(self):
        return int(self.smtp["STARTTLS_PORT"])

    def imap(self, user):
        """A logged-in IMAP connection as `user` on the plain loopback port (the test's own view)."""
        connection = imaplib.IMAP4("127.0.0.2", int(self.dovecot["PLAIN_PORT"]), timeout=30)
        connection.login(user, f"{user}-pass")
        return connection

    def append(self, user, mailbox, raw, flags=""):
        with_imap = self.imap(user)
        try:
            typ, data = with_imap.append(mailbox, flags, None, raw)
            assert typ == "OK", data
        finally:
            with_imap.logout()

    def messages(self, user, mailbox):
        """Every message of a folder, parsed."""
        connection = self.imap(user)
        try:
            typ, _ = connection.select(f'"{mailbox}"', readonly=True)
            assert typ == "OK", mailbox
            _, data = connection.uid("SEARCH", None, "ALL")
            found = []
            for uid in data[0].split():
                _, parts = connection.uid("FETCH", uid, "(BODY.PEEK[])")
                found.append(email.message_from_bytes(parts[0][1], policy=email.policy.default))
            return found
        finally:
            connection.logout()

    def headers(self, user, mailbox):
        """The header block of every message of a folder, parsed."""
        connection = self.imap(user)
        try:
            typ, _ = connection.select(f'"{mailbox}"', readonly=True)
            assert typ == "OK", mailbox
            _, data = connection.uid("FETCH", "1:*", "(BODY.PEEK[HEADER])")
            return [email.message_from_bytes(part[1], policy=email.policy.default)
                    for part in data if isinstance(part, tuple)]
        finally:
            connection.logout()

    def deliver(self, sender, password, recipients, raw):
        """Sends a message through the SMTP test server, which hands it to Dovecot before it answers."""
        with smtplib.SMTP("127.0.0.1", int(self.smtp["PLAIN_PORT"]), timeout=30) as smtp:
            smtp.login(sender, password)
            smtp.sendmail(sender, recipients, raw)

    def fill_generated(self, user, count, seed=7):
        """`count` generated messages straight into the user's Maildir, then indexed once."""
        maildir = os.path.join(self.dovecot_dir, "mail", user, "Maildir")
        subprocess.run(["python3", os.path.join(ROOT, "tools", "mailgen.py"), "--count", str(count),
                        "--seed", str(seed), "--maildir", maildir], check=True, stdout=subprocess.DEVNULL,
                       timeout=600)
        subprocess.run(["chown", "-R", "nobody:nogroup", os.path.join(self.dovecot_dir, "mail", user)], check=True)
        subprocess.run(["doveadm", "-c", os.path.join(self.dovecot_dir, "dovecot.conf"), "index", "-u", user,
                        "INBOX"], check=True, timeout=600)

    def close(self):
        for script, folder in (("smtp/stop.sh", self.smtp_dir), ("dovecot/stop.sh", self.dovecot_dir)):
            if os.path.exists(os.path.join(folder, "env")):
                subprocess.run([os.path.join(TESTENV, script), folder], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(self.dir, ignore_errors=True)
