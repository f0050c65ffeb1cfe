#!/usr/bin/env python3
"""Independent reader of SQLCipher 4 files (default settings), for the codec's tests.

Usage: sqlcipher4_decrypt.py DATABASE KEY OUTPUT
KEY is a passphrase, or x'<64 hex>' (raw key), as PRAGMA key takes it.

Verifies the HMAC of every page, decrypts it, and writes a plain SQLite file that the stock
sqlite3 can open. Exits 1 naming the first page whose HMAC fails. Written from the format's
description only, with python3-cryptography, so that it shares no code with the codec.
"""
import hashlib
import hmac
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

PAGE = 4096
RESERVE = 80
IV = 16
SALT = 16


def derive(key_text, salt):
    if key_text.startswith(("x'", "X'")) and key_text.endswith("'") and len(key_text) == 67:
        key = bytes.fromhex(key_text[2:-1])
    else:
        key = hashlib.pbkdf2_hmac("sha512", key_text.encode(), salt, 256000, 32)
    hmac_key = hashlib.pbkdf2_hmac("sha512", key, bytes(b ^ 0x3A for b in salt), 2, 32)
    return key, hmac_key


def main():
    path, key_text, out_path = sys.argv[1:4]
    data = open(path, "rb").read()
    if len(data) == 0 or len(data) % PAGE:
        sys.exit(f"size {len(data)} is not a whole number of pages")
    salt = data[:SALT]
    key, hmac_key = derive(key_text, salt)
    plain = bytearray()
    for index in range(len(data) // PAGE):
        pgno = index + 1
        page = data[index * PAGE:(index + 1) * PAGE]
        start = SALT if pgno == 1 else 0
        body_end = PAGE - RESERVE
        iv = page[body_end:body_end + IV]
        mac = page[body_end + IV:]
        expected = hmac.new(hmac_key, page[start:body_end + IV] + struct.pack("<I", pgno), "sha512").digest()
        if not hmac.compare_digest(mac, expected):
            sys.exit(f"HMAC verification failed for page {pgno}")
        decryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
        body = decryptor.update(page[start:body_end]) + decryptor.finalize()
        if pgno == 1:
            body = b"SQLite format 3\x00" + body
            if body[16:18] != b"\x10\x00" or body[20] != RESERVE:
                sys.exit("page 1 header is not page size 4096 with 80 reserved bytes")
        plain += body + page[body_end:]
    # The copy is a rollback-journal database so that stock sqlite3 needs no WAL to open it.
    plain[18] = 1
    plain[19] = 1
    open(out_path, "wb").write(bytes(plain))
    print(f"{len(data) // PAGE} pages verified")


if __name__ == "__main__":
    main()
