#!/usr/bin/python3
# A controlled station for the controlling station's tests, on scapy's IEC 104 layer: it lets the
# service dial it (mode 1, general interrogation) or dials the service (mode 0, special-use
# requests), answers, and checks every frame the service sends: standard types are decoded by
# scapy, the special-use request byte by byte; every I-frame it sends must be acknowledged by one
# S-frame with the right receive field. Prints "OK <step>" per step; the first failed check ends
# the run with exit code 1 and "FAIL <step>: <reason>".
#
# Scenario "standard" behaves as a standard outstation does: it acknowledges the service's frames
# only by its own I-frames and sends no S- or U-frame of its own accord; it sends values
# spontaneously every second (printing "SPONT <ioa> <value> <time mark>" for each), values with
# every quality bit, a frame of length 2 right before a valid one, and refuses one interrogation.
#
# Scenario "supervision" is an outstation that stops answering, or answers wrongly, on each
# connection the service dials: the service must close the link (after t1 for an unconfirmed
# interrogation or test frame, at once for a send number that jumps or a receive number for
# frames never sent) and dial again.
#
#   iec104_slave_peer.py <config.json>
import json
import socket
import struct
import sys
import time

from scapy.contrib.scada.iec104 import iec104_decode, IEC104_I_Message_SingleIOA
import scapy.contrib.scada.iec104.iec104_information_objects as io

STARTDT_ACT, STARTDT_CON = 0x07, 0x0B
# Seconds within which a frame or a connection that the service owes us must come: a deadline,
# not a measure of speed, so that a loaded machine does not fail a run. Where the timing is what
# is checked (t1, t3), only its lower bound is: later is load, earlier is a fault.
ANSWER = 60
TESTFR_ACT, TESTFR_CON = 0x43, 0x83


class Fail(Exception):
    pass


def check(cond, text):
    if not cond:
        raise Fail(text)


def cp56(y, mo, d, h=0, mi=0, s=0):
    ms = s * 1000
    return bytes([ms & 0xFF, ms >> 8, mi, h, d, mo, y - 2000])


def tag_fields(t, **extra):
    """The CP56Time2a fields of scapy's information objects for the local time of mark t."""
    tm = time.localtime(t)
    fields = dict(sec_milli=tm.tm_sec * 1000, minutes=tm.tm_min, hours=tm.tm_hour, day_of_month=tm.tm_mday,
                  month=tm.tm_mon, year=tm.tm_year - 2000, su=1 if tm.tm_isdst > 0 else 0)
    fields.update(extra)
    return fields


class Station:
    def __init__(self, sock):
        self.sock = sock
        self.sock.settimeout(ANSWER)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b''
        self.pending = []  # frames that came while an S-frame was awaited
        self.ns = 0      # our send number
        self.nr = 0      # the service's next send number
        self.last_rx = time.monotonic()

    def send(self, data):
        self.sock.sendall(data)

    def send_u(self, code):
        self.send(bytes([0x68, 4, code, 0, 0, 0]))

    def send_s(self):
        self.send(bytes([0x68, 4, 1, 0]) + struct.pack('<H', self.nr * 2))

    def frame(self, timeout):
        """The next APDU from the service, or None after `timeout` seconds."""
        if self.pending:
            return self.pending.pop(0)
        deadline = time.monotonic() + timeout
        while True:
            if len(self.buf) >= 2 and len(self.buf) >= self.buf[1] + 2:
                n = self.buf[1] + 2
                apdu, self.buf = self.buf[:n], self.buf[n:]
                check(apdu[0] == 0x68, 'no start byte: %s' % apdu.hex())
                if apdu[2] & 1 == 0:
                    ns = struct.unpack('<H', apdu[2:4])[0] >> 1
                    check(ns == self.nr, 'send number %d, expected %d' % (ns, self.nr))
                    self.nr = (self.nr + 1) & 0x7FFF
                self.last_rx = time.monotonic()
                return apdu
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return None
            check(data, 'the service closed the connection')
            self.buf += data

    def expect_u(self, code, timeout=ANSWER):
        f = self.frame(timeout)
        check(f is not None, 'no U-frame 0x%02X' % code)
        check(f == bytes([0x68, 4, code, 0, 0, 0]), 'expected U 0x%02X, got %s' % (code, f.hex()))

    def iframe(self, timeout=ANSWER):
        f = self.frame(timeout)
        check(f is not None, 'no I-frame within %d s' % timeout)
        check(f[2] & 1 == 0, 'expected an I-frame, got %s' % f.hex())
        return f

    def quiet(self, seconds):
        f = self.frame(seconds)
        check(f is None, 'unexpected frame %s' % (f.hex() if f else ''))

    def send_i(self, asdu):
        """Sends an I-frame with our numbers, then expects its S-frame: receive field = ours + 1."""
        apdu = bytes([0x68, len(asdu) + 4]) + struct.pack('<HH', self.ns * 2, self.nr * 2) + asdu
        self.ns += 1
        self.send(apdu)
        self.expect_s()

    def expect_s(self):
        """The S-frame for our last I-frame; an I-frame of the service that crossed ours waits in
        `pending` for the next frame()."""
        held = self.pending
        self.pending = []
        while True:
            f = self.frame(ANSWER)
            check(f is not None, 'no S-frame for I-frame %d' % (self.ns - 1))
            if f[2] & 1 == 0:
                held.append(f)
                continue
            break
        self.pending = held
        check(f[:4] == bytes([0x68, 4, 1, 0]), 'expected an S-frame, got %s' % f.hex())
        nr = struct.unpack('<H', f[4:6])[0]
        check(nr == self.ns * 2, 'S-frame receive field %d, expected %d' % (nr, self.ns * 2))

    def send_scapy(self, packet):
        self.send_i(bytes(packet)[6:])

    def closed_by_service(self, timeout):
        """Reads until the service closes the connection: the frames that came before, and the
        time of the end."""
        frames = []
        deadline = time.monotonic() + timeout
        while True:
            if len(self.buf) >= 2 and len(self.buf) >= self.buf[1] + 2:
                n = self.buf[1] + 2
                frames.append((time.monotonic(), self.buf[:n]))
                self.buf = self.buf[n:]
                continue
            left = deadline - time.monotonic()
            check(left > 0, 'the service kept the connection for %d s' % timeout)
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            except ConnectionResetError:
                data = b''
            if not data:
                return frames, time.monotonic()
            self.buf += data


def asdu(type_id, vsq, cause, ca, body, originator=0):
    return bytes([type_id, vsq, cause, originator]) + struct.pack('<H', ca) + body


def ioa(n):
    return struct.pack('<I', n)[:3]


def step(name, fn, *args):
    try:
        r = fn(*args)
    except Fail as e:
        print('FAIL %s: %s' % (name, e), flush=True)
        sys.exit(1)
    print('OK %s' % name, flush=True)
    return r


# ---- Mode 1: the service dials us and interrogates ----

def oversized_closes(s):
    """A frame whose length octet is 255 (no APDU is that long): the service closes the link."""
    body = asdu(9, 1, 20, 1, ioa(9) + bytes([1]) * 242)
    s.send(bytes([0x68, len(body) + 4]) + struct.pack('<HH', s.ns * 2, s.nr * 2) + body)
    s.closed_by_service(ANSWER)


def expect_interrogation(s):
    f = s.iframe()
    p = iec104_decode(f)
    check(len(f) == 16, 'interrogation of %d bytes' % len(f))
    check(p.type_id == 100 and p.cot == 6 and p.origin_address == 1 and p.common_asdu_address == 1,
          'interrogation header %s' % f.hex())
    check(p.io[0].information_object_address == 0 and p.io[0].qoi == 20, 'interrogation object %s' % f.hex())
    return f


def gi(cause):
    return bytes(IEC104_I_Message_SingleIOA(type_id=100, cot=cause, common_asdu_address=1,
                                            io=io.IEC104_IO_C_IC_NA_1_IOA(information_object_address=0, qoi=20)))[6:]


def first_interrogation(s, cfg):
    s.send_i(gi(7))
    s.send_scapy(IEC104_I_Message_SingleIOA(type_id=1, cot=20, common_asdu_address=1, io=[
        io.IEC104_IO_M_SP_NA_1_IOA(information_object_address=5, spi_value=1),
        io.IEC104_IO_M_SP_NA_1_IOA(information_object_address=6, spi_value=0)]))
    s.send_scapy(IEC104_I_Message_SingleIOA(type_id=9, cot=20, common_asdu_address=1,
                                            io=io.IEC104_IO_M_ME_NA_1_IOA(information_object_address=7, normed_value=-1000)))
    y, mo, d, h, mi = cfg['tag']
    s.send_scapy(IEC104_I_Message_SingleIOA(type_id=36, cot=20, common_asdu_address=1, io=io.IEC104_IO_M_ME_TF_1_IOA(
        information_object_address=7, scaled_value=12.5, minutes=mi, hours=h, day_of_month=d, month=mo,
        year=y - 2000, sec_milli=0)))
    # Not supported, malformed and oversized: each dropped or cut, each acknowledged.
    s.send_i(asdu(30, 0x81, 20, 1, ioa(40) + bytes([1]) + cp56(y, mo, d, h, mi)))
    s.send_i(asdu(1, 1, 20, 1, b''))
    s.send_i(asdu(1, 100, 20, 1, ioa(8) + bytes([1])))
    # Our acknowledgement of the interrogation does not start another one while it runs.
    s.send_s()
    s.quiet(0.5)
    s.send_i(gi(10))


def testfr_after_silence(s, t3):
    """The service's last frame was the S-frame of the termination: TESTFR act after t3."""
    since = s.last_rx
    f = s.frame(t3 + ANSWER)
    waited = time.monotonic() - since
    check(f == bytes([0x68, 4, TESTFR_ACT, 0, 0, 0]), 'expected TESTFR act, got %s' % (f.hex() if f else None))
    check(waited >= t3 - 0.5, 'TESTFR after %.1f s of silence' % waited)
    s.send_u(TESTFR_CON)


def second_interrogation(s):
    s.send_i(gi(7))
    s.send_scapy(IEC104_I_Message_SingleIOA(type_id=9, cot=20, common_asdu_address=1,
                                            io=io.IEC104_IO_M_ME_NA_1_IOA(information_object_address=7, normed_value=2000)))
    s.send_i(gi(10))


def listening(port):
    """A listener on the loopback port for the service to dial."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', port))
    listener.listen(1)
    listener.settimeout(ANSWER)
    return listener


def mode1(cfg):
    listener = listening(cfg['port'])
    print('LISTENING', flush=True)
    s = Station(listener.accept()[0])
    step('STARTDT act from the service', s.expect_u, STARTDT_ACT)
    s.send_u(STARTDT_CON)
    step('general interrogation after STARTDT con', expect_interrogation, s)
    step('answers acknowledged one by one', first_interrogation, s, cfg)
    step('no new interrogation before an S- or U-frame', s.quiet, 1.0)
    step('TESTFR after t3 of silence', testfr_after_silence, s, cfg['t3'])
    step('the U-frame starts the next interrogation', expect_interrogation, s)
    step('second interrogation', second_interrogation, s)
    step('a length octet of 255 closes the link', oversized_closes, s)
    s.sock.close()
    s = Station(listener.accept()[0])
    step('the service dials again', s.expect_u, STARTDT_ACT)
    s.sock.close()


# ---- Supervision: an outstation that stops answering, or answers wrongly ----

def started(listener):
    """The next connection of the service, with data transfer started and its interrogation
    received."""
    s = Station(listener.accept()[0])
    s.expect_u(STARTDT_ACT)
    s.send_u(STARTDT_CON)
    expect_interrogation(s)
    return s


def closed_after(s, since, t1, what):
    frames, end = s.closed_by_service(ANSWER + t1)
    check(not frames, 'frames before the close: %s' % [f.hex() for _, f in frames])
    check(end - since >= t1 - 0.2, '%s: closed after %.2f s' % (what, end - since))
    print('%s: closed after %.2f s' % (what, end - since), flush=True)


def supervision(cfg):
    listener = listening(cfg['port'])
    print('LISTENING', flush=True)
    t1, t3 = cfg['t1'], cfg['t3']

    def unanswered_interrogation():
        s = started(listener)
        closed_after(s, s.last_rx, t1, 'interrogation unconfirmed')
        s.sock.close()

    def unanswered_test_frame():
        s = started(listener)
        s.send_i(gi(7))
        s.send_i(gi(10))
        f = s.frame(ANSWER + t3)
        check(f == bytes([0x68, 4, TESTFR_ACT, 0, 0, 0]), 'expected TESTFR act, got %s' % (f.hex() if f else None))
        closed_after(s, s.last_rx, t1, 'TESTFR act unconfirmed')
        s.sock.close()

    def jumped_send_number():
        s = started(listener)
        s.send_i(gi(7))
        s.ns += 2
        body = gi(10)
        s.send(bytes([0x68, len(body) + 4]) + struct.pack('<HH', s.ns * 2, s.nr * 2) + body)
        closed_after(s, time.monotonic(), 0, 'send number jumped')
        s.sock.close()

    def receive_number_ahead():
        s = started(listener)
        s.send(bytes([0x68, 4, 1, 0]) + struct.pack('<H', 2 * 3))
        closed_after(s, time.monotonic(), 0, 'receive number ahead')
        s.sock.close()

    step('an interrogation left unconfirmed closes the link after t1', unanswered_interrogation)
    step('dialled again; a test frame left unconfirmed closes the link after t1', unanswered_test_frame)
    step('dialled again; a send number that jumps closes the link', jumped_send_number)
    step('dialled again; a receive number for frames never sent closes the link', receive_number_ahead)
    s = Station(listener.accept()[0])
    step('dialled again', s.expect_u, STARTDT_ACT)
    s.sock.close()


# ---- Standard: what a standard outstation does ----

def spontaneous_until_interrogation(s, cfg, ioa, value, since):
    """Sends a float spontaneously at every whole second, as its own I-frames only, until the
    service's next interrogation comes: although we send no S- or U-frame, its timer (11 s after
    the last interrogation's end, `since`) brings it. Returns the interrogation frame and the next
    value."""
    while True:
        f = s.frame(max(0.0, (int(time.time()) + 1) - time.time()))
        if f is not None:
            if f == bytes([0x68, 4, TESTFR_ACT, 0, 0, 0]):
                s.send_u(TESTFR_CON)
                continue
            check(f[2] & 1 == 0 and f[6] == 100, 'expected an interrogation, got %s' % f.hex())
            print('INTERROGATION after %.1f s' % (time.monotonic() - since), flush=True)
            expect_interrogation_frame(f)
            return f, value
        now = int(time.time())
        s.send_scapy(IEC104_I_Message_SingleIOA(type_id=36, cot=3, common_asdu_address=1, io=io.IEC104_IO_M_ME_TF_1_IOA(
            information_object_address=ioa, scaled_value=value, **tag_fields(now))))
        print('SPONT %d %r %d' % (ioa, value, now), flush=True)
        value += 1.25
        check(time.monotonic() - since < 11 + ANSWER, 'no interrogation within %d s' % (11 + ANSWER))


def expect_interrogation_frame(f):
    p = iec104_decode(f)
    check(p.type_id == 100 and p.cot == 6 and p.common_asdu_address == 1 and p.io[0].qoi == 20,
          'interrogation %s' % f.hex())


def answer_interrogation(s):
    s.send_i(gi(7))
    s.send_scapy(IEC104_I_Message_SingleIOA(type_id=1, cot=20, common_asdu_address=1,
                                            io=io.IEC104_IO_M_SP_NA_1_IOA(information_object_address=5, spi_value=1)))
    s.send_i(gi(10))
    return time.monotonic()


def qualities(s, cfg):
    """One object per quality bit, spontaneously; each must be acknowledged."""
    now = int(time.time()) - 5
    sp = [(10, {}), (11, dict(iv=1)), (12, dict(nt=1)), (13, dict(sb=1)), (14, dict(bl=1))]
    for n, bits in sp:
        s.send_scapy(IEC104_I_Message_SingleIOA(type_id=1, cot=3, common_asdu_address=1, io=io.IEC104_IO_M_SP_NA_1_IOA(
            information_object_address=n, spi_value=1, **bits)))
    me = [(20, 16384, {}), (21, -32768, dict(ov=1)), (22, 8192, dict(iv=1, sb=1))]
    for n, raw, bits in me:
        s.send_scapy(IEC104_I_Message_SingleIOA(type_id=9, cot=3, common_asdu_address=1, io=io.IEC104_IO_M_ME_NA_1_IOA(
            information_object_address=n, normed_value=raw, **bits)))
        # What the standard makes of the normalized value, as scapy's own field reads it.
        field = [f for f in io.IEC104_IO_M_ME_NA_1_IOA.fields_desc if f.name == 'normed_value'][0]
        print('NORMALIZED %d %r' % (n, field.i2h(None, raw)), flush=True)
    tf = [(30, dict(iv_time=1)), (31, dict(nt=1, bl=1))]
    for n, bits in tf:
        s.send_scapy(IEC104_I_Message_SingleIOA(type_id=36, cot=3, common_asdu_address=1, io=io.IEC104_IO_M_ME_TF_1_IOA(
            information_object_address=n, scaled_value=2.5, **tag_fields(now, **bits))))
    print('QUALITIES %d' % now, flush=True)


def bad_length_then_frame(s):
    """A frame of length 2 right before a valid one, in one write: the valid one must be taken."""
    asdu = bytes(IEC104_I_Message_SingleIOA(type_id=1, cot=3, common_asdu_address=1,
                                            io=io.IEC104_IO_M_SP_NA_1_IOA(information_object_address=40, spi_value=1)))[6:]
    apdu = bytes([0x68, len(asdu) + 4]) + struct.pack('<HH', s.ns * 2, s.nr * 2) + asdu
    s.ns += 1
    s.send(bytes([0x68, 2, 0, 0]) + apdu)
    s.expect_s()


def standard(cfg):
    s = Station(listening(cfg['port']).accept()[0])
    step('STARTDT act from the service', s.expect_u, STARTDT_ACT)
    s.send_u(STARTDT_CON)
    step('general interrogation after STARTDT con', expect_interrogation, s)
    done = step('answered with our own I-frames only', answer_interrogation, s)
    f, value = step('spontaneous values every second; the next interrogation by its timer',
                    spontaneous_until_interrogation, s, cfg, 100, 10.0, done)
    step('values with every quality bit', qualities, s, cfg)
    step('a frame of length 2, then a valid one', bad_length_then_frame, s)
    s.send_i(bytes([100, 1, 7 | 0x40, 0, 1, 0, 0, 0, 0, 20]))  # the interrogation refused
    refused = time.monotonic()
    f, value = step('after a refusal the next interrogation by its timer',
                    spontaneous_until_interrogation, s, cfg, 100, value, refused)
    step('answered again', answer_interrogation, s)
    s.sock.close()


# ---- Mode 0: we dial the service and answer its requests ----

def expect_request(s, code, yesterday):
    f = s.iframe()
    check(len(f) == 26 and f[1] == 24, 'request of %d bytes: %s' % (len(f), f.hex()))
    check(f[6:15] == bytes([160, 1, 6, 0, 0, 0, 0, 0, 0]), 'request header %s' % f.hex())
    check(f[15:19] == bytes([code, 0, 0, 0]), 'request code: %s, expected %d' % (f[15:19].hex(), code))
    check(f[19:26] == cp56(*yesterday), 'request day %s' % f[19:26].hex())
    return f


def text142(n, text):
    t = text.encode('cp1251')
    return asdu(142, 1, 5, 1, ioa(n) + t + bytes(32 - len(t)))


def answers(code, cfg):
    y, mo, d = cfg['yesterday']
    t2 = cfg['t2']
    if code == 11:
        return [text142(1000, 'Подстанция 1'), text142(1201, 'Счётчик ТП-1')]
    if code == 30:
        return [asdu(138, 1, 5, 1, ioa(1201) + bytes([7]) + cp56(*t2) + bytes(8 * 29))]
    if code == 12:
        t1 = list(t2)
        t1[5] += 10
        return [asdu(139, 1, 5, 1, ioa(1201) + cp56(*t1) + cp56(*t2))]
    if code == 26:
        return [asdu(141, 1, 5, 1, ioa(1201) + b''.join(struct.pack('<i', v) for v in cfg['readings']) + cp56(*t2))]
    if code == 13:
        slots = b''.join(struct.pack('<HB', i * 10, 100) for i in range(48)) + bytes([0, 0, 0xC9]) * 2
        return [asdu(136, 1, 5, 1, ioa(1201) + bytes([48]) + struct.pack('<ff', 6553.6, 0.0) + slots + cp56(y, mo, d))]
    if code == 32:
        return [asdu(137, 1, 5, 1, ioa(1201) + b''.join(struct.pack('<f', 230.0) for _ in range(12)) + cp56(*t2))]
    return []


def request_round(s, code, cfg):
    req = expect_request(s, code, cfg['yesterday'] + [0, 0, 0])
    s.quiet(0.3)  # one request at a time
    s.send_i(bytes([160, 1, 7]) + req[9:15] + bytes([code, 0, 0, 0]) + req[19:26])
    for a in answers(code, cfg):
        s.send_i(a)
    s.send_i(bytes([160, 1, 10]) + req[9:15] + bytes([code, 0, 0, 0]) + req[19:26])


def mode0(cfg):
    deadline = time.time() + ANSWER
    while True:
        try:
            sock = socket.create_connection(('127.0.0.1', cfg['port']), timeout=ANSWER)
            break
        except OSError:
            check(time.time() < deadline, 'the service does not listen')
            time.sleep(0.05)
    s = Station(sock)
    s.send_u(STARTDT_ACT)
    got = set()
    for _ in range(2):
        f = s.frame(ANSWER)
        check(f is not None and f[1] == 4 and f[2] & 3 == 3, 'expected U-frames, got %s' % (f.hex() if f else None))
        got.add(f[2])
    check(got == {STARTDT_CON, STARTDT_ACT}, 'U-frames %s' % got)
    s.send_u(STARTDT_CON)
    for code in (11, 30, 12, 26, 13, 32):
        step('request %d answered' % code, request_round, s, code, cfg)
    step('nothing more is requested', s.quiet, 1.5)
    s.sock.close()


def refused(cfg):
    sock = socket.create_connection(('127.0.0.1', cfg['port']), timeout=ANSWER)
    sock.settimeout(ANSWER)
    sock.sendall(bytes([0x68, 4, STARTDT_ACT, 0, 0, 0]))
    data = b''
    while True:
        chunk = sock.recv(100)
        if not chunk:
            break
        data += chunk
    check(data == b'', 'the refused peer was answered: %s' % data.hex())
    print('CLOSED after %d bytes' % len(data), flush=True)


def main():
    cfg = json.load(open(sys.argv[1]))
    try:
        {'mode1': mode1, 'mode0': mode0, 'refused': refused, 'standard': standard,
         'supervision': supervision}[cfg['scenario']](cfg)
    except Fail as e:
        print('FAIL: %s' % e, flush=True)
        sys.exit(1)


if __name__ == '__main__':
    main()
