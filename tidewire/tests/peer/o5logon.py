"""Server side of the O5LOGON key exchange: what a database computes for a
user whose password it knows."""

import hashlib
import os

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

VERIFIER_11G = (6949, 45394)
VERIFIER_12C = 18453
SPEEDY_SUFFIX = b"AUTH_PBKDF2_SPEEDY_KEY"
PROOF = b"SERVER_TO_CLIENT"


def aes_cbc(key, data, encrypt):
    """AES in CBC mode with a zero IV over whole blocks; the key length picks AES-192 or AES-256."""
    if len(data) % 16:
        raise ValueError(f"{len(data)} bytes are not whole AES blocks")
    c = Cipher(algorithms.AES(key), modes.CBC(bytes(16)))
    op = c.encryptor() if encrypt else c.decryptor()
    return op.update(data) + op.finalize()


def pkcs7(data):
    n = 16 - len(data) % 16
    return data + bytes([n]) * n


def unpad(data):
    n = data[-1] if data else 0
    if not 1 <= n <= 16 or data[-n:] != bytes([n]) * n:
        raise ValueError("bad PKCS#7 padding")
    return data[:-n]


class Exchange:
    """One logon's server state."""

    def __init__(self, verifier, password, server_key_len=None, vgen_count=4096, sder_count=3):
        self.verifier = verifier
        self.password = password.encode()
        self.is_12c = verifier == VERIFIER_12C
        self.vgen_count = vgen_count
        self.sder_count = sder_count
        if self.is_12c:
            self.salt = os.urandom(16)
            self.csk_salt = os.urandom(16)
            self.password_key = hashlib.pbkdf2_hmac("sha512", self.password, self.salt + SPEEDY_SUFFIX, vgen_count, 64)
            self.key = hashlib.sha512(self.password_key + self.salt).digest()[:32]
        else:
            self.salt = os.urandom(10)
            self.csk_salt = None
            self.password_key = None
            self.key = hashlib.sha1(self.password + self.salt).digest() + bytes(4)
        self.server_part = os.urandom(server_key_len or (32 if self.is_12c else 48))
        self.combo = None

    def encrypted_server_part(self):
        return aes_cbc(self.key, self.server_part, True).hex().upper()

    def take_client_part(self, sesskey_hex):
        client_part = aes_cbc(self.key, bytes.fromhex(sesskey_hex), False)
        if self.is_12c:
            text = (client_part[:32].hex().upper() + self.server_part[:32].hex().upper()).encode()
            self.combo = hashlib.pbkdf2_hmac("sha512", text, self.csk_salt, self.sder_count, 32)
        else:
            x = bytes(a ^ b for a, b in zip(client_part[16:40], self.server_part[16:40]))
            self.combo = (hashlib.md5(x[:16]).digest() + hashlib.md5(x[16:24]).digest())[:24]
        return client_part

    def password_from(self, password_hex):
        """The password the client encrypted, or None when it does not decrypt."""
        try:
            plain = unpad(aes_cbc(self.combo, bytes.fromhex(password_hex), False))
        except ValueError:
            return None
        return plain[16:]

    def speedy_key_matches(self, speedy_hex):
        data = bytes.fromhex(speedy_hex)
        if len(data) != 80:
            return False
        return aes_cbc(self.combo, data, False)[16:] == self.password_key

    def server_response(self, forged=False):
        key = os.urandom(len(self.combo)) if forged else self.combo
        return aes_cbc(key, pkcs7(os.urandom(16) + PROOF), True).hex().upper()
