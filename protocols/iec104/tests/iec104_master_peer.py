#!/usr/bin/python3
# A controlling station (master) for the controlled station's tests, on scapy's IEC 104 layer:
# it dials the station or lets the station dial it, runs the steps of a scenario, checks every
# answer (standard types decoded by scapy, special-use types byte by byte), records the exchange
# and has tshark dissect it. Prints "OK <step>" per step; the first failed check ends the run with
# exit code 1 and "FAIL <step>: <reason>".
#
#   iec104_master_peer.py <config.json>
#
# The config names the connection ("dial" or "listen" and the port), the scenario ("mode0",
# "mode1", "dial-and-drop", "standard", "faults", "silent") and the values the station's fixture
# holds.
#
# Scenario "standard" is a master with the standard's timers (t1 = 15 s, t2 = 10 s, w = 8): every
# I-frame it sends must be acknowledged within t1 or it would close the link; it sends commands
# that the station does not serve and checks each negative confirmation, an ASDU too short to
# answer, a frame of length 2 right before a valid one, and then a minute of mixed commands.
#
# Scenario "faults" dials again for each fault of framing that must close the link: a send number
# that jumps, a receive number for frames never sent, a length octet of 254. Scenario "silent" is
# a master that starts data transfer and then sends nothing: the station must test the link after
# t3 and close it t1 later; a second master then connects and is served.
import json
import math
import socket
import struct
import subprocess
import sys
import tempfile
import time

from scapy.contrib.scada.iec104 import iec104_decode, IEC104_I_Message_SingleIOA, \
    IEC104_I_Message_SeqIOA
import scapy.contrib.scada.iec104.iec104_information_objects as io

STARTDT_ACT, STARTDT_CON = 0x07, 0x0B
STOPDT_ACT, STOPDT_CON = 0x13, 0x23
TESTFR_ACT, TESTFR_CON = 0x43, 0x83
T1, T2, W = 15.0, 10.0, 8  # the standard's defaults


class Fail(Exception):
    pass


def check(cond, text):
    if not cond:
        raise Fail(text)


def f32(v):
    return struct.unpack('<f', struct.pack('<f', v))[0]


def cp56(b):
    ms = b[0] | b[1] << 8
    return (2000 + (b[6] & 0x7F), b[5] & 0x0F, b[4] & 0x1F, b[3] & 0x1F, b[2] & 0x3F, ms // 1000)


class Master:
    def __init__(self, cfg, answer_testfr=False):
        self.cfg = cfg
        self.answer_testfr = answer_testfr  # TESTFR act is confirmed and skipped by frame()
        self.buf = b''
        self.ns = 0          # our send field
        self.nr = 0          # our receive field (next expected from the station)
        self.unacked = 0     # station I-frames not yet acknowledged by us
        self.first_unacked = None  # when the oldest of them came
        self.sent = []       # our I-frames the station has not acknowledged: (send field, time)
        self.capture = []    # (direction, bytes): I = from the station, O = to it
        if cfg['connect'] == 'dial':
            deadline = time.time() + 20
            while True:
                try:
                    self.sock = socket.create_connection(('127.0.0.1', cfg['port']), timeout=5)
                    break
                except OSError:
                    if time.time() > deadline:
                        raise
                    time.sleep(0.05)
        else:
            self.listener = socket.socket()
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.listener.bind(('127.0.0.1', cfg['port']))
            self.listener.listen(1)
            self.listener.settimeout(30)
            while True:
                # A connection that closes before sending anything is a probe of the listener.
                self.sock, _ = self.listener.accept()
                self.sock.settimeout(30)
                if cfg['scenario'] != 'mode0' or self.sock.recv(1, socket.MSG_PEEK):
                    break
                self.sock.close()
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send(self, data, capture=True):
        """Sends bytes; those not captured (malformed on purpose) are kept from tshark."""
        if capture:
            self.capture.append(('O', data))
        self.sock.sendall(data)

    def send_u(self, code):
        self.send(bytes([0x68, 4, code, 0, 0, 0]))

    def send_s(self):
        self.send(bytes([0x68, 4, 1, 0]) + struct.pack('<H', self.nr))
        self.unacked = 0
        self.first_unacked = None

    def acknowledged(self, nr):
        """The station's receive field `nr` acknowledges our I-frames before it."""
        self.sent = [(ns, t) for ns, t in self.sent if not 0 < (nr - ns) & 0xFFFF <= 0x8000]

    def check_t1(self):
        check(not self.sent or time.monotonic() - self.sent[0][1] <= T1,
              't1 ran out: I-frame %d unacknowledged for %.1f s' % (self.sent[0][0] if self.sent else 0,
                                                                      time.monotonic() - self.sent[0][1] if self.sent else 0))

    def asdu(self, type_id, cause, ca, ioa, elements, vsq=1):
        body = bytes([type_id, vsq, cause, 0]) + struct.pack('<H', ca) + struct.pack('<I', ioa)[:3] + elements
        apdu = bytes([0x68, len(body) + 4]) + struct.pack('<HH', self.ns, self.nr) + body
        self.ns = (self.ns + 2) & 0xFFFF
        return apdu

    def command(self, *args, **kw):
        data = self.asdu(*args, **kw)
        self.send_tracked(data)
        return data

    def send_tracked(self, apdu, capture=True):
        """Sends an I-frame whose acknowledgement t1 watches."""
        self.sent.append((struct.unpack('<H', apdu[2:4])[0], time.monotonic()))
        self.send(apdu, capture)

    def scapy_command(self, packet):
        """An ASDU built by scapy, sent with our sequence fields."""
        body = bytes(packet)[6:]
        apdu = bytes([0x68, len(body) + 4]) + struct.pack('<HH', self.ns, self.nr) + body
        self.ns = (self.ns + 2) & 0xFFFF
        self.send_tracked(apdu)
        return apdu

    def frame(self, timeout):
        """The next APDU from the station, or None after `timeout` seconds."""
        deadline = time.time() + timeout
        while True:
            if len(self.buf) >= 2 and self.buf[0] == 0x68 and len(self.buf) >= self.buf[1] + 2:
                n = self.buf[1] + 2
                apdu, self.buf = self.buf[:n], self.buf[n:]
                if apdu[2] & 1 == 0:
                    self.nr = (struct.unpack('<H', apdu[2:4])[0] + 2) & 0xFFFF
                    self.unacked += 1
                    if self.first_unacked is None:
                        self.first_unacked = time.monotonic()
                if apdu[2] & 3 != 3:
                    self.acknowledged(struct.unpack('<H', apdu[4:6])[0])
                if self.answer_testfr and apdu == bytes([0x68, 4, TESTFR_ACT, 0, 0, 0]):
                    self.send_u(TESTFR_CON)
                    continue
                return apdu
            check(not self.buf or self.buf[0] == 0x68, 'no start byte: %s' % self.buf[:8].hex())
            left = deadline - time.time()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return None
            check(data, 'the station closed the connection')
            self.capture.append(('I', data))
            self.buf += data

    def iframe(self, timeout=10, ack_every=8):
        """The next I-frame (S- and U-frames in between are refused), acknowledging every
        `ack_every` frames."""
        f = self.frame(timeout)
        check(f is not None, 'no I-frame within %d s' % timeout)
        check(f[2] & 1 == 0, 'expected an I-frame, got %s' % f.hex())
        if ack_every and self.unacked >= ack_every:
            self.send_s()
        return f

    def quiet(self, seconds):
        f = self.frame(seconds)
        check(f is None, 'unexpected frame %s' % (f.hex() if f else ''))

    def expect_u(self, code, timeout=10):
        f = self.frame(timeout)
        check(f is not None, 'no U-frame 0x%02X' % code)
        check(f == bytes([0x68, 4, code, 0, 0, 0]), 'expected U 0x%02X, got %s' % (code, f.hex()))

    def answers(self, type_id, timeout=10):
        """Every frame up to the termination (cause 10) of a command of `type_id`: the
        confirmation first, then the data frames. Returns the data frames."""
        first = self.iframe(timeout)
        check(first[6] == type_id and first[8] & 0x3F == 7, 'expected confirmation of %d, got %s' % (type_id, first.hex()))
        data = []
        while True:
            f = self.iframe(timeout)
            if f[6] == type_id and f[8] & 0x3F == 10:
                return first, data, f
            data.append(f)

    def close(self):
        self.sock.close()

    def closed_by_station(self, timeout):
        """Reads until the station closes the connection: the frames that came before, and the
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
            check(left > 0, 'the station kept the connection for %d s' % timeout)
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            except ConnectionResetError:
                data = b''
            if not data:
                return frames, time.monotonic()
            self.capture.append(('I', data))
            self.buf += data

    def dissect(self):
        """tshark must find IEC 104 in every packet and nothing malformed."""
        with tempfile.TemporaryDirectory() as tmp:
            text = tmp + '/x.txt'
            with open(text, 'w') as out:
                for direction, data in self.capture:
                    for i in range(0, len(data), 1024):
                        chunk = data[i:i + 1024]
                        out.write('%s 000000 %s\n' % (direction, ' '.join('%02x' % b for b in chunk)))
            subprocess.run(['text2pcap', '-q', '-D', '-T', '2404,40000', '-4', '127.0.0.2,127.0.0.1', text,
                            tmp + '/x.pcap'], check=True)
            r = subprocess.run(['tshark', '-r', tmp + '/x.pcap', '-o', 'tcp.desegment_tcp_streams:TRUE',
                                '-Y', '_ws.malformed || _ws.expert.severity == error'],
                               capture_output=True, text=True)
            check(r.returncode == 0, 'tshark failed: %s' % r.stderr)
            check(r.stdout.strip() == '', 'tshark reports:\n%s' % r.stdout)
            r = subprocess.run(['tshark', '-r', tmp + '/x.pcap', '-Y', 'iec60870_104'], capture_output=True, text=True)
            check(len(r.stdout.strip().splitlines()) > 0, 'tshark found no IEC 104 frames')


def decode(f):
    p = iec104_decode(f)
    check(isinstance(p, (IEC104_I_Message_SingleIOA, IEC104_I_Message_SeqIOA)), 'scapy cannot decode %s' % f.hex())
    return p


def step(name, fn, *args):
    try:
        fn(*args)
    except Fail as e:
        print('FAIL %s: %s' % (name, e), flush=True)
        sys.exit(1)
    print('OK %s' % name, flush=True)


# ---- Steps of the scenarios ----

def both_start(m):
    """The station asks for data transfer; a standard master confirms it and asks too."""
    m.expect_u(STARTDT_ACT)
    m.send_u(STARTDT_CON)
    m.send_u(STARTDT_ACT)
    m.expect_u(STARTDT_CON)


def time_fields():
    tm = time.localtime()
    return dict(sec_milli=tm.tm_sec * 1000, minutes=tm.tm_min, hours=tm.tm_hour, day_of_month=tm.tm_mday,
                month=tm.tm_mon, year=tm.tm_year - 2000)


def refusals(cfg):
    """(name, the command as scapy builds it, the cause of the refusal, whether it is the
    negative confirmation of the command itself)."""
    ca = cfg['asdu']
    gi = lambda **k: IEC104_I_Message_SingleIOA(type_id=100, common_asdu_address=k.pop('ca', ca), cot=k.pop('cot', 6),
                                                io=io.IEC104_IO_C_IC_NA_1_IOA(qoi=20, **k))
    ci = lambda ioa, rqt: IEC104_I_Message_SingleIOA(type_id=101, cot=6, common_asdu_address=ca,
                                                     io=io.IEC104_IO_C_CI_NA_1_IOA(information_object_address=ioa, rqt=rqt))
    return [
        ('clock synchronisation', IEC104_I_Message_SingleIOA(type_id=103, cot=6, common_asdu_address=ca,
                                                             io=io.IEC104_IO_C_CS_NA_1_IOA(**time_fields())), 44),
        ('read command', IEC104_I_Message_SingleIOA(type_id=102, cot=5, common_asdu_address=ca,
                                                    io=io.IEC104_IO_C_RD_NA_1_IOA(information_object_address=cfg['ioa'])), 44),
        ('test command with time tag', IEC104_I_Message_SingleIOA(type_id=107, cot=6, common_asdu_address=ca,
                                                                  io=io.IEC104_IO_C_TS_TA_1_IOA(tsc=1, **time_fields())), 44),
        ('single command', IEC104_I_Message_SingleIOA(type_id=45, cot=6, common_asdu_address=ca,
                                                      io=io.IEC104_IO_C_SC_NA_1_IOA(information_object_address=cfg['ioa'], scs=1)), 44),
        ('general interrogation with cause 3', gi(cot=3), 45),
        ('general interrogation to an unknown common address', gi(ca=7), 46),
        ('general interrogation of an object address', gi(information_object_address=5), 47),
        ('counter interrogation of an unknown object', ci(9999, 1), 47),
        ('general counter request (QCC 5)', ci(0, 5), 7),
        ('deactivation of a general interrogation', gi(cot=8), 9),
    ]


def refused(m, packet, cause):
    """The command comes back mirrored, with the negative bit and the cause, and acknowledges
    our frame; nothing follows it."""
    sent = m.scapy_command(packet)
    f = m.iframe(T2)
    p = decode(f)
    check(p.ack == 1 and p.cot == cause, 'cause %d P/N %d, expected %d P/N 1: %s' % (p.cot, p.ack, cause, f.hex()))
    check(f[6] == sent[6] and f[10:12] == sent[10:12] and f[12:15] == sent[12:15], 'not the command mirrored: %s' % f.hex())
    check(struct.unpack('<H', f[4:6])[0] == m.ns, 'our frame is not acknowledged: %s' % f.hex())
    m.quiet(0.3)


def short_asdu_acknowledged(m):
    """An ASDU too short to answer gets no I-frame, but an S-frame within t2."""
    short_asdu_only(m)
    since = time.monotonic()
    f = m.frame(T2)
    check(f is not None and f[:4] == bytes([0x68, 4, 1, 0]), 'expected an S-frame, got %s' % (f.hex() if f else None))
    check(struct.unpack('<H', f[4:6])[0] == m.ns, 'S-frame receive field %d, expected %d' % (struct.unpack('<H', f[4:6])[0], m.ns))
    print('S-frame after %.2f s' % (time.monotonic() - since), flush=True)
    check(not m.sent, 'still unacknowledged')


def bad_length_then_interrogation(m):
    """A frame of length 2 right before a general interrogation, in one write: the
    interrogation is answered."""
    gi = m.asdu(100, 6, m.cfg['asdu'], 0, bytes([20]))
    m.sock.sendall(bytes([0x68, 2, 0, 0]) + gi)
    m.sent.append((struct.unpack('<H', gi[2:4])[0], time.monotonic()))
    m.capture.append(('O', gi))
    _, data, _ = m.answers(100)
    check(not data, 'data frames')


def faults(cfg):
    """Each fault on a connection of its own: the station closes the link without answering."""
    cases = [
        ('a send number that jumps', lambda m: m.asdu(100, 6, cfg['asdu'], 0, bytes([20])), 4),
        ('a receive number for frames never sent', lambda m: bytes([0x68, 4, 1, 0]) + struct.pack('<H', 2 * 5), 0),
        ('a length octet of 254', lambda m: bytes([0x68, 254, 0, 0, 0, 0]) + bytes(20), 0),
    ]
    for name, frame, skip in cases:
        def run():
            m = Master(cfg, answer_testfr=True)
            both_start(m)
            gi_answered(m)
            m.ns = (m.ns + skip) & 0xFFFF
            m.send(frame(m), capture=False)
            frames, _ = m.closed_by_station(30)
            check(not [f for _, f in frames if f[2] & 1 == 0], 'answered before closing: %s' % frames)
            m.close()
        step('%s closes the link' % name, run)


def gi_answered(m):
    m.command(100, 6, m.cfg['asdu'], 0, bytes([20]))
    m.answers(100)


def silent(cfg):
    """A master that starts data transfer and then sends nothing."""
    m = Master(cfg)
    m.send_u(STARTDT_ACT)
    last_sent = time.monotonic()
    frames, end = m.closed_by_station(30 + cfg['t1'] + cfg['t3'])
    tests = [t for t, f in frames if f == bytes([0x68, 4, TESTFR_ACT, 0, 0, 0])]
    check(len(tests) == 1, 'one TESTFR act expected: %s' % [f.hex() for _, f in frames])
    # Lower bounds only: a loaded machine may be later, never earlier.
    check(tests[0] - last_sent >= cfg['t3'] - 0.2, 'TESTFR act after %.2f s' % (tests[0] - last_sent))
    check(end - tests[0] >= cfg['t1'] - 0.2, 'closed %.2f s after TESTFR act' % (end - tests[0]))
    print('TESTFR after %.2f s, closed %.2f s later' % (tests[0] - last_sent, end - tests[0]), flush=True)
    m.close()
    # The station takes the next master and serves it.
    m = Master(cfg, answer_testfr=True)
    both_start(m)
    gi_answered(m)
    m.send_s()
    m.close()


def mixed_minute(m, cfg):
    """A minute of commands, one every 1.5 s, with the standard's timers: our I-frames must be
    acknowledged within t1; we acknowledge after w frames or t2."""
    commands = [lambda: m.command(100, 6, cfg['asdu'], 0, bytes([20])),
                lambda: m.command(101, 6, cfg['asdu'], 0, bytes([2])),
                lambda: m.command(101, 6, cfg['asdu'], 0, bytes([5]))]
    commands += [lambda p=p: m.scapy_command(p) for _, p, _ in refusals(cfg)]
    commands.append(lambda: short_asdu_only(m))
    end = time.monotonic() + 60
    n = 0
    next_command = time.monotonic()
    while time.monotonic() < end:
        if time.monotonic() >= next_command:
            commands[n % len(commands)]()
            n += 1
            next_command = time.monotonic() + 1.5
        f = m.frame(max(0.01, min(next_command, end) - time.monotonic()))
        if f == bytes([0x68, 4, TESTFR_ACT, 0, 0, 0]):
            m.send_u(TESTFR_CON)
        if m.unacked >= W or (m.first_unacked is not None and time.monotonic() - m.first_unacked >= T2):
            m.send_s()
        m.check_t1()
    print('%d commands in a minute' % n, flush=True)
    # The last commands' answers, then nothing is left unacknowledged.
    while m.frame(1.0) is not None:
        pass
    m.check_t1()
    check(not m.sent, 'frames still unacknowledged: %s' % m.sent)


def short_asdu_only(m):
    apdu = bytes([0x68, 8]) + struct.pack('<HH', m.ns, m.nr) + bytes([100, 1, 6, 0])
    m.ns = (m.ns + 2) & 0xFFFF
    m.send_tracked(apdu, capture=False)

def gi_two_frames(m):
    m.command(100, 6, 0, 0, bytes([20]))
    first, data, last = m.answers(100)
    check(not data, 'data frames after a general interrogation')
    check(len(first) == 16 and len(last) == 16, 'confirmation length')
    m.quiet(0.3)


def counter_interrogation(m, cfg, expected):
    """QCC 1 without acknowledgements: eight I-frames, the ninth only after our S-frame."""
    m.send_s()
    m.command(101, 6, 0, 0, bytes([1]))
    frames = []
    for _ in range(8):
        frames.append(m.iframe(10, ack_every=0))
    m.quiet(0.5)
    m.send_s()
    first = frames[0]
    check(first[6] == 101 and first[8] & 0x3F == 7, 'confirmation first')
    while True:
        f = m.iframe(10)
        frames.append(f)
        if f[6] == 101 and f[8] & 0x3F == 10:
            break
    data = frames[1:-1]
    check(len(data) == len(expected), '%d type 36 frames, expected %d' % (len(data), len(expected)))
    for f, (tag, value) in zip(data, expected):
        p = decode(f)
        check(p.type_id == 36 and p.cot == 5 and p.common_asdu_address == cfg['asdu'], 'header %s' % f.hex())
        io = p.io[0]
        check(io.information_object_address == cfg['ioa'], 'IOA %d' % io.information_object_address)
        check(io.scaled_value == f32(value), 'value %r, expected %r' % (io.scaled_value, f32(value)))
        when = (2000 + io.year, io.month, io.day_of_month, io.hours, io.minutes, io.sec_milli)
        check(list(when) == tag + [0], 'time %s, expected %s' % (when, tag))
        check(io.minutes in (0, 30), 'not on a half hour')


def counter_again(m, expected):
    m.command(101, 6, 0, 0, bytes([1]))
    _, data, _ = m.answers(101)
    check(len(data) == 1, 'the newest value once more, got %d frames' % len(data))
    io = decode(data[0]).io[0]
    check(io.scaled_value == f32(expected[-1][1]), 'newest value')


def day_counters_qcc2(m, cfg):
    m.command(101, 6, 0, 0, bytes([2]))
    _, data, _ = m.answers(101)
    check(len(data) == len(cfg['qcc2']), '%d type 37 frames, expected %d' % (len(data), len(cfg['qcc2'])))
    for f, (tag, counter) in zip(data, cfg['qcc2']):
        io = decode(f).io[0]
        check(f[6] == 37 and io.counter_value == counter, 'counter %d, expected %d' % (io.counter_value, counter))
        check([2000 + io.year, io.month, io.day_of_month, io.hours, io.minutes] == tag, 'counter time')


def counter_no_data(m):
    m.command(101, 6, 0, 0, bytes([1]))
    _, data, _ = m.answers(101)
    check(not data, '%d data frames' % len(data))


def testfr(m):
    m.send_u(TESTFR_ACT)
    m.expect_u(TESTFR_CON)


def split_command(m):
    data = m.asdu(100, 6, 0, 0, bytes([20]))
    m.capture.append(('O', data[:5]))
    m.sock.sendall(data[:5])
    time.sleep(0.05)
    m.capture.append(('O', data[5:]))
    m.sock.sendall(data[5:])
    _, extra, _ = m.answers(100)
    check(not extra, 'data frames')
    m.quiet(0.3)


def request(m, code, ca, ioa, day):
    y, mo, d = day
    element = bytes([code, 0, 0, 0]) + bytes([0, 0, 0, 0, d, mo, y - 2000])
    m.command(160, 6, ca, ioa, element)
    first, data, last = m.answers(160)
    check(len(first) == 26 and len(last) == 26, 'confirmation L = 24')
    check(first[17] == 0 and last[17] == 0, 'status octet cleared')
    return data


def fields(f):
    return f[6], f[7], f[8], struct.unpack('<H', f[10:12])[0], f[12] | f[13] << 8 | f[14] << 16, f[15:]


def requests(m, cfg):
    day = cfg['day']
    # 11: the ASDU's name, then the device's name of every selected object.
    data = request(m, 11, cfg['asdu'], 0, day)
    got = [(fields(f)[4], fields(f)[5].rstrip(b'\0').decode('cp1251')) for f in data]
    check(all(fields(f)[0] == 142 and len(f) == 15 + 32 for f in data), 'type 142, 32 bytes')
    check(got == [tuple(x) for x in cfg['names']], 'names %s' % got)
    # 12: the clock difference T1 - T2.
    data = request(m, 12, cfg['asdu'], cfg['ioa'], day)
    check(len(data) == 1 and fields(data[0])[0] == 139 and len(data[0]) == 15 + 14, 'one type 139')
    e = fields(data[0])[5]
    t1, t2 = cp56(e[0:7]), cp56(e[7:14])
    diff = (t1[3] * 3600 + t1[4] * 60 + t1[5]) - (t2[3] * 3600 + t2[4] * 60 + t2[5])
    check(diff == cfg['clock_diff'], 'T1 - T2 = %d' % diff)
    # 13: the day profile, byte for byte.
    data = request(m, 13, cfg['asdu'], cfg['ioa'], day)
    check(len(data) == 1 and len(data[0]) == 15 + 166 and data[0][1] == 179, 'one type 136, L = 179')
    t, vsq, cause, ca, ioa, e = fields(data[0])
    check((t, vsq, cause, ca, ioa) == (136, 1, 5, cfg['asdu'], cfg['ioa']), 'header')
    check(e[0] == cfg['slots'], 'slot count %d' % e[0])
    top, base = struct.unpack('<ff', e[1:9])
    check(top == f32(6553.6) and base == 0, 'top %r base %r' % (top, base))
    profile = dict((s, f32(v)) for s, v in cfg['profile'])
    lo = min(profile.values())
    for i in range(50):
        value, status = struct.unpack('<H', e[9 + 3 * i:11 + 3 * i])[0], e[11 + 3 * i]
        if i in profile:
            check(status == 100 and value == math.trunc((profile[i] - lo) / 0.1 + 0.5), 'slot %d: %d %d' % (i, value, status))
        else:
            check(status == 0xC9 and value == 0, 'empty slot %d' % i)
    check(list(cp56(e[159:166])) == list(day) + [0, 0, 0], 'time tag of the day')
    # 26: current readings; 27: readings at the start of the day.
    for code, key in ((26, 'current'), (27, 'day_readings')):
        data = request(m, code, cfg['asdu'], cfg['ioa'], day)
        check(len(data) == 1 and fields(data[0])[0] == 141 and len(data[0]) == 15 + 27, 'code %d: one type 141' % code)
        values = list(struct.unpack('<5i', fields(data[0])[5][:20]))
        check(values == cfg[key], 'code %d: %s' % (code, values))
    # 30: the logbook of the device (IOA ending in 0: objects ending in 1 answer).
    data = request(m, 30, cfg['asdu'], cfg['ioa'] - cfg['ioa'] % 10, day)
    check(len(data) == 1 and len(data[0]) == 15 + 240, 'one type 138')
    t, vsq, cause, ca, ioa, e = fields(data[0])
    check(t == 138 and vsq == len([c for c in cfg['logbook'] if c]) and ioa == cfg['ioa'] - cfg['ioa'] % 10, 'header %d %d' % (vsq, ioa))
    for i in range(30):
        code = cfg['logbook'][i] if i < len(cfg['logbook']) else 0
        check(e[8 * i] == code, 'entry %d: %d' % (i, e[8 * i]))
        if code == 0:
            check(e[8 * i + 1:8 * i + 8] == bytes([0, 0, 0, 0, 1, 1, 0]), 'unfilled entry %d' % i)
    # 32: instantaneous values.
    data = request(m, 32, cfg['asdu'], cfg['ioa'], day)
    check(len(data) == 1 and len(data[0]) == 15 + 55, 'one type 137')
    values = struct.unpack('<12f', fields(data[0])[5][:48])
    check(list(values) == [f32(v) for v in cfg['instant']], 'instantaneous %s' % (values,))
    # 33: day counters of the day.
    data = request(m, 33, cfg['asdu'], cfg['ioa'], day)
    got = [(decode(f).io[0].counter_value, f[15 + 4]) for f in data]
    check(got == [(c, 100) for c in cfg['day_counters']], 'day counters %s' % got)
    # A code without an answer is still confirmed and terminated.
    check(request(m, 20, cfg['asdu'], cfg['ioa'], day) == [], 'code 20 answers nothing')


def stop_and_start(m):
    m.send_u(STOPDT_ACT)
    m.expect_u(STOPDT_CON)
    m.command(100, 6, 0, 0, bytes([20]))
    m.quiet(0.5)
    m.send_u(STARTDT_ACT)
    m.expect_u(STARTDT_CON)
    first, data, last = m.answers(100)
    check(not data, 'queued confirmation and termination after STARTDT')


def start_mode1(m):
    """No I-frame before STARTDT act; then data transfer starts."""
    m.quiet(1.5)
    m.send_u(STARTDT_ACT)
    m.expect_u(STARTDT_CON)


def values_of(f, cfg, cause):
    """The objects of a type 36 frame, each checked to belong to the frame's common address."""
    p = decode(f)
    check(p.type_id == 36 and p.cot == cause and p.sq == 0 and 1 <= p.num_io <= 5, 'frame %s' % f.hex())
    got = {}
    for io in p.io:
        ioa = io.information_object_address
        check(cfg['spontaneous_ca'].get(str(ioa)) == p.common_asdu_address,
              'object %d in a frame of common address %d' % (ioa, p.common_asdu_address))
        got[ioa] = io.scaled_value
    return got


def spontaneous(m, cfg):
    seen = {}
    deadline = time.time() + 20
    while len(seen) < len(cfg['spontaneous']) and time.time() < deadline:
        seen.update(values_of(m.iframe(20), cfg, 1))
    want = dict((int(k), f32(v)) for k, v in cfg['spontaneous'].items())
    check(seen == want, 'spontaneous %s, expected %s' % (seen, want))
    m.send_s()


def interrogated(m, cfg, ca):
    """A general interrogation of common address `ca` (0xFFFF: all) returns the current value of
    every object of that address, with cause 20."""
    m.command(100, 6, ca, 0, bytes([20]))
    first, data, last = m.answers(100)
    got = {}
    for f in data:
        got.update(values_of(f, cfg, 20))
    want = dict((int(k), f32(v)) for k, v in cfg['spontaneous'].items()
                if ca == 0xFFFF or cfg['spontaneous_ca'][k] == ca)
    check(got == want, 'interrogated %s, expected %s' % (got, want))
    m.send_s()


def main():
    cfg = json.load(open(sys.argv[1]))
    scenario = cfg['scenario']
    if scenario == 'dial-and-drop':
        # Accepts the station's connections and drops each at once, noting when it came.
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(('127.0.0.1', cfg['port']))
        listener.listen(1)
        listener.settimeout(60)
        times = []
        for _ in range(cfg['connections']):
            c, _ = listener.accept()
            times.append(time.monotonic())
            c.close()
        print('GAPS %s' % ' '.join('%.3f' % (b - a) for a, b in zip(times, times[1:])), flush=True)
        return
    if scenario == 'faults':
        faults(cfg)
        return
    if scenario == 'silent':
        silent(cfg)
        return
    m = Master(cfg)
    if scenario == 'mode0':
        step('STARTDT from the station', m.expect_u, STARTDT_ACT)
        m.send_u(STARTDT_CON)
        step('general interrogation: causes 7 and 10 only', gi_two_frames, m)
        expected = [(t[:5], t[5]) for t in cfg['qcc1']]
        step('counter interrogation QCC 1 with the window of 8', counter_interrogation, m, cfg, expected)
        step('counter interrogation again: the newest value', counter_again, m, expected)
        step('counter interrogation QCC 2', day_counters_qcc2, m, cfg)
        step('TESTFR', testfr, m)
        step('split command answered once', split_command, m)
        step('requests of type 160', requests, m, cfg)
        step('STOPDT holds the frames, STARTDT sends them', stop_and_start, m)
    elif scenario == 'dberror':
        step('STARTDT from the station', m.expect_u, STARTDT_ACT)
        step('general interrogation', gi_two_frames, m)
        step('counter interrogation without an archive: terminated, no data', counter_no_data, m)
        step('the station still answers', gi_two_frames, m)
    elif scenario == 'mode1':
        step('data transfer only after STARTDT act', start_mode1, m)
        step('spontaneous values, each frame of one common address', spontaneous, m, cfg)
        m.close()
        m = Master(cfg)
        step('after a reconnect: no I-frame before STARTDT act', start_mode1, m)
        step('general interrogation of all: every current value', interrogated, m, cfg, 0xFFFF)
        step('general interrogation of common address 2: its values', interrogated, m, cfg, 2)
    elif scenario == 'standard':
        step('data transfer started by both', both_start, m)
        for name, packet, cause in refusals(cfg):
            step('%s refused with cause %d' % (name, cause), refused, m, packet, cause)
        step('an ASDU too short to answer is acknowledged within t2', short_asdu_acknowledged, m)
        step('a frame of length 2, then a general interrogation', bad_length_then_interrogation, m)
        step('a minute of mixed commands with t1 = 15 s', mixed_minute, m, cfg)
    m.send_s()
    m.close()
    step('tshark dissects the exchange', m.dissect)


if __name__ == '__main__':
    main()
