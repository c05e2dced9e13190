#!/usr/bin/env python3
"""A meter that speaks IEC 62056-21 mode C, for the tests of the core's readout driver.

Written from the standard's public description: the reading side signs on with "/?<address>!"
CR LF, the meter answers with its identification "/XXXZ<ident>" CR LF (Z the baud-rate
character), the reading side acknowledges with ACK V Z Y CR LF, and the meter sends its data
message STX <data block> ETX BCC (BCC: XOR of every byte after STX up to and including ETX). With
Y = '1' the meter enters programming mode: it asks for the password (SOH P0 STX (<seed>) ETX BCC),
takes it (SOH P1 STX (<password>) ETX BCC -> ACK or NAK), takes writes of its clock (SOH W1 STX
0.9.1(hh:mm:ss) / 0.9.2(YY-MM-DD) ETX BCC -> ACK) and ends at a break (SOH B0 ETX BCC).

Transport: --tcp PORT (a listener on 127.0.0.1; 0 chooses a port) or --tty PATH (a serial line,
for example one end of a socat pseudo-terminal pair). Prints "READY <port or path>" once it
listens. Faults for the tests: --silent N (the first N sign-ons get no answer), --bad-bcc N (the
first N data messages carry a wrong BCC). Every event is appended to --log as one line.
"""

import argparse
import os
import select
import socket
import sys
import termios
import time
import tty

SOH, STX, ETX, ACK, NAK = 0x01, 0x02, 0x03, 0x06, 0x15


def bcc(data):
    x = 0
    for b in data:
        x ^= b
    return x


class Meter:
    def __init__(self, args):
        self.args = args
        self.silent_left = args.silent
        self.bad_left = args.bad_bcc
        self.clock_offset = args.clock_offset
        self.registers = [
            ("F.F", "00000000"),
            ("C.1.0", args.serial),
            ("1.8.0", "00123.456*kWh"),
            ("1.8.1", "00100.250*kWh"),
            ("2.8.0", "00007.125*kWh"),
            ("32.7", "230.4*V"),
            ("14.7", "49.99*Hz"),
        ]
        for item in args.set or []:
            address, value = item.split("=", 1)
            self.registers = [(a, v) for a, v in self.registers if a != address]
            self.registers.append((address, value))
        self.reset()

    def reset(self):
        self.state = "idle"
        self.buf = b""
        self.baud = self.args.baud

    def log(self, text):
        if self.args.log:
            with open(self.args.log, "a") as f:
                f.write(text + "\n")

    def now(self):
        return time.localtime(time.time() + self.clock_offset)

    def readout(self):
        lines = ["%s(%s)" % (a, v) for a, v in self.registers]
        t = self.now()
        lines.append("0.9.1(%s)" % time.strftime("%H:%M:%S", t))
        lines.append("0.9.2(%s)" % time.strftime("%y-%m-%d", t))
        body = "".join(line + "\r\n" for line in lines) + "!\r\n"
        block = body.encode("ascii") + bytes([ETX])
        check = bcc(block)
        if self.bad_left > 0:
            self.bad_left -= 1
            check ^= 0x55
            self.log("bad-bcc")
        else:
            self.log("readout")
        return bytes([STX]) + block + bytes([check])

    def command(self, name, data):
        body = name.encode("ascii") + (bytes([STX]) + data.encode("ascii") if data else b"") + bytes([ETX])
        return bytes([SOH]) + body + bytes([bcc(body)])

    # Takes bytes from the line; returns the bytes to answer.
    def feed(self, data):
        self.buf += bytes(b & 0x7F for b in data)
        out = b""
        while True:
            answer, progressed = self.step()
            out += answer
            if not progressed:
                return out

    def step(self):
        if self.state == "idle":
            start = self.buf.find(b"/?")
            if start < 0:
                self.buf = self.buf[-1:]
                return b"", False
            end = self.buf.find(b"!\r\n", start)
            if end < 0:
                self.buf = self.buf[start:]
                return b"", False
            address = self.buf[start + 2:end].decode("ascii", "replace")
            self.buf = self.buf[end + 3:]
            self.log("signon /?%s!" % address)
            if address and self.args.address and address != self.args.address:
                self.log("not my address")
                return b"", True
            if self.silent_left > 0:
                self.silent_left -= 1
                self.log("silent")
                return b"", True
            self.state = "ident"
            return ("/%s%s%s\r\n" % (self.args.manufacturer, self.baud, self.args.ident)).encode("ascii"), True
        if self.state == "ident":
            if len(self.buf) < 6:
                return b"", False
            ack, self.buf = self.buf[:6], self.buf[6:]
            if ack[0] != ACK or ack[4:6] != b"\r\n":
                self.log("bad acknowledgement %r" % ack)
                self.reset()
                return b"", True
            self.log("ack %s" % ack[1:4].decode("ascii", "replace"))
            if ack[3:4] == b"1":
                self.state = "password"
                self.log("programming")
                return self.command("P0", "(%s)" % self.args.serial), True
            self.state = "idle"
            return self.readout(), True
        # programming mode: SOH <command> [STX <data>] ETX BCC
        start = self.buf.find(bytes([SOH]))
        if start < 0:
            self.buf = b""
            return b"", False
        etx = self.buf.find(bytes([ETX]), start)
        if etx < 0 or etx + 1 >= len(self.buf):
            self.buf = self.buf[start:]
            return b"", False
        message, self.buf = self.buf[start:etx + 2], self.buf[etx + 2:]
        body = message[1:-1]
        if bcc(body) != message[-1]:
            self.log("bad bcc from the reader")
            return bytes([NAK]), True
        stx = body.find(bytes([STX]))
        name = (body[:stx] if stx >= 0 else body[:-1]).decode("ascii", "replace")
        data = body[stx + 1:-1].decode("ascii", "replace") if stx >= 0 else ""
        if name == "B0":
            self.log("break")
            self.reset()
            return b"", True
        if name == "P1":
            if data == "(%s)" % self.args.password:
                self.log("password ok")
                self.state = "programming"
                return bytes([ACK]), True
            self.log("password bad")
            return bytes([NAK]), True
        if name == "W1" and self.state == "programming":
            self.log("write %s" % data)
            if self.write(data):
                return bytes([ACK]), True
            return bytes([NAK]), True
        self.log("refused %s" % name)
        return bytes([NAK]), True

    # 0.9.1(hh:mm:ss) and 0.9.2(YY-MM-DD) move the meter's clock.
    def write(self, data):
        t = self.now()
        try:
            if data.startswith("0.9.1(") and data.endswith(")"):
                h, m, s = (int(x) for x in data[6:-1].split(":"))
                wanted = time.mktime((t.tm_year, t.tm_mon, t.tm_mday, h, m, s, 0, 0, -1))
            elif data.startswith("0.9.2(") and data.endswith(")"):
                y, mo, d = (int(x) for x in data[6:-1].split("-"))
                wanted = time.mktime((2000 + y, mo, d, t.tm_hour, t.tm_min, t.tm_sec, 0, 0, -1))
            else:
                return False
        except ValueError:
            return False
        self.clock_offset = round(wanted - time.time())
        self.log("clock offset %d" % self.clock_offset)
        return True


def serve_fd(meter, read, write, wait):
    while True:
        ready, _, _ = select.select([wait], [], [], 5)
        if not ready:
            continue
        data = read()
        if not data:
            return
        answer = meter.feed(data)
        if answer:
            time.sleep(meter.args.reaction / 1000.0)
            write(answer)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tcp", type=int)
    p.add_argument("--tty")
    p.add_argument("--log")
    p.add_argument("--manufacturer", default="VLM")
    p.add_argument("--baud", default="5")
    p.add_argument("--ident", default="\\2METER")
    p.add_argument("--serial", default="12345678")
    p.add_argument("--address", default="")
    p.add_argument("--password", default="00000000")
    p.add_argument("--clock-offset", type=int, default=0)
    p.add_argument("--silent", type=int, default=0)
    p.add_argument("--bad-bcc", type=int, default=0)
    p.add_argument("--reaction", type=int, default=20, help="ms before an answer")
    p.add_argument("--set", action="append", help="ADDRESS=VALUE of a data set")
    args = p.parse_args()
    meter = Meter(args)
    if args.tty:
        fd = os.open(args.tty, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(fd)
        termios.tcflush(fd, termios.TCIOFLUSH)
        print("READY %s" % args.tty, flush=True)
        serve_fd(meter, lambda: os.read(fd, 4096), lambda b: os.write(fd, b), fd)
        return
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", args.tcp or 0))
    server.listen(4)
    print("READY %d" % server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        meter.log("connected")
        meter.reset()
        serve_fd(meter, lambda: conn.recv(4096), conn.sendall, conn)
        conn.close()
        meter.log("disconnected")


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
