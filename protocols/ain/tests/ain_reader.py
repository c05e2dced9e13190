#!/usr/bin/python3
"""A reading program of AIN meters, written from the protocol: it speaks to the emulator over
TCP (optionally setting the serial line on the Moxa control port first, as a remote COM-port
driver does), checks every answer's CRC with binascii.crc_hqx (CRC-16/XMODEM), puts long class
answers together from their packets, decodes load profiles, and compares what it reads with the
expectations of its scenario file.

Usage: ain_reader.py scenario.json   -> exit 0 when every step gave what was expected.

Scenario: {"port": data port, "control_port": port or absent, "speed": line speed, "steps": [...]}
Steps (each may carry expectations):
  {"op": "who", "devnum": n, "answer": hex}          who-are-you; the whole answer frame
  {"op": "password", "text": "...", "answer": hex}
  {"op": "read", "cls": c, "len": n, "ofs": n,        class read, continued until the last packet
   "status": 0|6, "data": hex, "data_prefix": hex, "lengths": [L...], "seq": s,
   "profile": {"channels": k, "days": [{"date": [yy,mm,dd], "flag": b, "words": [[w,...],...]}]}}
  {"op": "continue", "answer": hex}                  one continue-read request
  {"op": "raw", "hex": bytes, "answers": [hex...]}   bytes as they are, then exactly these answer
                                                     frames (none: the next step's answer must be
                                                     the first bytes read)
  {"op": "terminate"}
"""
import binascii
import json
import socket
import sys
import time

TIMEOUT = 60.0


def crc(data):
    return binascii.crc_hqx(bytes(data), 0)


def frame(body):
    c = crc(body)
    return bytes(body) + bytes([c >> 8, c & 0xFF])


class Failure(Exception):
    pass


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

    def send(self, data):
        self.sock.sendall(data)

    def read(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise Failure("the emulator closed the connection")
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def answer(self):
        """One answer frame: the length follows from the command byte and, for class reads, the
        status and L bytes."""
        head = self.read(2)
        if head[0] != 0x02:
            raise Failure("answer without STX: %s" % head.hex())
        cmd = head[1]
        if cmd == 0x05:
            status = self.read(1)
            if status[0] == 0x06:
                rest = self.read(1 + 2)
                body = head + status + rest[:1]
                rest = rest[1:]
            else:
                seq_l = self.read(2)
                l = seq_l[1]
                n = 64 if l == 0x40 else l - 0x80
                if n < 0:
                    raise Failure("bad L byte %02X" % l)
                data = self.read(n)
                rest = self.read(2)
                body = head + status + seq_l + data
        elif cmd == 0x18:
            body = head + self.read(2)
            rest = self.read(2)
        elif cmd == 0xFE:
            body = head + self.read(11)
            rest = self.read(2)
        else:
            raise Failure("unknown answer command %02X" % cmd)
        if crc(body) != (rest[0] << 8 | rest[1]):
            raise Failure("CRC of the answer does not hold: %s" % (body + rest).hex())
        return body + rest


def check(name, got, want):
    if got != want:
        raise Failure("%s: got %r, expected %r" % (name, got, want))


def checksum(data):
    return (0xFF - sum(data)) & 0xFF


def bcd(b):
    return (b >> 4) * 10 + (b & 0x0F)


def decode_profile(data, channels, period):
    """Day blocks: 6-byte header (YY MM DD flag 00 checksum), then one word per channel per
    interval; only the last block may be shorter than a whole day."""
    days = []
    per_day = 1440 // period
    pos = 0
    while pos < len(data):
        head = data[pos:pos + 6]
        if len(head) < 6:
            raise Failure("a day header is cut: %s" % data[pos:].hex())
        n = min(per_day, (len(data) - pos - 6) // (2 * channels)) if channels else 0
        end = pos + 6 + n * 2 * channels
        if n < per_day and end != len(data):
            raise Failure("a short day block that is not the last")
        block = bytearray(data[pos:end])
        cs = block[5]
        block[5] = 0
        if checksum(block) != cs:
            raise Failure("day checksum does not hold at %d" % pos)
        words = []
        for i in range(n):
            at = pos + 6 + i * 2 * channels
            words.append([data[at + 2 * k] << 8 | data[at + 2 * k + 1] for k in range(channels)])
        days.append({"date": [bcd(head[0]), bcd(head[1]), bcd(head[2])], "flag": head[3], "words": words})
        pos = end
    return days


def class_read(link, step):
    body = bytes([0x02, 0x05, 0x00]) + step.get("len", 0).to_bytes(2, "big") + \
        step.get("ofs", 0).to_bytes(2, "big") + bytes([step["cls"]])
    link.send(frame(body))
    data, lengths, seqs, status = b"", [], [], None
    while True:
        a = link.answer()
        status = a[2]
        seqs.append(a[3])
        if status != 0x00:
            break
        lengths.append(a[4])
        data += a[5:-2]
        if a[4] != 0x40:
            break
        if len(lengths) > 2000:
            raise Failure("endless packets")
        link.send(frame([0x02, 0x81]))
    name = "class %d" % step["cls"]
    if "status" in step:
        check(name + " status", status, step["status"])
    if "lengths" in step:
        check(name + " packet lengths", lengths, step["lengths"])
    if "seq" in step:
        check(name + " seq bytes", seqs, [step["seq"]] * len(seqs) if isinstance(step["seq"], int) else step["seq"])
    if "data" in step:
        check(name + " data", data.hex(), step["data"])
    if "data_prefix" in step:
        check(name + " data start", data.hex()[:len(step["data_prefix"])], step["data_prefix"])
    if "data_length" in step:
        check(name + " data length", len(data), step["data_length"])
    if "profile" in step:
        p = step["profile"]
        check(name + " profile", decode_profile(data, p["channels"], p["period"]), p["days"])
    return data


def run(scenario):
    control = None
    if scenario.get("control_port"):
        # The remote COM-port driver sets the line before the data connection: ASPP command 0x17
        # (the speed as four bytes, least significant first), answered "OK".
        control = Link(scenario["control_port"])
        control.send(bytes([0x17, 4]) + int(scenario.get("speed", 19200)).to_bytes(4, "little"))
        check("control answer", control.read(3), bytes([0x17]) + b"OK")
    link = Link(scenario["port"])
    for i, step in enumerate(scenario["steps"]):
        op = step["op"]
        try:
            if op == "who":
                link.send(frame([0x02, 0x18, 0x06, 0x00, 0x01, step["devnum"]]))
                if "answer" in step:
                    check("who-are-you", link.answer().hex(), step["answer"])
            elif op == "password":
                text = step["text"].encode()
                link.send(frame([0x02, 0x18, 0x01, 0x00, len(text)] + list(text)))
                check("password", link.answer().hex(), step["answer"])
            elif op == "read":
                class_read(link, step)
            elif op == "continue":
                link.send(frame([0x02, 0x81]))
                check("continue", link.answer().hex(), step["answer"])
            elif op == "raw":
                link.send(bytes.fromhex(step["hex"]))
                for k, want in enumerate(step.get("answers", [])):
                    check("answer %d" % k, link.answer().hex(), want)
            elif op == "terminate":
                link.send(frame([0x02, 0x80]))
            else:
                raise Failure("unknown step %s" % op)
        except Failure as e:
            raise Failure("step %d (%s): %s" % (i, op, e))
    link.sock.close()
    if control:
        control.sock.close()


def main():
    with open(sys.argv[1]) as f:
        scenario = json.load(f)
    try:
        run(scenario)
    except (Failure, OSError) as e:
        print("FAIL: %s" % e)
        return 1
    print("OK")
    return 0


if __name__ == "__main__":
    sys.exit(main())
