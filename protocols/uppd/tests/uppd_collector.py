#!/usr/bin/env python3
"""A UPPD data collector, written from the protocol's description with the standard library only.

Packets: 0x7E, priority, a random byte, channels (sender << 4 | receiver), control (kind in bits
0-2: 0 INFO, 1 DISC, 2 RR, 3 BUSY; 0x40 first fragment, 0x80 last), sequence (NS << 4 | NR), a
16-bit big-endian length, the data, then HMAC-MD5 of all that under the session key (16 zero
bytes until the logon is through). Messages travel in 1024-byte fragments, each sent after the
receiver's RR for the one before; DISC answers the last.

Usage: uppd_collector.py '<json config>' <scenario>
config: port, user, password, obj_id, ts, and per scenario what it needs (count).
The result is one JSON object on standard output."""
import hashlib
import hmac
import json
import os
import socket
import struct
import sys
import time

INFO, DISC, RR, BUSY = 0, 1, 2, 3
AUTHSRVINFO, AUTHCLNTREQ, AUTHSRVRESP = 0x200, 0x201, 0x202
STDDATA, STDQUERY = 0x104, 0x101


class Closed(Exception):
    pass


class Collector:
    def __init__(self, port, timeout=30.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.timeout = timeout
        self.key = bytes(16)
        self.buf = b""
        self.inbox = []          # complete messages received
        self.assembling = {}     # sender's channel -> (our receive channel, expected NS, bytes)
        self.answers = []        # DISC/RR/BUSY packets for our send channel
        self.bad_digests = 0
        self.fragments_sent = 0

    # ---- packets ----
    def packet(self, frm, to, control, seq, data=b"", key=None):
        body = struct.pack(">BBBBBBH", 0x7E, 0, os.urandom(1)[0], (frm << 4) | (to & 15), control, seq, len(data))
        body += data
        return body + hmac.new(self.key if key is None else key, body, hashlib.md5).digest()

    def send_packet(self, frm, to, control, seq, data=b"", key=None):
        self.sock.sendall(self.packet(frm, to, control, seq, data, key))

    def read_packet(self, deadline):
        """The next packet with a good digest, or None when the deadline passes."""
        while True:
            while True:
                i = self.buf.find(b"\x7e")
                if i < 0:
                    self.buf = b""
                    break
                self.buf = self.buf[i:]
                if len(self.buf) < 8:
                    break
                n = struct.unpack(">H", self.buf[6:8])[0]
                if len(self.buf) < 8 + n + 16:
                    break
                body, digest = self.buf[: 8 + n], self.buf[8 + n: 8 + n + 16]
                self.buf = self.buf[8 + n + 16:]
                if not hmac.compare_digest(hmac.new(self.key, body, hashlib.md5).digest(), digest):
                    self.bad_digests += 1
                    continue
                return {"from": body[3] >> 4, "to": body[3] & 15, "control": body[4], "ns": body[5] >> 4,
                        "nr": body[5] & 15, "data": body[8:]}
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not chunk:
                raise Closed()
            self.buf += chunk

    def pump(self, deadline):
        """Handles one packet: fragments are answered at once and assembled into the inbox;
        answers for our sender wait in `answers`. False when nothing came in time."""
        p = self.read_packet(deadline)
        if p is None:
            return False
        kind = p["control"] & 7
        if kind != INFO:
            self.answers.append(p)
            return True
        first, last = p["control"] & 0x40, p["control"] & 0x80
        if first:
            used = {v[0] for v in self.assembling.values()}
            ours = next(c for c in range(16) if c not in used)
            self.assembling[p["from"]] = [ours, 0, b""]
        entry = self.assembling.get(p["from"])
        if entry is None or p["ns"] != entry[1]:
            return True
        entry[2] += p["data"]
        self.send_packet(entry[0], p["from"], 0xC1 if last else 0xC2, entry[1])
        entry[1] = (entry[1] + 1) % 16
        if last:
            self.inbox.append(entry[2])
            del self.assembling[p["from"]]
        return True

    # ---- messages ----
    def send_message(self, data, chan=0):
        """Sends a message over our send channel `chan` and waits for its DISC."""
        deadline = time.monotonic() + self.timeout
        frags = [data[i:i + 1024] for i in range(0, len(data), 1024)]
        dest = 0
        for i, frag in enumerate(frags):
            control = (0x40 if i == 0 else 0) | (0x80 if i == len(frags) - 1 else 0)
            self.send_packet(chan, dest, control, (i % 16) << 4, frag)
            self.fragments_sent += 1
            want = DISC if i == len(frags) - 1 else RR
            while True:
                got = [a for a in self.answers if a["to"] == chan]
                if got:
                    a = got[0]
                    self.answers.remove(a)
                    if a["control"] & 7 == BUSY:
                        raise RuntimeError("BUSY")
                    if a["control"] & 7 != want or a["nr"] != i % 16:
                        raise RuntimeError("unexpected answer %r" % a)
                    dest = a["from"]
                    break
                if not self.pump(deadline):
                    raise RuntimeError("no answer to fragment %d" % i)

    def recv_message(self, timeout=None):
        deadline = time.monotonic() + (self.timeout if timeout is None else timeout)
        while not self.inbox:
            if not self.pump(deadline):
                return None
        return self.inbox.pop(0)

    # ---- logon ----
    def logon(self, user, password):
        info = self.recv_message()
        typ, srv_id, chal_len = struct.unpack(">IQI", info[:16])
        assert typ == AUTHSRVINFO and chal_len == 16, info
        srv_chal = info[16:32]
        clnt_id = struct.unpack(">Q", os.urandom(8))[0]
        clnt_chal = os.urandom(16)
        name = user.encode() + b"\0"
        k = hashlib.md5(name + srv_chal + clnt_chal + password.encode() + b"\0").digest()
        proof = hmac.new(k, struct.pack(">Q", (srv_id + 1) % 2**64), hashlib.md5).digest()
        req = struct.pack(">II", AUTHCLNTREQ, len(name)) + name + struct.pack(">QI", clnt_id, 16) + clnt_chal
        req += struct.pack(">I", 16) + proof
        req += bytes(-len(req) % 4)
        self.send_message(req)
        resp = self.recv_message()
        typ, status = struct.unpack(">IB", resp[:5])
        assert typ == AUTHSRVRESP, resp
        proof_ok = None
        if status == 0:
            hk_len = struct.unpack(">I", resp[5:9])[0]
            expect = hmac.new(k, struct.pack(">Q", (clnt_id + 1) % 2**64), hashlib.md5).digest()
            proof_ok = hk_len == 16 and hmac.compare_digest(resp[9:25], expect)
            if proof_ok:
                self.key = k
        return status, proof_ok, k


# ---- standard data ----
def pad4(b):
    return b + bytes(-len(b) % 4)


def doubles(values):
    return b"".join(struct.pack(">d", v) for v in values)


def mettval(ts, chans, zones, values, quals):
    b = struct.pack(">IIII", 5, len(chans), len(zones), ts) + b"".join(struct.pack(">I", c) for c in chans)
    return pad4(b + pad4(bytes(zones)) + doubles(values) + bytes(quals))


def energy(ts, fract, chans, zones, values, quals):
    b = struct.pack(">IIIII", 7, len(chans), len(zones), ts, fract) + b"".join(struct.pack(">I", c) for c in chans)
    return pad4(b + pad4(bytes(zones)) + doubles(values) + bytes(quals))


def lp(ts, fract, chans, count, values, quals):
    b = struct.pack(">IIIII", 9, len(chans), count, ts, fract) + b"".join(struct.pack(">I", c) for c in chans)
    return pad4(b + doubles(values) + bytes(quals))


def stddata(obj_id, parts, data_id=1, group_id=2):
    return struct.pack(">I", STDDATA) + bytes(8) + struct.pack(">IIII", data_id, group_id, obj_id, len(parts)) + \
        b"".join(parts)


def examples(cfg):
    """The meter readings of 2 channels in 3 zones, a load profile of channel 12 over two half
    hours, and energy of channel 5 per day in two zones."""
    ts = cfg["ts"]
    m = mettval(ts, [11, 12], [1, 2, 3], [100.5, 101.25, 102, 200.5, 201.25, 202], [100, 101, 50, 100, 108, 116])
    assert len(m) == 84, len(m)
    profile = lp(ts + 1000, 6, [12], 2, [1.5, 2.5], [100, 100])
    day = energy(ts, 8, [5], [1, 2], [10.125, 20.25], [100, 100])
    return [stddata(cfg["obj_id"], [m, profile, day])]


def big_message(cfg):
    """One message of exactly 64 KiB: load profiles of channels 1.. in 1,000-interval pieces."""
    total = 65536 - 28
    parts, chan = [], 1
    while total > 0:
        count = min(1000, (total - 24) // 9)
        part = lp(cfg["ts"], 6, [chan], count, [float(chan * 10000 + i) for i in range(count)], [100] * count)
        if len(part) > total:
            count -= 1
            part = lp(cfg["ts"], 6, [chan], count, [float(chan * 10000 + i) for i in range(count)], [100] * count)
        parts.append(part)
        total -= len(part)
        chan += 1
    message = stddata(cfg["obj_id"], parts)
    assert len(message) == 65536, len(message)
    return message, sum((len(p) - 24) // 9 for p in parts)


def main():
    cfg = json.loads(sys.argv[1])
    scenario = sys.argv[2]
    c = Collector(cfg["port"], cfg.get("timeout", 120.0))
    out = {}
    if scenario == "logon":
        status, proof_ok, _ = c.logon(cfg["user"], cfg["password"])
        out = {"status": status, "proof_ok": proof_ok}
        if status != 0:  # the server closes after a refusal
            try:
                c.recv_message(timeout=10)
                out["closed"] = False
            except Closed:
                out["closed"] = True
    elif scenario == "before_logon":
        c.recv_message()  # the server's first message, acknowledged
        c.send_message(examples(cfg)[0], chan=3)  # signed with the zero key
        c.send_message(struct.pack(">I", STDQUERY), chan=3)
        out = {"delivered": True}
    elif scenario == "examples":
        status, proof_ok, _ = c.logon(cfg["user"], cfg["password"])
        for m in examples(cfg):
            c.send_message(m, chan=1)
        out = {"status": status, "proof_ok": proof_ok}
    elif scenario == "zero_key_after_logon":
        status, proof_ok, k = c.logon(cfg["user"], cfg["password"])
        c.key = bytes(16)
        c.send_packet(2, 0, 0xC0, 0, struct.pack(">I", STDQUERY))
        zero_answered = c.pump(time.monotonic() + 2.0)
        c.key = k
        c.send_message(struct.pack(">I", STDQUERY), chan=2)
        out = {"status": status, "zero_answered": zero_answered, "k_answered": True}
    elif scenario == "big":
        c.logon(cfg["user"], cfg["password"])
        message, values = big_message(cfg)
        before = c.fragments_sent
        c.send_message(message)
        out = {"fragments": c.fragments_sent - before, "values": values}
    elif scenario == "many":
        c.logon(cfg["user"], cfg["password"])
        for i in range(cfg["count"]):
            part = mettval(cfg["ts"] + 1800 * i, [21], [1], [float(i)], [100])
            c.send_message(stddata(cfg["obj_id"], [part], data_id=i), chan=i % 16)
        out = {"sent": cfg["count"]}
    else:
        raise SystemExit("unknown scenario " + scenario)
    out["bad_digests"] = c.bad_digests
    # A little time for the last DISC to be taken before the connection goes.
    c.sock.shutdown(socket.SHUT_WR)
    try:
        c.sock.settimeout(10)
        while c.sock.recv(4096):
            pass
    except OSError:
        pass
    print(json.dumps(out))


if __name__ == "__main__":
    main()
