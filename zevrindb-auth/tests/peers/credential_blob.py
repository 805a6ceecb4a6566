#!/usr/bin/env python3
"""Writes URL sign-in credential blobs the way a gateway does, independently
of the C++ decoder.

    credential_blob.py plain HEX            standard base64 of the bytes
    credential_blob.py raw HEX              base64url (no padding) of the bytes
    credential_blob.py seal KEY HEX         AES-256-GCM sealed, base64url
    credential_blob.py seal-gzip KEY HEX    the same of the gzip of the bytes
    credential_blob.py seal-bomb KEY N      a gzip of N spaces, sealed
    credential_blob.py seal-big KEY N       a gzip of a payload padded to N bytes, sealed

KEY is the standard base64 of the key; HEX the content in hexadecimal.
"""
import base64
import gzip
import os
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM


def urlsafe(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).decode().rstrip("=")


def seal(key_text: str, plaintext: bytes) -> str:
    nonce = os.urandom(12)
    sealed = AESGCM(base64.b64decode(key_text)).encrypt(nonce, plaintext, None)
    return urlsafe(nonce + sealed)


def main() -> None:
    mode = sys.argv[1]
    if mode == "plain":
        out = base64.b64encode(bytes.fromhex(sys.argv[2])).decode()
    elif mode == "raw":
        out = urlsafe(bytes.fromhex(sys.argv[2]))
    elif mode == "seal":
        out = seal(sys.argv[2], bytes.fromhex(sys.argv[3]))
    elif mode == "seal-gzip":
        out = seal(sys.argv[2], gzip.compress(bytes.fromhex(sys.argv[3])))
    elif mode == "seal-bomb":
        out = seal(sys.argv[2], gzip.compress(b" " * int(sys.argv[3])))
    elif mode == "seal-big":
        head = b'{"type":"postgres","host":"h","pad":"'
        pad = int(sys.argv[3]) - len(head) - 2
        out = seal(sys.argv[2], gzip.compress(head + b"x" * pad + b'"}'))
    else:
        raise SystemExit(f"unknown mode {mode}")
    sys.stdout.write(out)


if __name__ == "__main__":
    main()
