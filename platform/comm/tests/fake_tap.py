#!/usr/bin/env python3
"""A paging terminal speaking TAP over TCP, for the communications library's tests.

Listens on 127.0.0.1 at --port, prints "READY", and serves one caller at a time: every CR before
the logon is answered "ID="; ESC PG1 CR logs on ("110 1.8", ACK, then the go-ahead ESC [p). Each
block (STX fields ETX checksum CR) is checked (three characters of the 12-bit sum of its 7-bit
bytes from STX to ETX) and logged as "BAD <block>", or as "PAGE <pager id> <text>" and answered
as --answer says:
  ack       "211 Page(s) Sent Successfully", ACK
  nak-once  NAK to the first block of the run, then ACK alone
  nak       NAK every time
  rs        "506 Illegal pager ID", RS
  none      nothing: the connection is closed
--late-id answers the first CR only when the caller has sent its CR again (then each gets its
"ID=") and logs on with a bare ACK. EOT CR is logged "EOT" and answered "115 Goodbye", ESC EOT; ESC EOT from the caller is logged
"ABORT". Lines go to --log.
"""
import argparse
import socket
import sys

STX, ETX, EOT, ACK, NAK, RS, ESC, CR = b"\x02", b"\x03", b"\x04", b"\x06", b"\x15", b"\x1e", b"\x1b", b"\r"


def checksum(block):
    total = sum(b & 0x7F for b in block) & 0xFFF
    return bytes([0x30 + ((total >> s) & 0xF) for s in (8, 4, 0)])


def handle(conn, args, log, state):
    buf = b""
    logged_on = False
    while True:
        data = conn.recv(4096)
        if not data:
            return
        buf += data
        while True:
            if logged_on and buf.startswith(STX):
                end = buf.find(ETX)
                if end < 0 or len(buf) < end + 5:
                    break
                block, tail = buf[:end + 1], buf[end + 1:end + 5]
                buf = buf[end + 5:]
                if tail[3:4] != CR or checksum(block) != tail[:3]:
                    log.write("BAD %r\n" % (block + tail))
                    conn.sendall(NAK + CR)
                    continue
                fields = block[1:-1].split(CR)
                log.write("PAGE %s %s\n" % (fields[0].decode("latin-1"), fields[1].decode("latin-1")))
                state["blocks"] += 1
                if args.answer == "none":
                    return
                if args.answer == "ack":
                    conn.sendall(b"211 Page(s) Sent Successfully" + CR + ACK + CR)
                elif args.answer == "nak" or (args.answer == "nak-once" and state["blocks"] == 1):
                    conn.sendall(NAK + CR)
                elif args.answer == "nak-once":
                    conn.sendall(ACK + CR)
                else:
                    conn.sendall(b"506 Illegal pager ID" + CR + RS + CR)
                continue
            cr = buf.find(CR)
            if cr < 0:
                break
            token, buf = buf[:cr], buf[cr + 1:]
            if token.startswith(ESC + EOT):
                log.write("ABORT\n")
                return
            if token.startswith(EOT):
                log.write("EOT\n")
                conn.sendall(b"115 Goodbye" + CR + ESC + EOT + CR)
                return
            if not logged_on and token == b"":
                if args.late_id and not state["asked"]:
                    # Held until the caller sends its CR again; then both get their "ID=".
                    state["asked"] = True
                    state["held"] = 1
                    continue
                state["asked"] = True
                conn.sendall(b"ID=" * (1 + state["held"]))
                state["held"] = 0
            elif not logged_on and token.startswith(ESC + b"PG1"):
                log.write("LOGON %s\n" % token[1:].decode("latin-1"))
                logged_on = True
                conn.sendall((b"" if args.late_id else b"110 1.8" + CR) + ACK + CR + ESC + b"[p" + CR)
            elif token:
                log.write("UNEXPECTED %r\n" % token)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--answer", choices=["ack", "nak-once", "nak", "rs", "none"], default="ack")
    ap.add_argument("--late-id", action="store_true")
    args = ap.parse_args()
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", args.port))
    srv.listen(5)
    print("READY", flush=True)
    log = open(args.log, "a", buffering=1)
    state = {"blocks": 0, "asked": False, "held": 0}
    while True:
        conn, _ = srv.accept()
        with conn:
            handle(conn, args, log, state)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(0)
