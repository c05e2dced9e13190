#!/usr/bin/python3
"""A reading program of EPQS meters, written from the protocol: it connects to the emulator over
TCP (optionally setting the serial line on the Moxa control port first, as a remote COM-port
driver does), sends request frames, checks every answer's CRC with crcmod's CRC-16/ARC, decodes
the tables (coefficient records, packed times, raw values) and compares what it reads with the
expectations of its scenario file.

Usage: epqs_reader.py scenario.json   -> exit 0 when every step gave what was expected.

Scenario: {"port": data port, "control_port": port or absent, "speed": line speed, "steps": [...]}
Steps ("conn" names a reader connection, 0 when absent):
  {"op": "connect", "conn": i}                  a new connection
  {"op": "close", "conn": i}
  {"op": "ask", "serial": n, "tab": t, "w": W,  one request (command 2; "cmd" and byte 7 "b7"
   "pieces": [k, ...],                           may be given; "pieces" splits the frame into
   expectations...}                              writes of these sizes)
  {"op": "unanswered", "serial": n, "tab": t}   a request that must get no answer (yet): the
                                                 answer of the next "ask" on the connection
                                                 comes first, unless a "late" step takes it
  {"op": "late", "conn": i}                     the answer to the connection's last unanswered
                                                 request arrives now (with status 2)
  {"op": "quiet", "conn": i, "seconds": s}      nothing arrives on the connection meanwhile
  {"op": "closed", "conn": i, "seconds": s}     the emulator closes the connection within s
                                                 seconds (nothing arriving before)
  {"op": "send", "conn": i, "hex": h,           bytes that are no request: h as they stand, or
   "framed": true}                               with a length byte before and the CRC after
  {"op": "send", "conn": i, "serial": n,        the first k bytes of a request
   "tab": t, "w": W, "cut": k}
Expectations of "ask":
  "status": 2 | 10       byte 8 of the answer (default 2)
  "data": hex            the whole data after the 9-byte header
  "length": n            the data length
  "now": [y,m,d,h,mi,s]  the packed time at data offset 0
  "profile": {"period": p, "scale": x, "values": [v | null, ...]}   tables 0x10..0x1F
  "values": {"count": n, "e": e, "scale": x, "values": [v | null, ...]}  tables 0x20..0x3A
  "times": [[y,m,d,h,mi,s] | null, ...]      table 0x23
  "text": "..."          identification text, zero-padded to the data length
  "instant": true        table 0x70: the five coefficients and the values they scale (50 Hz,
                         3 x 220 V, 3 x 1 A, 3 x 50, 60, 70 W, 3 x 0.5)
"""
import json
import socket
import struct
import sys
import time

import crcmod.predefined

TIMEOUT = 60.0
crc16 = crcmod.predefined.mkCrcFun("crc-16")  # CRC-16/ARC: reflected 0xA001, initial 0


class Failure(Exception):
    pass


def bcd_serial(n):
    digits = "%012d" % n
    out = bytearray(6)
    for i in range(6):  # byte 1 holds the two lowest digits
        pair = digits[10 - 2 * i:12 - 2 * i]
        out[i] = int(pair[0]) << 4 | int(pair[1])
    return bytes(out)


def request(serial, cmd, tab, w, b7=0):
    body = bytearray([0]) + bcd_serial(serial) + bytes([b7, cmd, tab, (w >> 8) & 0xFF, w & 0xFF])
    body[0] = len(body) + 2
    c = crc16(bytes(body))
    return bytes(body) + bytes([c & 0xFF, c >> 8])


def unpack_time(v):
    return [2000 + (v >> 25), (v >> 21) & 0x0F, (v >> 16) & 0x1F, (v >> 11) & 0x1F, (v >> 5) & 0x3F, (v & 0x1F) * 2]


class Coef:
    def __init__(self, raw):
        self.fraction, self.integer, self.e, self.type = struct.unpack("<IHBB", raw)
        if self.type != 0x6B:
            raise Failure("coefficient type %02X" % self.type)
        self.k = self.integer + self.fraction / 2.0 ** 32

    def value(self, raw):
        return raw * self.k / 10.0 ** self.e

    def top(self, size):
        return self.value(32767 if size == 2 else 2147483647)


class Link:
    def __init__(self, port):
        deadline = time.monotonic() + TIMEOUT
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.buf = b""

    def read(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise Failure("the emulator closed the connection")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def answer(self):
        head = self.read(1)
        frame = head + self.read(head[0] - 1)
        c = crc16(frame[:-2])
        if frame[-2] != c & 0xFF or frame[-1] != c >> 8:
            raise Failure("answer CRC wrong: %s" % frame.hex())
        return frame

    def closed_within(self, seconds):
        self.sock.settimeout(seconds)
        try:
            chunk = self.sock.recv(4096)
        except socket.timeout:
            raise Failure("still open after %s s" % seconds)
        finally:
            self.sock.settimeout(TIMEOUT)
        if chunk:
            raise Failure("unexpected bytes: %s" % chunk.hex())

    def quiet(self, seconds):
        self.sock.settimeout(seconds)
        try:
            chunk = self.sock.recv(4096)
        except socket.timeout:
            chunk = None
        finally:
            self.sock.settimeout(TIMEOUT)
        if chunk is not None:
            raise Failure("unexpected bytes: %s" % chunk.hex())


def set_line(port, speed):
    """The remote COM-port driver's line setting on the control port: command 0x10 (rate index,
    line control byte 8N1) and command 0x12 (DTR on, RTS off); each is answered 'OK'."""
    rates = {9600: 6, 19200: 7, 38400: 8}
    deadline = time.monotonic() + TIMEOUT
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
    s.sendall(bytes([0x10, 2, rates[speed], 0x03, 0x12, 2, 1, 0]))
    got = b""
    while len(got) < 6:
        chunk = s.recv(64)
        if not chunk:
            raise Failure("control port closed")
        got += chunk
    if got != b"\x10OK\x12OK":
        raise Failure("control answers %s" % got.hex())
    return s


def close_to(got, want, step, what):
    if want is None:
        if got is not None:
            raise Failure("%s: %r where none was expected" % (what, got))
        return
    if got is None:
        raise Failure("%s: missing, expected %r" % (what, want))
    if abs(got - want) > step:
        raise Failure("%s: %r, expected %r (step %g)" % (what, got, want, step))


def check_scale(coef, size, scale, what):
    top = coef.top(size)
    if abs(top - scale) > scale * 1e-6:
        raise Failure("%s: the scale reaches %r, expected %r" % (what, top, scale))


def check_ask(step, req, frame):
    what = "TAB 0x%02X W=0x%04X" % (step["tab"], step.get("w", 0))
    if frame[0] != len(frame):
        raise Failure("%s: length byte %d of %d" % (what, frame[0], len(frame)))
    if frame[1:8] != req[1:8]:
        raise Failure("%s: header %s does not repeat %s" % (what, frame[1:8].hex(), req[1:8].hex()))
    status = step.get("status", 2)
    if frame[8] != status:
        raise Failure("%s: status %02X, expected %02X" % (what, frame[8], status))
    data = frame[9:-2]
    if "data" in step and data.hex() != step["data"]:
        raise Failure("%s: data %s, expected %s" % (what, data.hex(), step["data"]))
    if "length" in step and len(data) != step["length"]:
        raise Failure("%s: %d data bytes, expected %d" % (what, len(data), step["length"]))
    if "now" in step and unpack_time(struct.unpack_from("<I", data, 0)[0]) != step["now"]:
        raise Failure("%s: time %r, expected %r" % (what, unpack_time(struct.unpack_from("<I", data, 0)[0]), step["now"]))
    if "text" in step:
        want = step["text"].encode() + bytes(len(data) - len(step["text"].encode()))
        if data != want:
            raise Failure("%s: text %r, expected %r" % (what, data, want))
    if "profile" in step:
        p = step["profile"]
        period, one, zero, count = struct.unpack_from("<HBBH", data, 4)
        if (period, one, zero, count) != (p["period"], 1, 0, 2000):
            raise Failure("%s: profile head %r" % (what, (period, one, zero, count)))
        coef = Coef(data[10:18])
        check_scale(coef, 2, p["scale"], what)
        raws = [struct.unpack_from("<H", data, 18 + 2 * i)[0] for i in range((len(data) - 18) // 2)]
        if len(raws) != len(p["values"]):
            raise Failure("%s: %d values, expected %d" % (what, len(raws), len(p["values"])))
        for i, (r, v) in enumerate(zip(raws, p["values"])):
            close_to(None if r == 0xFFFF else coef.value(r), v, coef.value(1), "%s value %d" % (what, i))
    if step.get("instant"):
        if len(data) != 97:
            raise Failure("%s: %d data bytes" % (what, len(data)))
        coefs = [Coef(data[4 + 8 * i:12 + 8 * i]) for i in range(5)]
        for i, (e, x) in enumerate([(2, 55), (1, 230), (3, 10), (1, 100), (4, 1)]):
            if coefs[i].e != e:
                raise Failure("%s: coefficient %d has exponent %d" % (what, i, coefs[i].e))
            check_scale(coefs[i], 2, x, what)
        expected = [(52, 0, 50)] + [(54 + 2 * i, 1, 220) for i in range(3)] + [(60 + 2 * i, 2, 1) for i in range(3)] + \
            [(66 + 2 * i, 3, 50) for i in range(3)] + [(72 + 2 * i, 3, 60) for i in range(3)] + \
            [(78 + 2 * i, 3, 70) for i in range(3)] + [(84 + 2 * i, 4, 0.5) for i in range(3)]
        for at, c, v in expected:
            raw = struct.unpack_from("<H", data, at)[0]
            close_to(coefs[c].value(raw), v, coefs[c].value(1), "%s offset %d" % (what, at))
        if any(data[44:52]) or any(data[90:97]):
            raise Failure("%s: reserved bytes are not zero" % what)
    if "values" in step or "times" in step:
        n = data[4]
        if struct.unpack_from("<H", data, 5)[0] != n:
            raise Failure("%s: counts %d and %d" % (what, n, struct.unpack_from("<H", data, 5)[0]))
        coef = Coef(data[7:15])
        raws = [struct.unpack_from("<I", data, 15 + 4 * i)[0] for i in range(n)]
        if len(data) != 15 + 4 * n:
            raise Failure("%s: %d data bytes for %d values" % (what, len(data), n))
        if "values" in step:
            v = step["values"]
            if n != v["count"] or coef.e != v["e"]:
                raise Failure("%s: %d values with exponent %d" % (what, n, coef.e))
            check_scale(coef, 4, v["scale"], what)
            for i, (r, want) in enumerate(zip(raws, v["values"])):
                got = None if r == 0xFFFFFFFF else coef.value(struct.unpack("<i", struct.pack("<I", r))[0])
                close_to(got, want, coef.value(1), "%s value %d" % (what, i))
        if "times" in step:
            for i, (r, want) in enumerate(zip(raws, step["times"])):
                got = None if r == 0xFFFFFFFF else unpack_time(r)
                if got != want:
                    raise Failure("%s: time %d is %r, expected %r" % (what, i, got, want))


def main():
    with open(sys.argv[1]) as f:
        scenario = json.load(f)
    links = {}
    controls = []
    pending = {}  # unanswered requests per connection
    for number, step in enumerate(scenario["steps"]):
        op = step["op"]
        conn = step.get("conn", 0)
        try:
            if op == "connect":
                if scenario.get("control_port") and not controls:
                    controls.append(set_line(scenario["control_port"], scenario.get("speed", 9600)))
                links[conn] = Link(scenario["port"])
            elif op == "close":
                links.pop(conn).sock.close()
            elif op in ("ask", "unanswered"):
                req = request(step["serial"], step.get("cmd", 2), step["tab"], step.get("w", 0), step.get("b7", 0))
                link = links[conn]
                at = 0
                for size in step.get("pieces", [len(req)]):
                    link.sock.sendall(req[at:at + size])
                    at += size
                    time.sleep(0.05)
                link.sock.sendall(req[at:])
                if op == "unanswered":
                    pending[conn] = req
                    continue
                frame = link.answer()
                if frame[1:8] != req[1:8] and conn in pending:
                    raise Failure("an answer to the request that must stay unanswered")
                pending.pop(conn, None)
                check_ask(step, req, frame)
            elif op == "late":
                frame = links[conn].answer()
                req = pending.pop(conn)
                if frame[1:8] != req[1:8] or frame[8] != 2:
                    raise Failure("late answer %s to %s" % (frame.hex(), req.hex()))
            elif op == "send":
                if "hex" in step:
                    data = bytes.fromhex(step["hex"])
                    if step.get("framed"):
                        body = bytes([len(data) + 3]) + data
                        c = crc16(body)
                        data = body + bytes([c & 0xFF, c >> 8])
                else:
                    data = request(step["serial"], 2, step["tab"], step.get("w", 0))[:step["cut"]]
                links[conn].sock.sendall(data)
            elif op == "quiet":
                links[conn].quiet(step["seconds"])
            elif op == "closed":
                links.pop(conn).closed_within(step["seconds"])
            else:
                raise Failure("unknown step " + op)
        except (Failure, OSError) as e:
            print("step %d (%s): %s" % (number, json.dumps(step), e))
            return 1
    for link in links.values():
        link.sock.close()
    for c in controls:
        c.close()
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
