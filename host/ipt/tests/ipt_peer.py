#!/usr/bin/env python3
"""GPRS modems and client programs of the IP-T protocol, for the server's tests and benchmark.

Written from the protocol alone: a message is an 8-byte header (code, two marks, length of the
whole message, little-endian) and its data, sent after one ESC byte (0x1B); the bytes between
messages are relayed data, in which 0x1B is sent twice. Commands of the old protocol carry the
marks 'N','K' (from peers; 'K','N' from the server), the others a sequence number and 0.

Logins: the old one (0x8101) with account, password and connection key each XORed with the
15-byte text key from its own start; the public one (0xC001) in clear; the scrambled one
(0xC002) XORed as a whole with the 32-byte key. After a scrambled login every byte of both
directions counts a position of the connection key: old modems XOR the bytes outside an ESC
sequence (data and the ESC itself), new modems every byte.

    ipt_peer.py CONFIG SCENARIO    runs one scenario; CONFIG is a JSON text with "port", "tsc",
                                   "ipt" (hex) and "accounts" ({account: password}); prints "ok"
"""

import json
import select
import socket
import struct
import sys
import time

ESC = 0x1B
KIND0_ROWS = {0x0001, 0x0101, 0x0007, 0x0008, 0x000A, 0x000B, 0x0014, 0x0016}


def xor(data, key, start=0):
    return bytes(b ^ key[(start + i) % len(key)] for i, b in enumerate(data))


def text(value):
    """A text of a login: its bytes and the zero that ends it."""
    return value.encode() + b"\0"


def answer(accepted):
    """The data of the answer to a public or scrambled login."""
    return b"\1\0\0\0" if accepted else b"\0\0\0\0"


class Peer:
    """One TCP connection. kind: 0 old modem, 1 new modem, 2 client with a TELNB header,
    3 raw client ("Modem=")."""

    def __init__(self, port, kind):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.kind = kind
        self.key = None          # the connection key while scrambling
        self.out_pos = 0         # key positions of what we send and what we receive
        self.in_pos = 0
        self.seq = 0
        self.raw = b""           # received, not yet decoded
        self.data = bytearray()  # relayed data received
        self.msgs = []           # (code, mark1, mark2, data) received
        self.closed = False

    def close(self):
        self.sock.close()

    # ---- sending
    def _out(self, byte, apply):
        if self.key is None:
            return byte
        k = self.key[self.out_pos % len(self.key)]
        self.out_pos += 1
        return byte ^ k if apply else byte

    def header(self, code, length):
        if code & 0x7FFF in KIND0_ROWS:
            m1, m2 = ord("N"), ord("K")
        else:
            m1, m2 = self.seq & 0xFF, 0
            self.seq += 1
        return struct.pack("<HBBI", code, m1, m2, length + 8)

    def encode_data(self, payload):
        if self.kind == 3:
            return bytes(payload)
        out = bytearray()
        for b in payload:
            if b == ESC:
                out.append(self._out(ESC, True))
                out.append(self._out(ESC, self.kind == 1))
            else:
                out.append(self._out(b, True))
        return bytes(out)

    def encode_msg(self, code, payload=b"", esc=True, length=None):
        msg = self.header(code, len(payload) if length is None else length - 8) + payload
        out = bytearray()
        if esc:
            out.append(self._out(ESC, True))
        for b in msg:
            out.append(self._out(b, self.kind == 1))
        return bytes(out)

    def send(self, raw):
        self.sock.sendall(raw)

    def send_data(self, payload):
        self.send(self.encode_data(payload))

    def send_msg(self, code, payload=b""):
        self.send(self.encode_msg(code, payload))

    # ---- receiving
    def _in(self, byte, pos, apply):
        if self.key is None or not apply:
            return byte
        return byte ^ self.key[pos % len(self.key)]

    def recv_more(self, timeout):
        r, _, _ = select.select([self.sock], [], [], max(timeout, 0))
        if not r:
            return
        try:
            chunk = self.sock.recv(262144)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            self.closed = True
        self.raw += chunk

    def decode(self):
        raw, i, pos = self.raw, 0, self.in_pos
        new = self.kind == 1
        while i < len(raw):
            if self.kind == 3:
                self.data += raw[i:]
                i = len(raw)
                break
            b = self._in(raw[i], pos, True)
            if b != ESC:
                self.data.append(b)
                i += 1
                pos += 1
                continue
            if i + 1 >= len(raw):
                break
            if self._in(raw[i + 1], pos + 1, new) == ESC:
                self.data.append(ESC)
                i += 2
                pos += 2
                continue
            if len(raw) - i - 1 < 8:
                break
            header = bytes(self._in(raw[i + 1 + j], pos + 1 + j, new) for j in range(8))
            code, m1, m2, length = struct.unpack("<HBBI", header)
            if not 8 <= length <= 256:
                raise AssertionError("bad message from the server: %s" % header.hex())
            if len(raw) - i - 1 < length:
                break
            msg = bytes(self._in(raw[i + 1 + j], pos + 1 + j, new) for j in range(length))
            self.msgs.append((code, m1, m2, msg[8:]))
            i += 1 + length
            pos += 1 + length
        self.raw, self.in_pos = raw[i:], pos

    def pump(self, timeout):
        self.recv_more(timeout)
        self.decode()

    def unkey(self, raw, apply):
        return bytes(self._in(b, self.in_pos + j, apply) for j, b in enumerate(raw))

    def read_bare_msg(self, timeout=5):
        """A message without ESC (the answer to a login), read before the stream goes on."""
        end = time.time() + timeout
        new = self.kind == 1
        while True:
            if len(self.raw) >= 8:
                header = self.unkey(self.raw[:8], new)
                code, m1, m2, length = struct.unpack("<HBBI", header)
                if len(self.raw) >= length:
                    msg = self.unkey(self.raw[:length], new)
                    self.raw = self.raw[length:]
                    self.in_pos += length
                    return code, (m1, m2), msg[8:]
            if self.closed or time.time() > end:
                raise AssertionError("no login answer (closed=%s, %r)" % (self.closed, self.raw))
            self.recv_more(end - time.time())

    def wait_msg(self, code, timeout=5):
        end = time.time() + timeout
        while True:
            for n, m in enumerate(self.msgs):
                if m[0] == code:
                    del self.msgs[n]
                    return m[3]
            if time.time() > end or (self.closed and not self.raw):
                got = [hex(m[0]) for m in self.msgs]
                raise AssertionError("no message %04X; got %s" % (code, got))
            self.pump(min(0.2, end - time.time()))

    def wait_data(self, n, timeout=5):
        end = time.time() + timeout
        while len(self.data) < n:
            if time.time() > end or self.closed:
                raise AssertionError("%d of %d bytes came: %r"
                                     % (len(self.data), n, bytes(self.data[:64])))
            self.pump(min(0.2, end - time.time()))
        got = bytes(self.data[:n])
        del self.data[:n]
        return got

    def quiet(self, seconds):
        """Nothing is relayed to us for that long."""
        end = time.time() + seconds
        while time.time() < end:
            self.pump(end - time.time())
        assert not self.data, "unexpected data %r" % bytes(self.data[:64])

    def wait_closed(self, timeout=5):
        end = time.time() + timeout
        while not self.closed:
            if time.time() > end:
                raise AssertionError("the server kept the connection")
            self.pump(end - time.time())


class Modem(Peer):
    def login_old(self, cfg, account, password, key=bytes(range(100, 132)), accepted=True):
        tsc = cfg["tsc"]
        # Each part is XORed with the key from its own start.
        payload = b"".join(xor(part, tsc) for part in (text(account), text(password), key))
        self.send(self.header(0x8101, len(payload)) + payload)
        code, marks, data = self.read_bare_msg()
        assert code == 0x0001 and marks == (ord("K"), ord("N")), (hex(code), marks)
        assert data == (b"\0\0\0\0" if accepted else b"\1\0\0\0"), data
        if accepted:
            self.key, self.in_pos, self.out_pos = key[:20], 0, 0
            self.answer_requests({0x800B, 0x8014, 0x800A})

    def login_public(self, cfg, account, password, accepted=True):
        self.send(self.encode_msg(0xC001, text(account) + text(password), esc=False))
        code, _, data = self.read_bare_msg()
        assert code == 0x4001 and data == answer(accepted), (hex(code), data)
        if accepted:
            self.answer_requests({0xA001, 0xA003, 0xA000, 0xA004})

    def login_scrambled(self, cfg, account, password, key=bytes(range(7, 39)), accepted=True):
        clear = text(account) + text(password) + key
        self.send(self.encode_msg(0xC002, xor(clear, cfg["ipt"]), esc=False))
        if accepted:
            self.key, self.in_pos, self.out_pos = key, 0, 0
        code, _, data = self.read_bare_msg()
        assert code == 0x4002 and data == answer(accepted), (hex(code), data)
        if accepted:
            self.answer_requests({0xA001, 0xA003, 0xA000})

    def login(self, cfg, account, password):
        {0: self.login_old, 1: self.login_scrambled}[self.kind](cfg, account, password)

    def answer_requests(self, codes):
        """The server asks a modem that logged in for its firmware, identity and versions."""
        answers = {0x800B: (0x000B, b"FW 2.1\0"), 0x8014: (0x0014, b"DEV-OLD\0"),
                   0x800A: (0x000A, b"\2"), 0xA001: (0x2001, b"FW 7.3\0"),
                   0xA003: (0x2003, b"DEV-NEW\0"), 0xA000: (0x2000, b"\3"),
                   0xA004: (0x2004, b"\0" + bytes(8) + struct.pack("<i", -71))}
        for code in sorted(codes):
            self.wait_msg(code)
            self.send_msg(*answers[code])

    def answer_connect(self, response=1):
        """Takes the server's connect request and answers it: the number asked for."""
        if self.kind == 0:
            number = self.wait_msg(0x8007)
            self.send_msg(0x0007, bytes([response]))
        else:
            number = self.wait_msg(0x9003)
            self.send_msg(0x1003, bytes([response]))
        return number.rstrip(b"\0").decode()


class Client(Peer):
    def __init__(self, port, kind=2):
        super().__init__(port, kind)

    def identify(self, number):
        if self.kind == 2:
            self.send(b"<PROT:1 TELNB:" + number.encode() + b">")
        else:
            self.send(b"Modem=" + number.encode())
            assert self.wait_data(2) == b"OK"

    def ask(self, number, new=False):
        """Asks for a link to `number` in the old protocol (0x8007) or the new one (0x9003)."""
        self.send_msg(0x9003 if new else 0x8007, number.encode() + b"\0")

    def answer(self, new=False):
        return self.wait_msg(0x1003 if new else 0x0007)[0]

    def connect(self, number, new=False):
        self.ask(number, new)
        return self.answer(new)


def linked(cfg, modem_kind, client_number, modem=0, new=False, number=None):
    """A modem logged in and a client linked to it by the modem's number (or `number`, which
    the modem sees): the account, the modem and the client."""
    acc, pw = cfg["modems"][modem] if isinstance(modem, int) else modem
    m = Modem(cfg["port"], modem_kind)
    m.login(cfg, acc, pw)
    client = Client(cfg["port"])
    client.identify(client_number)
    client.ask(number or acc, new)
    assert m.answer_connect() == (number or acc)
    assert client.answer(new) == 1
    return acc, m, client


def pattern(n, seed):
    """n bytes with 0x1B among them (every 7th byte)."""
    return bytes(ESC if i % 7 == 3 else (i * 31 + seed) & 0xFF for i in range(n))


# ---- scenarios ------------------------------------------------------------------------------

def relay(cfg, kind, new_client):
    """A modem logs in, a client connects to it, data goes both ways with 0x1B bytes among it,
    the client closes the link."""
    acc, modem, client = linked(cfg, kind, "5550001", new=new_client)
    for size in (1, 100, 5000, 40000):
        down, up = pattern(size, 1), pattern(size, 2)
        client.send_data(down)
        modem.send_data(up)
        assert modem.wait_data(size) == down
        assert client.wait_data(size) == up
    # Closing: the request goes to the modem, its answer back to the client.
    client.send_msg(0x9004 if new_client else 0x8008)
    modem.wait_msg(0x8008 if kind == 0 else 0x9004)
    modem.send_msg(0x0008 if kind == 0 else 0x1004, b"\1")
    assert client.wait_msg(0x1004 if new_client else 0x0008) == b"\1"
    # Unpaired: what the modem sends now goes nowhere.
    modem.send_data(b"after the close")
    client.quiet(0.5)


def scenario_relay_old(cfg):
    relay(cfg, 0, False)


def scenario_relay_scrambled(cfg):
    relay(cfg, 1, True)


def scenario_relay_public_to_raw_client(cfg):
    """A raw client is found by its name; towards it a 0x1B goes once, from it a 0x1B reaches
    the modem doubled on the wire; "CheckServer" is answered by the server."""
    acc, pw = cfg["modems"][1]
    modem = Modem(cfg["port"], 1)
    modem.login_public(cfg, acc, pw)
    raw = Client(cfg["port"], 3)
    raw.identify("meter7")
    modem.send_msg(0x9003, b"ERGmeter7\0")
    assert modem.wait_msg(0x1003) == b"\1"
    modem.send_data(b"A\x1bB")
    assert raw.wait_data(3) == b"A\x1bB"
    raw.send(b"C\x1bD")
    got = b""
    end = time.time() + 5
    while len(got) < 4 and time.time() < end:
        modem.recv_more(0.2)
        got, modem.raw = got + modem.raw, b""
    assert got == b"C\x1b\x1bD", got
    raw.send(b"CheckServer")
    assert raw.wait_data(2) == b"OK"
    modem.quiet(0.3)


def scenario_integrity(cfg):
    """A message with a length of 300 flushes what the server holds of that connection; the
    link goes on with what comes next."""
    acc, modem, client = linked(cfg, 1, "5550002")
    bad = client.encode_msg(0x8007, b"", length=300)
    client.send(bad + client.encode_data(b"LOST"))
    time.sleep(0.5)
    client.send_data(b"KEPT")
    assert modem.wait_data(4) == b"KEPT"


def scenario_again_and_case(cfg):
    """A client asks for its partner's number again (answer 1, still paired); the number is
    matched without regard to case."""
    acc, modem, client = linked(cfg, 1, "5550003", modem=2, number=cfg["modems"][2][0].swapcase())
    assert client.connect(acc) == 1
    modem.quiet(0.3)
    assert not modem.msgs, modem.msgs  # the second request is not passed on
    client.send_data(b"still")
    assert modem.wait_data(5) == b"still"


def scenario_unknown_and_busy(cfg):
    second = Client(cfg["port"])
    second.identify("5550005")
    assert second.connect("999999") == 4
    acc, modem, first = linked(cfg, 0, "5550004")
    assert second.connect(acc) == 2
    assert second.connect("") == 4


def scenario_refused_connect(cfg):
    """A modem that refuses a connect frees the requester, who may ask again."""
    acc, pw = cfg["modems"][0]
    modem = Modem(cfg["port"], 1)
    modem.login(cfg, acc, pw)
    client = Client(cfg["port"])
    client.identify("5550006")
    client.ask(acc, new=True)
    modem.answer_connect(response=0)
    assert client.answer(new=True) == 0
    client.ask(acc, new=True)
    modem.answer_connect(response=1)
    assert client.answer(new=True) == 1


def scenario_wrong_logins(cfg):
    """Wrong passwords and unknown accounts get the refusal and the end of the connection, on
    each of the three logins; a malformed login too."""
    acc, pw = cfg["modems"][0]
    attempts = [
        lambda m: m.login_old(cfg, acc, pw + "x", accepted=False),
        lambda m: m.login_public(cfg, acc, "", accepted=False),
        lambda m: m.login_scrambled(cfg, "nobody", pw, accepted=False),
        lambda m: m.login_scrambled(cfg, acc, pw.upper(), accepted=False),
    ]
    for kind, attempt in zip((0, 1, 1, 1), attempts):
        modem = Modem(cfg["port"], kind)
        attempt(modem)
        modem.wait_closed()
    # An account without its zero: refused as well.
    modem = Modem(cfg["port"], 1)
    modem.send(modem.encode_msg(0xC001, b"A" * 100, esc=False))
    code, _, data = modem.read_bare_msg()
    assert code == 0x4001 and data == b"\0\0\0\0"
    modem.wait_closed()


def scenario_second_login(cfg):
    """A second login of a live account: refused with a wrong password (the first connection
    stays in use), replacing the first with the right one."""
    acc, first, client = linked(cfg, 1, "5550007")
    impostor = Modem(cfg["port"], 1)
    impostor.login_scrambled(cfg, acc, "guess", accepted=False)
    impostor.wait_closed()
    client.send_data(b"to the first")
    assert first.wait_data(12) == b"to the first"
    linked(cfg, 0, "5550008")  # the right password: the new connection takes the account
    first.wait_closed()


def scenario_client_with_a_modem_number(cfg):
    """A client may not take an account's name: the modem's connections are not for it."""
    acc, _ = cfg["modems"][0]
    client = Client(cfg["port"])
    client.identify(acc)
    client.wait_closed()


def scenario_logout_and_disconnect(cfg):
    """A modem's logout closes its link (the client gets the close request) and is answered;
    a client that goes away sends the new-protocol modem a close request."""
    acc, modem, client = linked(cfg, 1, "5550009", new=True)
    modem.send_msg(0xC004, b"\5")
    client.wait_msg(0x9004)
    assert modem.wait_msg(0x4004) == b"\1"
    # The modem keeps its connection and can be asked again; then the client goes.
    client.ask(acc, new=True)
    modem.answer_connect()
    assert client.answer(new=True) == 1
    client.close()
    modem.wait_msg(0x9004)


def scenario_unsupported(cfg):
    acc, pw = cfg["modems"][0]
    modem = Modem(cfg["port"], 1)
    modem.login(cfg, acc, pw)
    modem.send_msg(0xC008)  # a watchdog request the server does not serve
    assert modem.wait_msg(0x7FFF) == struct.pack("<H", 0xC008)
    # Answers too short for what the server reads from them are ignored; the link goes on.
    modem.send_msg(0x2004, b"\0\1\2")
    modem.send_msg(0x1000, b"")
    modem.send_msg(0xC008)
    assert modem.wait_msg(0x7FFF) == struct.pack("<H", 0xC008)


def scenario_unidentified(cfg):
    """A connection that does not identify itself is closed after 40 s."""
    peer = Peer(cfg["port"], 2)
    start = time.time()
    peer.wait_closed(timeout=60)
    took = time.time() - start
    assert 39 <= took <= 50, took


def scenario_fifty_pairs(cfg):
    """Fifty modems and fifty clients (the server's hundred users) relay at once; no byte goes
    to another pair."""
    modems, clients = [], []
    for i in range(50):
        _, m, c = linked(cfg, i % 2, "7%06d" % i, modem=cfg["pairs"][i])
        modems.append(m)
        clients.append(c)
    size = 20000
    for i in range(50):
        clients[i].send_data(pattern(size, i))
        modems[i].send_data(pattern(size, 100 + i))
    for i in range(50):
        assert modems[i].wait_data(size, timeout=20) == pattern(size, i), i
        assert clients[i].wait_data(size, timeout=20) == pattern(size, 100 + i), i


def main():
    cfg = json.loads(sys.argv[1])
    cfg["tsc"] = cfg["tsc"].encode()
    cfg["ipt"] = bytes.fromhex(cfg["ipt"])
    cfg["modems"] = [tuple(m) for m in cfg["modems"]]
    cfg["pairs"] = [tuple(m) for m in cfg.get("pairs", [])]
    globals()["scenario_" + sys.argv[2]](cfg)
    print("ok")


if __name__ == "__main__":
    main()
