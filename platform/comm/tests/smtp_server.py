#!/usr/bin/python3
"""A mail server for the communications library's tests (aiosmtpd, python3-aiosmtpd).

Listens on 127.0.0.1 at --port and stores every message it accepts as <folder>/<n>.eml, its
envelope as <n>.env ("MAIL FROM" and "RCPT TO" lines); every RCPT TO it is asked is a line of
<folder>/rcpt.log. --reject-rcpt answers 550 to every RCPT TO. Prints "READY" once it listens; SIGTERM stops it.

--tls offers STARTTLS and requires it before MAIL. Its certificate is made at start: a throw-away
authority (<folder>/ca.pem) issues one for --cert-host (an IP address or a name); <folder>/other_ca.pem
is a second authority that issued nothing here. --auth USER:PASSWORD requires AUTH (PLAIN or LOGIN;
--no-plain offers only LOGIN) with that user and password; every attempt is a line of
<folder>/auth.log, "<mechanism> <user> ok|refused". The envelope file also says "TLS yes|no" and
"AUTH <user>" when the client logged on.
"""
import argparse
import datetime
import ipaddress
import os
import signal
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


def certificate(subject, issuer, key, signer, ca, host=None):
    now = datetime.datetime.utcnow()
    b = (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer)
         .public_key(key.public_key()).serial_number(x509.random_serial_number())
         .not_valid_before(now - datetime.timedelta(days=1))
         .not_valid_after(now + datetime.timedelta(days=2))
         .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if host is not None:
        try:
            name = x509.IPAddress(ipaddress.ip_address(host))
        except ValueError:
            name = x509.DNSName(host)
        b = b.add_extension(x509.SubjectAlternativeName([name]), critical=False)
    return b.sign(signer, hashes.SHA256())


def authority(folder, file_name, cn):
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
    cert = certificate(name, name, key, key, True)
    with open(os.path.join(folder, file_name), "wb") as f:
        f.write(pem(cert))
    return key, cert


def tls_context(folder, host):
    ca_key, ca_cert = authority(folder, "ca.pem", "Test mail authority")
    authority(folder, "other_ca.pem", "Unrelated authority")
    key = ec.generate_private_key(ec.SECP256R1())
    cert = certificate(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, host)]), ca_cert.subject, key,
                       ca_key, False, host)
    cert_file = os.path.join(folder, "server.pem")
    with open(cert_file, "wb") as f:
        f.write(pem(cert))
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert_file)
    return ctx


class Authenticator:
    def __init__(self, folder, account):
        self.folder = folder
        self.user, _, self.password = account.partition(":")

    def __call__(self, server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode("utf-8", "replace")
        ok = login == self.user and auth_data.password.decode("utf-8", "replace") == self.password
        with open(os.path.join(self.folder, "auth.log"), "a") as f:
            f.write("%s %s %s\n" % (mechanism, login, "ok" if ok else "refused"))
        return AuthResult(success=ok, handled=False, auth_data=auth_data)


class Store:
    def __init__(self, folder, reject_rcpt):
        self.folder = folder
        self.reject_rcpt = reject_rcpt
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        with open(os.path.join(self.folder, "rcpt.log"), "a") as f:
            f.write(address + "\n")
        if self.reject_rcpt:
            return "550 5.1.1 <%s>: mailbox unavailable" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, str(self.count))
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        with open(base + ".env", "w") as f:
            f.write("MAIL FROM %s\n" % envelope.mail_from)
            for r in envelope.rcpt_tos:
                f.write("RCPT TO %s\n" % r)
            f.write("TLS %s\n" % ("yes" if session.ssl is not None else "no"))
            if session.authenticated:
                f.write("AUTH %s\n" % session.auth_data.login.decode("utf-8", "replace"))
        os.rename(base + ".eml.tmp", base + ".eml")
        return "250 Message accepted for delivery"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--folder", required=True)
    ap.add_argument("--reject-rcpt", action="store_true")
    ap.add_argument("--tls", action="store_true")
    ap.add_argument("--cert-host", default="127.0.0.1")
    ap.add_argument("--auth")
    ap.add_argument("--no-plain", action="store_true")
    args = ap.parse_args()
    options = {}
    if args.tls:
        options.update(tls_context=tls_context(args.folder, args.cert_host), require_starttls=True)
    if args.auth:
        options.update(authenticator=Authenticator(args.folder, args.auth), auth_required=True,
                       auth_require_tls=True)
        if args.no_plain:
            options["auth_exclude_mechanism"] = ["PLAIN"]
    controller = Controller(Store(args.folder, args.reject_rcpt), hostname="127.0.0.1",
                            port=args.port, decode_data=False, **options)
    controller.start()
    print("READY", flush=True)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: done.set())
    done.wait()
    controller.stop()


if __name__ == "__main__":
    sys.exit(main())
