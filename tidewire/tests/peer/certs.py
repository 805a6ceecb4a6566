"""Certificates for the scripted Oracle peer, made fresh for every run."""

import datetime
import ipaddress
import os

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

LOCAL_NAMES = ["127.0.0.1", "localhost"]


def _name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def _san(names):
    entries = []
    for n in names:
        try:
            entries.append(x509.IPAddress(ipaddress.ip_address(n)))
        except ValueError:
            entries.append(x509.DNSName(n))
    return x509.SubjectAlternativeName(entries)


def _builder(subject, issuer, public_key):
    now = datetime.datetime.now(datetime.timezone.utc)
    return (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer).public_key(public_key)
            .serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=2)))


def _leaf(cn, names, issuer_name, issuer_key, usage):
    key = ec.generate_private_key(ec.SECP256R1())
    builder = _builder(_name(cn), issuer_name, key.public_key()).add_extension(
        x509.ExtendedKeyUsage([usage]), critical=False)
    if names:
        builder = builder.add_extension(_san(names), critical=False)
    return builder.sign(issuer_key, hashes.SHA256()), key


def _pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def _key_pem(key, password=None):
    algorithm = (serialization.BestAvailableEncryption(password.encode()) if password
                 else serialization.NoEncryption())
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, algorithm)


def _write(directory, name, data):
    path = os.path.join(directory, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def make_all(directory, wallet_password):
    """Writes every file the tests use into `directory`.

    ca.pem                 the test CA
    server.pem/.key        CA-signed, for 127.0.0.1 and localhost
    wrong.pem/.key         CA-signed, for wrong.example only
    self.pem/.key          self-signed, for 127.0.0.1 and localhost (the pinned proxy certificate)
    client.pem/.key        CA-signed client certificate
    wallet/ewallet.pem     client certificate, CA and the client key encrypted with `wallet_password`
    plainwallet/ewallet.pem  the same with an unencrypted key
    sso/cwallet.sso        an auto-login wallet stand-in
    keyonly.pem            a private key and no certificate
    """
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = _name("tidewire peer test CA")
    ca = (_builder(ca_name, ca_name, ca_key.public_key())
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
          .add_extension(x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=False,
                                       data_encipherment=False, key_agreement=False, key_cert_sign=True,
                                       crl_sign=True, encipher_only=False, decipher_only=False), critical=True)
          .sign(ca_key, hashes.SHA256()))
    _write(directory, "ca.pem", _pem(ca))

    server, server_key = _leaf("127.0.0.1", LOCAL_NAMES, ca_name, ca_key, ExtendedKeyUsageOID.SERVER_AUTH)
    _write(directory, "server.pem", _pem(server))
    _write(directory, "server.key", _key_pem(server_key))

    wrong, wrong_key = _leaf("wrong.example", ["wrong.example"], ca_name, ca_key, ExtendedKeyUsageOID.SERVER_AUTH)
    _write(directory, "wrong.pem", _pem(wrong))
    _write(directory, "wrong.key", _key_pem(wrong_key))

    self_key = ec.generate_private_key(ec.SECP256R1())
    self_cert = (_builder(_name("tidewire proxy"), _name("tidewire proxy"), self_key.public_key())
                 .add_extension(_san(LOCAL_NAMES), critical=False).sign(self_key, hashes.SHA256()))
    _write(directory, "self.pem", _pem(self_cert))
    _write(directory, "self.key", _key_pem(self_key))

    client, client_key = _leaf("tidewire client", [], ca_name, ca_key, ExtendedKeyUsageOID.CLIENT_AUTH)
    _write(directory, "client.pem", _pem(client))
    _write(directory, "client.key", _key_pem(client_key))
    _write(directory, "wallet/ewallet.pem", _pem(client) + _pem(ca) + _key_pem(client_key, wallet_password))
    _write(directory, "plainwallet/ewallet.pem", _pem(client) + _pem(ca) + _key_pem(client_key))
    _write(directory, "sso/cwallet.sso", b"\xa1\xf8\x4e\x36" + os.urandom(64))
    _write(directory, "keyonly.pem", _key_pem(client_key))
