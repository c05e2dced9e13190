#!/usr/bin/env python3
"""An SMS centre speaking EMI/UCP over TCP, for the communications library's tests.

Listens on 127.0.0.1 at --port, prints "READY", and reads UCP frames (STX ... ETX). Every frame
is checked on its own (the LEN field, the two-digit checksum of the bytes from TRN to the last
'/') and logged as "BAD <frame>" or, for an operation 51 submission, as "SUBMIT <AdC> <MT>
<text>" with the text decoded from its IRA hex digits. The answer follows --answer:
  ack     positive result "R/51/A//<AdC>:<time>/"
  nack    negative result "R/51/N/02/Syntax error/"
  none    no answer: the connection is closed
"""
import argparse
import socket
import sys
import time

STX, ETX = b"\x02", b"\x03"


def checksum(body):
    return "%02X" % (sum(body.encode("latin-1")) & 0xFF)


def frame(trn, rest):
    data = "R/51/" + rest
    length = 9 + len(data) + 2
    body = "%s/%05d/%s" % (trn, length, data)
    return STX + (body + checksum(body)).encode("latin-1") + ETX


def handle(conn, args, log):
    buf = b""
    while True:
        data = conn.recv(4096)
        if not data:
            return
        buf += data
        while STX in buf and ETX in buf[buf.index(STX):]:
            start = buf.index(STX)
            end = buf.index(ETX, start)
            raw = buf[start + 1:end].decode("latin-1")
            buf = buf[end + 1:]
            body, cs = raw[:-2], raw[-2:]
            fields = body.split("/")
            if checksum(body) != cs.upper() or int(fields[1]) != len(raw) or fields[2:4] != ["O", "51"]:
                log.write("BAD %s\n" % raw)
                continue
            adc, mt, msg = fields[4], fields[22], fields[24]
            log.write("SUBMIT %s %s %s\n" % (adc, mt, bytes.fromhex(msg).decode("latin-1")))
            if args.answer == "none":
                return
            if args.answer == "ack":
                conn.sendall(frame(fields[0], "A//%s:%s/" % (adc, time.strftime("%d%m%y%H%M%S"))))
            else:
                conn.sendall(frame(fields[0], "N/02/Syntax error/"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--answer", choices=["ack", "nack", "none"], default="ack")
    args = ap.parse_args()
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", args.port))
    srv.listen(5)
    print("READY", flush=True)
    log = open(args.log, "a", buffering=1)
    while True:
        conn, _ = srv.accept()
        with conn:
            handle(conn, args, log)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(0)
