#!/usr/bin/python3
"""A mail server for the communications library's tests (aiosmtpd, python3-aiosmtpd).

Listens on 127.0.0.1 at --port and stores every message it accepts as <folder>/<n>.eml, its
envelope as <n>.env ("MAIL FROM" and "RCPT TO" lines); every RCPT TO it is asked is a line of
<folder>/rcpt.log. --reject-rcpt answers 550 to every RCPT TO. Prints "READY" once it listens; SIGTERM stops it.
"""
import argparse
import os
import signal
import sys
import threading

from aiosmtpd.controller import Controller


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
        os.rename(base + ".eml.tmp", base + ".eml")
        return "250 Message accepted for delivery"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--folder", required=True)
    ap.add_argument("--reject-rcpt", action="store_true")
    args = ap.parse_args()
    controller = Controller(Store(args.folder, args.reject_rcpt), hostname="127.0.0.1",
                            port=args.port, decode_data=False)
    controller.start()
    print("READY", flush=True)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: done.set())
    done.wait()
    controller.stop()


if __name__ == "__main__":
    sys.exit(main())
