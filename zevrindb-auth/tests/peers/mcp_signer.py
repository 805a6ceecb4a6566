#!/usr/bin/env python3
"""The sidecar's side of MCP pairing, with python3-cryptography only, so the
desktop's key check and signature verification are tested against a signer
that shares none of their code.

  mcp_signer.py key FILE              new P-256 key into FILE (PEM); prints the
                                      standard base64 of its DER SubjectPublicKeyInfo
  mcp_signer.py sign FILE CHALLENGE FORM
                                      signs the base64-decoded CHALLENGE with
                                      ECDSA/SHA-256; FORM "raw" prints r||s
                                      (64 bytes), "der" the DER form, in base64
  mcp_signer.py compressed FILE       the same key's SubjectPublicKeyInfo with a
                                      compressed point, in base64
  mcp_signer.py fingerprint FILE      the key's fingerprint as the user compares
                                      it: the first 16 upper-case hex digits of
                                      the SHA-256 of the DER SubjectPublicKeyInfo,
                                      in four groups joined by "-"
"""
import base64
import hashlib
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature


def load(path):
    with open(path, "rb") as f:
        return serialization.load_pem_private_key(f.read(), password=None)


def main(argv):
    command, path = argv[1], argv[2]
    if command == "key":
        key = ec.generate_private_key(ec.SECP256R1())
        with open(path, "wb") as f:
            f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                      serialization.NoEncryption()))
        spki = key.public_key().public_bytes(serialization.Encoding.DER,
                                             serialization.PublicFormat.SubjectPublicKeyInfo)
        print(base64.b64encode(spki).decode())
    elif command == "sign":
        der = load(path).sign(base64.b64decode(argv[3], validate=True), ec.ECDSA(hashes.SHA256()))
        if argv[4] == "raw":
            r, s = decode_dss_signature(der)
            der = r.to_bytes(32, "big") + s.to_bytes(32, "big")
        print(base64.b64encode(der).decode())
    elif command == "compressed":
        point = load(path).public_key().public_bytes(serialization.Encoding.X962,
                                                     serialization.PublicFormat.CompressedPoint)
        # SEQUENCE { algorithm, BIT STRING (34 bytes) }
        algorithm = bytes.fromhex("301306072a8648ce3d020106082a8648ce3d030107")
        bits = b"\x03" + bytes([len(point) + 1]) + b"\x00" + point
        body = algorithm + bits
        print(base64.b64encode(b"\x30" + bytes([len(body)]) + body).decode())
    elif command == "fingerprint":
        spki = load(path).public_key().public_bytes(serialization.Encoding.DER,
                                                    serialization.PublicFormat.SubjectPublicKeyInfo)
        digits = hashlib.sha256(spki).hexdigest().upper()[:16]
        print("-".join(digits[i:i + 4] for i in range(0, 16, 4)))
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)
