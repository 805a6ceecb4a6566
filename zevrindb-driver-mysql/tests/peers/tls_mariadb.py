#!/usr/bin/env python3
"""Starts a throw-away MariaDB server with TLS on a free loopback port.

A CA and a server certificate for the name "localhost" (only) are made at
start into <dir>: ca.pem is the CA a client would have to trust. The server
skips its grant tables, so any user name and password sign in; TLS is
negotiated as usual.

Usage: tls_mariadb.py <dir>
Prints "PORT <n>" once the server accepts connections, then waits for it.
"""

import datetime
import os
import socket
import subprocess
import sys
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


def write_key(path, key):
    with open(path, "wb") as out:
        out.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                                    serialization.NoEncryption()))


def write_cert(path, cert):
    with open(path, "wb") as out:
        out.write(cert.public_bytes(serialization.Encoding.PEM))


def make_certificates(directory):
    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "ZevrinDB test CA")])
    ca_cert = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name)
               .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=30))
               .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
               .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                            content_commitment=False, key_encipherment=False,
                                            data_encipherment=False, key_agreement=False, encipher_only=False,
                                            decipher_only=False), critical=True)
               .sign(ca_key, hashes.SHA256()))
    server_key = ec.generate_private_key(ec.SECP256R1())
    server_cert = (x509.CertificateBuilder()
                   .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")]))
                   .issuer_name(ca_name).public_key(server_key.public_key())
                   .serial_number(x509.random_serial_number())
                   .not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=30))
                   .add_extension(x509.SubjectAlternativeName([x509.DNSName("localhost")]), critical=False)
                   .sign(ca_key, hashes.SHA256()))
    write_cert(os.path.join(directory, "ca.pem"), ca_cert)
    write_key(os.path.join(directory, "server-key.pem"), server_key)
    write_cert(os.path.join(directory, "server-cert.pem"), server_cert)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def greets(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            return len(s.recv(4)) > 0
    except OSError:
        return False


def main():
    directory = os.path.abspath(sys.argv[1])
    make_certificates(directory)
    user = ["--user=root"] if os.getuid() == 0 else []
    data = os.path.join(directory, "data")
    # A temporary folder of its own: installs running at once in the shared /tmp
    # lose each other's temporary tables.
    tmp = os.path.join(directory, "tmp")
    os.makedirs(tmp, exist_ok=True)
    subprocess.run(["mariadb-install-db", "--no-defaults", f"--datadir={data}", f"--tmpdir={tmp}", *user,
                    "--auth-root-authentication-method=normal", "--skip-test-db"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port = free_port()
    server = subprocess.Popen(
        ["mariadbd", "--no-defaults", f"--datadir={data}", f"--socket={directory}/mysql.sock", f"--port={port}",
         "--bind-address=127.0.0.1", f"--pid-file={directory}/mariadb.pid", f"--log-error={directory}/error.log",
         *user, "--skip-grant-tables", "--skip-name-resolve", "--innodb-buffer-pool-size=16M",
         f"--ssl-ca={directory}/ca.pem", f"--ssl-cert={directory}/server-cert.pem",
         f"--ssl-key={directory}/server-key.pem"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while not greets(port):
        if server.poll() is not None or time.monotonic() > deadline:
            sys.exit("the TLS MariaDB server did not start")
        time.sleep(0.1)
    print(f"PORT {port}", flush=True)
    server.wait()


if __name__ == "__main__":
    main()
