#!/usr/bin/env python3
"""Generates a deterministic mailbox of realistic messages for the sync benchmark and the demo.

The mix: personal threads (In-Reply-To/References, "Re:" subjects), Russian text in UTF-8, KOI8-R
and CP1251 (RFC 2047 subjects, quoted-printable or base64 bodies), bulk mail with List-Unsubscribe
and an HTML part, short notifications, small attachments on some messages and a tail of large
ones. The same seed gives the same bytes.

  mailgen.py --count N [--seed S] --append HOST PORT USER PASSWORD [--mailbox INBOX]
      loads the messages over plain IMAP with MULTIAPPEND (LITERAL+), 200 messages a command
  mailgen.py --count N [--seed S] --maildir DIR
      writes them as a Maildir (cur/ and new/ are created)
Prints one line: messages, bytes, seconds.
"""
import argparse
import base64
import binascii
import datetime
import os
import random
import socket
import sys
import time

OWN = ("Алиса Петрова", "alice@example.org")

FIRST_RU = ["Иван", "Мария", "Сергей", "Ольга", "Дмитрий", "Анна", "Алексей", "Елена", "Николай", "Татьяна",
            "Павел", "Наталья", "Андрей", "Юлия", "Михаил", "Екатерина", "Владимир", "Светлана"]
LAST_RU = ["Иванов", "Смирнов", "Кузнецов", "Попов", "Соколов", "Лебедев", "Козлов", "Новиков", "Морозов",
           "Волков", "Фёдоров", "Михайлов", "Белов", "Орлов"]
FIRST_EN = ["John", "Emma", "Oliver", "Sophia", "Lucas", "Mia", "Noah", "Ava", "Liam", "Grace", "Henry", "Zoe"]
LAST_EN = ["Smith", "Brown", "Taylor", "Wilson", "Clark", "Walker", "Hall", "Young", "King", "Wright"]
DOMAINS = ["example.com", "mail.example.net", "corp.example", "yandex.example", "uni.example.edu"]

WORDS_RU = ("привет встреча проект отчёт завтра сегодня документ договор счёт оплата письмо вопрос ответ "
            "команда задача срок обсудить предложение клиент данные версия релиз сервер ошибка исправление "
            "спасибо пожалуйста неделя понедельник пятница утром вечером коллеги презентация бюджет план "
            "квартал результат согласовать подписать прислать посмотреть важно срочно хорошо конечно").split()
WORDS_EN = ("hello meeting project report tomorrow today document contract invoice payment question answer "
            "team task deadline discuss proposal customer data version release server error fix thanks "
            "please week monday friday morning evening colleagues slides budget plan quarter result agree "
            "sign send review important urgent fine sure schedule update notes draft call").split()

BULK_SENDERS = [("Магазин Ромашка", "news@shop-romashka.example", "ru"), ("Tech Weekly", "digest@techweekly.example", "en"),
                ("Банк Пример", "info@bank-primer.example", "ru"), ("Travel Deals", "offers@travel.example", "en"),
                ("Книжный клуб", "club@books.example", "ru"), ("Dev Community", "noreply@devcommunity.example", "en")]
NOTIFIERS = [("GitLab", "gitlab@git.example", "en"), ("Jira", "jira@tracker.example", "en"),
             ("Госуслуги", "no-reply@gosuslugi.example", "ru"), ("Calendar", "calendar@corp.example", "en")]
ATTACHMENTS = [("application/pdf", "pdf"), ("image/jpeg", "jpg"), ("image/png", "png"),
               ("application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"),
               ("application/zip", "zip")]


def b64_lines(data):
    text = base64.b64encode(data).decode("ascii")
    return "\r\n".join(text[i:i + 76] for i in range(0, len(text), 76))


def qp_encode(data):
    # b2a_qp ends its soft line breaks with CRLF when it saw one anywhere in the data: both forms
    # become LF first, so every line ends in one CRLF (never "=\r\r\n", which is no soft break).
    encoded = binascii.b2a_qp(data.replace(b"\r\n", b"\n"))
    return encoded.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n").decode("ascii")


def encoded_word(text, charset):
    if all(ord(c) < 128 for c in text):
        return text
    raw = text.encode(charset)
    # Words of at most 45 bytes keep every encoded word under the 75-character limit.
    parts, chunk = [], b""
    for c in text:
        b = c.encode(charset)
        if len(chunk) + len(b) > 45:
            parts.append(chunk)
            chunk = b""
        chunk += b
    parts.append(chunk)
    del raw
    return "\r\n ".join("=?%s?B?%s?=" % (charset, base64.b64encode(p).decode("ascii")) for p in parts)


def address(name, email, charset="utf-8"):
    return "%s <%s>" % (encoded_word(name, charset), email) if name else email


class Generator:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.people = []
        for i in range(400):
            if self.rng.random() < 0.6:
                name = "%s %s" % (self.rng.choice(FIRST_RU), self.rng.choice(LAST_RU))
            else:
                name = "%s %s" % (self.rng.choice(FIRST_EN), self.rng.choice(LAST_EN))
            self.people.append((name, "person%d@%s" % (i, self.rng.choice(DOMAINS))))
        self.threads = []  # open threads: [subject, [message ids], participants, lang]
        self.start = datetime.datetime(2023, 1, 2, 8, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=3)))

    def sentence(self, lang, words):
        pool = WORDS_RU if lang == "ru" else WORDS_EN
        text = " ".join(self.rng.choices(pool, k=words))
        return text[0].upper() + text[1:] + "."

    def paragraphs(self, lang, target_bytes):
        out, size = [], 0
        while size < target_bytes:
            p = " ".join(self.sentence(lang, self.rng.randint(6, 16)) for _ in range(self.rng.randint(2, 6)))
            out.append(p)
            size += len(p.encode("utf-8")) + 2
        return out

    def text_size(self):
        # Log-normal around 2 KB of text: most mail is short, some is long.
        return int(min(60000, max(80, self.rng.lognormvariate(7.3, 0.9))))

    def charset(self, lang):
        if lang != "ru":
            return "utf-8"
        r = self.rng.random()
        return "utf-8" if r < 0.6 else ("koi8-r" if r < 0.8 else "windows-1251")

    def body_part(self, text, ctype, charset):
        data = text.replace("\r\n", "\n").replace("\n", "\r\n").encode(charset)  # one CR per line end
        if charset == "utf-8" and self.rng.random() < 0.3 or data.isascii():
            cte, body = ("7bit" if data.isascii() else "8bit"), data.decode(charset)
            # 8bit lines must stay under 998 bytes: wrap at spaces.
            body = "\r\n".join(wrap(line, 76) for line in body.split("\r\n"))
            return "Content-Type: %s; charset=%s\r\nContent-Transfer-Encoding: %s\r\n\r\n" % (ctype, charset, cte), body.encode(charset)
        if self.rng.random() < 0.5:
            return ("Content-Type: %s; charset=%s\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n" % (ctype, charset),
                    qp_encode(data).encode("ascii"))
        return ("Content-Type: %s; charset=%s\r\nContent-Transfer-Encoding: base64\r\n\r\n" % (ctype, charset),
                b64_lines(data).encode("ascii"))

    def attachment(self, large):
        ctype, ext = self.rng.choice(ATTACHMENTS)
        if large:
            size = int(min(8_000_000, self.rng.lognormvariate(14.2, 0.6)))  # ~1.5 MB, up to 8 MB
        else:
            size = int(min(400_000, self.rng.lognormvariate(10.5, 0.9)))  # ~36 KB
        # Random bytes compress like real images and archives do.
        data = self.rng.randbytes(size)
        cyr = self.rng.random() < 0.4
        name = ("Документ %d.%s" % (self.rng.randint(1, 999), ext)) if cyr else ("file-%d.%s" % (self.rng.randint(1, 999), ext))
        if cyr:
            disp = "attachment; filename*=utf-8''%s" % "".join(
                c if c.isascii() and c.isalnum() or c in ".-" else "".join("%%%02X" % b for b in c.encode()) for c in name)
        else:
            disp = 'attachment; filename="%s"' % name
        head = "Content-Type: %s; name=\"%s\"\r\nContent-Disposition: %s\r\nContent-Transfer-Encoding: base64\r\n\r\n" % (
            ctype, encoded_word(name, "utf-8") if cyr else name, disp)
        return head, b64_lines(data).encode("ascii")

    def html_of(self, paragraphs, title):
        rows = "".join("<tr><td style=\"padding:8px;font-family:Arial\"><p>%s</p></td></tr>\r\n" % p for p in paragraphs)
        return ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%s</title>"
                "<style>td{color:#333}</style></head><body><table width=\"600\">\r\n%s"
                "<tr><td><img src=\"https://cdn.example/pixel.gif\" width=\"1\" height=\"1\"></td></tr>"
                "</table></body></html>" % (title, rows))

    def message(self, i):
        rng = self.rng
        date = self.start + datetime.timedelta(minutes=i * 97 + rng.randint(0, 90))
        kind = rng.random()
        headers = []
        lang = "ru" if rng.random() < 0.55 else "en"
        charset = self.charset(lang)
        msgid = "<%d.%08x@%s>" % (i, rng.getrandbits(32), rng.choice(DOMAINS))
        html = False
        if kind < 0.55:  # personal, mostly in threads
            if self.threads and rng.random() < 0.55:
                t = rng.choice(self.threads)
                subject = t[0] if t[0].startswith(("Re:", "RE:")) else "Re: " + t[0]
                headers.append("In-Reply-To: %s" % t[1][-1])
                headers.append("References: %s" % "\r\n ".join(t[1][-10:]))
                sender = rng.choice(t[2])
                lang = t[3]
                charset = self.charset(lang)
                t[1].append(msgid)
                if len(t[1]) > 12:
                    self.threads.remove(t)
            else:
                subject = self.sentence(lang, rng.randint(2, 7)).rstrip(".")
                participants = [rng.choice(self.people) for _ in range(rng.randint(1, 4))]
                sender = participants[0]
                self.threads.append([subject, [msgid], participants + [OWN], lang])
                if len(self.threads) > 300:
                    self.threads.pop(0)
            to = [OWN] + ([rng.choice(self.people)] if rng.random() < 0.25 else [])
            cc = [rng.choice(self.people)] if rng.random() < 0.15 else []
            text = "\n\n".join(self.paragraphs(lang, self.text_size()))
            if sender == OWN:
                to = [rng.choice(self.people)]
            html = rng.random() < 0.3
        elif kind < 0.85:  # bulk
            name, email, lang = rng.choice(BULK_SENDERS)
            charset = self.charset(lang)
            sender, to, cc = (name, email), [OWN], []
            subject = self.sentence(lang, rng.randint(3, 8)).rstrip(".")
            text = "\n\n".join(self.paragraphs(lang, int(self.text_size() * 1.5)))
            headers.append("List-Unsubscribe: <mailto:unsubscribe@%s?subject=%d>, <https://%s/unsub/%d>"
                           % (email.split("@")[1], i, email.split("@")[1], i))
            headers.append("List-Id: %s <list.%s>" % (encoded_word(name, "utf-8"), email.split("@")[1]))
            headers.append("Precedence: bulk")
            html = True
        else:  # notifications
            name, email, lang = rng.choice(NOTIFIERS)
            charset = self.charset(lang)
            sender, to, cc = (name, email), [OWN], []
            subject = "[%s] %s" % (name, self.sentence(lang, rng.randint(3, 6)).rstrip("."))
            text = "\n".join(self.paragraphs(lang, 300))
            headers.append("Auto-Submitted: auto-generated")

        attach = []
        r = rng.random()
        if r < 0.0025:
            attach.append(self.attachment(True))
        elif r < 0.04:
            attach.extend(self.attachment(False) for _ in range(rng.randint(1, 2)))

        top = [
            "Return-Path: <%s>" % sender[1],
            "Received: from mx.%s (mx.%s [192.0.2.%d])\r\n\tby mail.example.org with ESMTPS id %08x\r\n\tfor <%s>; %s"
            % (sender[1].split("@")[1], sender[1].split("@")[1], rng.randint(1, 254), rng.getrandbits(32), OWN[1],
               date.strftime("%a, %d %b %Y %H:%M:%S %z")),
            "Date: %s" % date.strftime("%a, %d %b %Y %H:%M:%S %z"),
            "From: %s" % address(sender[0], sender[1], charset if charset != "utf-8" else "utf-8"),
            "To: %s" % ", ".join(address(n, e) for n, e in to),
        ]
        if cc:
            top.append("Cc: %s" % ", ".join(address(n, e) for n, e in cc))
        top += ["Subject: %s" % encoded_word(subject, charset), "Message-ID: %s" % msgid, "MIME-Version: 1.0"]
        top += headers

        parts = []
        if html:
            paras = text.split("\n\n")
            alt = "alt-%d-%x" % (i, rng.getrandbits(24))
            plain_h, plain_b = self.body_part(text, "text/plain", charset)
            html_h, html_b = self.body_part(self.html_of(paras, subject), "text/html", charset)
            parts.append(("Content-Type: multipart/alternative; boundary=\"%s\"\r\n\r\n" % alt,
                          b"--" + alt.encode() + b"\r\n" + plain_h.encode() + plain_b + b"\r\n--" + alt.encode()
                          + b"\r\n" + html_h.encode() + html_b + b"\r\n--" + alt.encode() + b"--\r\n"))
        else:
            parts.append(self.body_part(text, "text/plain", charset))
        parts.extend(attach)

        head = "\r\n".join(top) + "\r\n"
        if len(parts) == 1:
            raw = head.encode("ascii") + parts[0][0].encode("ascii") + parts[0][1] + b"\r\n"
        else:
            mixed = "mixed-%d-%x" % (i, rng.getrandbits(24))
            body = b"This is a multi-part message in MIME format.\r\n"
            for h, b in parts:
                body += b"--" + mixed.encode() + b"\r\n" + h.encode("ascii") + b + b"\r\n"
            body += b"--" + mixed.encode() + b"--\r\n"
            raw = head.encode("ascii") + ("Content-Type: multipart/mixed; boundary=\"%s\"\r\n\r\n" % mixed).encode() + body
        seen = rng.random() < 0.75
        return raw, date, seen


def wrap(line, width):
    if len(line) <= width:
        return line
    out, cur = [], ""
    for word in line.split(" "):
        if cur and len(cur) + 1 + len(word) > width:
            out.append(cur)
            cur = word
        else:
            cur = word if not cur else cur + " " + word
    out.append(cur)
    return "\r\n".join(out)


def imap_date(date):
    return date.strftime("%d-%b-%Y %H:%M:%S %z")


class Imap:
    def __init__(self, host, port):
        self.sock = socket.create_connection((host, port), timeout=120)
        self.file = self.sock.makefile("rb")
        self.tag = 0
        self.line()  # greeting

    def line(self):
        data = self.file.readline()
        if not data:
            raise RuntimeError("the server closed the connection")
        return data

    def command(self, payload):
        self.tag += 1
        tag = b"g%d" % self.tag
        self.sock.sendall(tag + b" " + payload + b"\r\n")
        while True:
            data = self.line()
            if data.startswith(tag + b" "):
                if not data.startswith(tag + b" OK"):
                    raise RuntimeError(data.decode("utf-8", "replace").strip())
                return


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--count", type=int, required=True)
    ap.add_argument("--seed", type=int, default=20240205)
    ap.add_argument("--append", nargs=4, metavar=("HOST", "PORT", "USER", "PASSWORD"))
    ap.add_argument("--mailbox", default="INBOX")
    ap.add_argument("--maildir")
    args = ap.parse_args()
    if not args.append and not args.maildir:
        ap.error("give --append or --maildir")
    gen = Generator(args.seed)
    started = time.monotonic()
    total = 0
    if args.maildir:
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(args.maildir, sub), exist_ok=True)
        for i in range(args.count):
            raw, date, seen = gen.message(i)
            total += len(raw)
            name = "%d.M%dP1.mailgen,S=%d:2,%s" % (int(date.timestamp()), i, len(raw), "S" if seen else "")
            path = os.path.join(args.maildir, "cur", name)
            with open(path, "wb") as f:
                f.write(raw)
            os.utime(path, (date.timestamp(), date.timestamp()))
    else:
        host, port, user, password = args.append
        imap = Imap(host, int(port))
        imap.command(b"LOGIN " + quoted(user).encode() + b" " + quoted(password).encode())
        batch = 200
        for first in range(0, args.count, batch):
            payload = b"APPEND " + quoted(args.mailbox).encode()
            for i in range(first, min(args.count, first + batch)):
                raw, date, seen = gen.message(i)
                total += len(raw)
                payload += b" (%s) \"%s\" {%d+}\r\n" % (b"\\Seen" if seen else b"", imap_date(date).encode(), len(raw)) + raw
            imap.command(payload)
        imap.command(b"LOGOUT")
    print("%d messages, %d bytes, %.1f s" % (args.count, total, time.monotonic() - started))


if __name__ == "__main__":
    sys.exit(main())
