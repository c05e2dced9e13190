#!/usr/bin/python3
"""A client of the client-request protocol, written apart from the server's code: frames with
binascii.crc_hqx (CRC-16/XMODEM) and LZO1X through python3-lzo. Runs one scenario against a
server and exits 0 when every check held, printing what failed otherwise.

    hostmsg_client.py <port> <scenario> [args...]
"""
import binascii
import os
import random
import socket
import struct
import sys
import time

import lzo

FAILURES = []


def check(cond, what):
    if not cond:
        FAILURES.append(what)


def frame(code, payload, seq=0x20):
    if 64 < len(payload) <= 260095:
        packed = lzo.compress(payload, 1, False)
        if len(packed) + 10 < len(payload):
            payload = bytes([(len(payload) >> 10) + 1]) + packed
            code |= 0x4000
    head = struct.pack('<BBHI', 0x55, seq, code, len(payload))
    crc = binascii.crc_hqx(head + payload, 0)
    return head + payload + struct.pack('<H', crc)


def recv_exact(sock, n):
    data = b''
    while len(data) < n:
        part = sock.recv(n - len(data))
        if not part:
            raise EOFError('closed after %d of %d bytes' % (len(data), n))
        data += part
    return data


def reply(sock, timeout=10.0):
    """The next reply frame: (sequence, code, payload), the payload decompressed."""
    sock.settimeout(timeout)
    head = recv_exact(sock, 8)
    start, seq, code, length = struct.unpack('<BBHI', head)
    body = recv_exact(sock, length + 2)
    payload, crc = body[:length], struct.unpack('<H', body[length:])[0]
    check(start == 0x55, 'frame start %#x' % start)
    check(crc == binascii.crc_hqx(head + payload, 0), 'reply CRC')
    check(seq & 0x08, 'server bit in the sequence byte %#x' % seq)
    if code & 0x4000:
        room = payload[0] * 1024
        payload = lzo.decompress(payload[1:], False, room)
        code &= ~0x4000
    return seq, code, payload


def no_reply(sock, wait=0.5):
    sock.settimeout(wait)
    try:
        data = sock.recv(1)
        return data == b''
    except socket.timeout:
        return True


def connect(port):
    return socket.create_connection(('127.0.0.1', port), timeout=10)


def odbc_open(sock, dsn):
    sock.sendall(frame(6, dsn.encode().ljust(32, b'\0') + bytes(8)))
    seq, code, p = reply(sock)
    check(code == 0x8006, 'ODBCOPEN reply code %#x' % code)
    handle, err = struct.unpack('<Ii', p[32:40])
    return handle, err, p


def execute(sock, handle, sql):
    sock.sendall(frame(8, struct.pack('<iIhii', 0, handle, 0, 0, 0) + sql.encode() + b'\0'))
    seq, code, p = reply(sock)
    check(code == 0x8008, 'ODBCEXEC reply code %#x' % code)
    ncol, h, hres, nrow, ok = struct.unpack('<iIhii', p[:18])
    check(h == handle, 'ODBCEXEC echoes the handle')
    cols, err = [], None
    if ok:
        for i in range(ncol):
            t, size, name = struct.unpack('<ii32s', p[18 + 40 * i:58 + 40 * i])
            cols.append((t, size, name.split(b'\0')[0].decode()))
        check(len(p) == 18 + 40 * ncol, 'ODBCEXEC reply length')
    else:
        err = p[18:].split(b'\0')[0].decode()
    return ok, cols, err


def pump(sock, handle):
    sock.sendall(frame(9, struct.pack('<Ihiii', handle, 0, 0, 0, 0)))
    seq, code, p = reply(sock)
    check(code == 0x8009, 'ODBCPUMP reply code %#x' % code)
    h, hres, nrow, size, fetch = struct.unpack('<Ihiii', p[:18])
    check(len(p) == 19 + size, 'ODBCPUMP reply length')
    return nrow, fetch, p[18:18 + size]


def rows_of(data, ncol):
    rows, pos = [], 0
    while pos < len(data):
        row = []
        for _ in range(ncol):
            (n,) = struct.unpack('<i', data[pos:pos + 4])
            pos += 4
            if n < 0:
                row.append(None)
            else:
                row.append(data[pos:pos + n])
                pos += n
        rows.append(row)
    return rows


def scenario_open(port):
    s = connect(port)
    h, err, p = odbc_open(s, 'NoSuchSource')
    check(h == 0 and err < 0 and len(p) == 41 and p[40] == 0, 'unknown source: %r %r %d' % (h, err, len(p)))
    h, err, p = odbc_open(s, 'VolmoraCNF')
    text = p[40:].split(b'\0')[0]
    check(h != 0 and err == 0, 'VolmoraCNF opens: %r %r' % (h, err))
    check(len(p) == 43 + len(text), 'reply length 43 + text')
    ok, cols, e = execute(s, h + 1000, 'SELECT 1')
    check(not ok and e == 'invalid handle', 'a handle the client never got: %r %r' % (ok, e))


def scenario_query(port):
    s = connect(port)
    h, _, _ = odbc_open(s, 'VolmoraCNF')
    for i in range(1, 301):
        ok, _, e = execute(s, h, "INSERT INTO TB_Dim (DimId,Parent,IsBranch,Name) VALUES (%d,0,0,'unit %d')" % (i, i))
        check(ok, 'insert %d: %s' % (i, e))
    ok, cols, e = execute(s, h, 'SELECT DimId,Name FROM TB_Dim ORDER BY DimId')
    check(ok and [c[2].lower() for c in cols] == ['dimid', 'name'], 'columns %r %r' % (cols, e))
    got = []
    for _ in range(50):
        nrow, fetch, data = pump(s, h)
        got += rows_of(data, 2)
        if fetch == 100:
            break
    check(len(got) == 300, 'rows pumped: %d' % len(got))
    check(got and struct.unpack('<i', got[0][0])[0] == 1 and got[-1][1] == b'unit 300', 'row values')
    ok, cols, e = execute(s, h, 'SELECT nonsense FROM nowhere')
    check(not ok and e, 'bad SQL gives its error text: %r' % e)


def scenario_longdata(port):
    s = connect(port)
    h, _, _ = odbc_open(s, 'VolmoraCNF')
    ok, _, e = execute(s, h, "INSERT INTO TB_Sheduler (DispId,Parent,IsBranch,ShName) VALUES (7,0,0,'job')")
    check(ok, 'job row: %s' % e)
    rnd = random.Random(5)
    for name, data in [('compressible', (b'volmora ' * 40000)),
                       ('random 1 MB', bytes(rnd.getrandbits(8) for _ in range(1000000)))]:
        sql = 'UPDATE TB_Sheduler SET DocInput=? WHERE DispId=7'
        s.sendall(frame(11, struct.pack('<II', h, len(data)) + sql.encode() + b'\0' + data))
        seq, code, p = reply(s, 30)
        check(code == 0x800B and len(p) == 9 and struct.unpack('<i', p[4:8])[0] == 0, '%s written: %r' % (name, p))
        sql = 'SELECT DocInput FROM TB_Sheduler WHERE DispId=7'
        s.sendall(frame(12, struct.pack('<Ii', h, 0) + sql.encode() + b'\0'))
        seq, code, p = reply(s, 30)
        (n,) = struct.unpack('<i', p[4:8])
        check(code == 0x800C and n == len(data) and p[8:8 + n] == data and len(p) == 8 + n + 9,
              '%s read back: %d bytes' % (name, n))


def scenario_frames(port):
    s = connect(port)
    s.sendall(b'garbage that is not a frame')
    good = frame(6, b'NoSuchSource'.ljust(32, b'\0') + bytes(8), seq=0xBF)
    bad = bytearray(good)
    bad[-1] ^= 0xFF
    s.sendall(bytes(bad))
    check(no_reply(s), 'no reply to garbage or a bad CRC')
    s.sendall(frame(99, b'unknown'))
    check(no_reply(s), 'no reply to an unknown code')
    s.sendall(good + frame(6, b'VolmoraCNF'.ljust(32, b'\0') + bytes(8), seq=0xA8))
    seq1, code1, p1 = reply(s)
    seq2, code2, p2 = reply(s)
    check(seq1 == 0xA8 and seq2 == 0xA8, 'sequence bytes %#x %#x' % (seq1, seq2))
    check(p1[:12] == b'NoSuchSource' and p2[:10] == b'VolmoraCNF', 'two requests answered in order')
    s.sendall(frame(8, b'short'))  # shorter than its layout: dropped
    check(no_reply(s), 'no reply to a short request')
    s.sendall(struct.pack('<BBHI', 0x55, 0, 8, 0x7FFFFFFF))  # a length beyond the maximum
    s.settimeout(5)
    try:
        closed = s.recv(1) == b''
    except ConnectionResetError:
        closed = True
    check(closed, 'an oversized frame closes the connection')


def scenario_archive(port):
    s = connect(port)
    h, _, _ = odbc_open(s, 'Volmora')
    base = 1700000000
    items = [(1001, base, 1.5, 0), (1001, base + 1800, 2.5, 1), (1002, base, -7.25, 3)]
    body = b''.join(struct.pack('<IIdI', *it) for it in items)
    s.sendall(frame(42, struct.pack('<II', h, len(items)) + body))
    seq, code, p = reply(s)
    h2, flushed = struct.unpack('<Ii', p[:8])
    check(code == 0x802A and len(p) == 28 and flushed == 3 and p[8:28] == body[:20], 'ADDTREND: %r' % (p,))
    s.sendall(frame(52, struct.pack('<II', 0, 1001)))
    seq, code, p = reply(s)
    check(code == 0x8034 and struct.unpack('<IId', p) == (1001, base + 1800, 2.5), 'GETCUR: %r' % (p,))
    s.sendall(frame(54, struct.pack('<IH', 0, 3) + struct.pack('<III', 1001, 1002, 4242)))
    seq, code, p = reply(s)
    check(code == 0x8036 and len(p) == 6 + 16 * 3, 'GETCURLST length %d' % len(p))
    got = [struct.unpack('<IId', p[6 + 16 * i:22 + 16 * i]) for i in range(3)]
    check(got == [(1001, base + 1800, 2.5), (1002, base, -7.25), (4242, 0, 0.0)], 'GETCURLST: %r' % got)
    s.sendall(frame(13, struct.pack('<IIIIiiId', h, 1001, base, base + 3600, 7, 0, 0, 0.0)))  # FN_SUM
    seq, code, p = reply(s)
    result, t, v = struct.unpack('<iId', p[20:36])
    check(code == 0x800D and len(p) == 36 and result == 1 and v == 4.0, 'AGGREGATE: %r %r %r' % (result, t, v))


def scenario_xmljob(port):
    s = connect(port)
    h, _, _ = odbc_open(s, 'Volmora')
    items = [(2001, 1700000000 + 1800 * i, float(i), 0) for i in range(5)]
    s.sendall(frame(42, struct.pack('<II', h, len(items)) + b''.join(struct.pack('<IIdI', *it) for it in items)))
    reply(s)
    # Action 16: the settings and status tree as a document.
    s.sendall(frame(50, struct.pack('<iII', 16, 0, 0) + b'\0' + b'\0'))
    seq, code, p = reply(s, 30)
    result, z, one = struct.unpack('<iII', p[:12])
    doc = p[12:-5]
    check(code == 0x8032 and result == 1 and z == 0 and one == 1, 'XMLJOB 16: %r %r %r' % (result, z, one))
    check(doc.startswith(b'<?xml') and b'volmoraxml' in doc and p[-5:] == bytes(5), 'XMLJOB 16 document')
    # An import of a document that is not one: answered, with a failure and nothing changed.
    s.sendall(frame(50, struct.pack('<iII', 3, 0, 0) + b'\0' + b'<not-a-job/>\0'))
    seq, code, p = reply(s, 30)
    (result,) = struct.unpack('<i', p[:4])
    check(code == 0x8032 and result < 0, 'XMLJOB 3 of a foreign document: %r' % result)


def messages_until(s, want_type, limit=20.0):
    """DLLCHKMSG until a message of `want_type` comes: the texts seen, or None on time-out."""
    seen, end = [], time.time() + limit
    while time.time() < end:
        s.sendall(frame(26, bytes(4)))
        seq, code, p = reply(s)
        check(code == 0x801A, 'DLLCHKMSG reply code %#x' % code)
        (result,) = struct.unpack('<i', p[:4])
        text = p[4:].split(b'\0')[0].decode(errors='replace')
        check(len(p) == 5 + len(p[4:].split(b'\0')[0]), 'DLLCHKMSG reply length')
        if result > 0:
            seen.append(text)
            if text.split(':')[0] == str(want_type):
                return seen
        else:
            time.sleep(0.05)
    return None


def scenario_dll(port):
    s = connect(port)
    h, _, _ = odbc_open(s, 'VolmoraCNF')
    for sql in ["INSERT INTO TB_Connections (ConnId,Name,ModId,IniStr) VALUES (1,'Simulated line',0,'')",
                "INSERT INTO TB_Devices (DevId,Type,ConnId,Name,SerialNumb,ConnStr) VALUES (1,1000,1,'Simulator','SIM-1','')",
                "INSERT INTO TB_Objects (ObjId,Name,Type,DevId,MemInd,Period) VALUES (1,'Power',1,1,1,0)"]:
        ok, _, e = execute(s, h, sql)
        check(ok, '%s: %s' % (sql, e))
    for attempt in range(2):  # a second open ends the first session instead of leaving it busy
        s.sendall(frame(23, struct.pack('<I', 1)))
        seq, code, p = reply(s)
        (err,) = struct.unpack('<i', p[:4])
        text = p[4:].split(b'\0')[0].decode()
        check(code == 0x8017 and err == 0 and text.startswith('DLLID=') and int(text[6:]) > 0,
              'DLLOPEN %d: %r %r' % (attempt, err, text))
        check(len(p) == 5 + len(text), 'DLLOPEN reply length')
        check(messages_until(s, 6) is not None, 'the port comes up (%d)' % attempt)
    s.sendall(frame(25, bytes(4) + b'DV=1 CM=1 PR=8\0'))
    seq, code, p = reply(s)
    (result,) = struct.unpack('<i', p[:4])
    check(code == 0x8019 and len(p) == 5 and result >= 0, 'DLLCONTROL run: %r' % result)
    seen = messages_until(s, 100)
    check(seen is not None, 'the run ends with message 100')
    s.sendall(frame(25, bytes(4) + b'DV=1 CM=4 PR=12345\0'))  # a number is never taken as a text
    seq, code, p = reply(s)
    check(code == 0x8019 and struct.unpack('<i', p[:4])[0] < 0, 'CM=4 without TX is refused')
    s.sendall(frame(24, bytes(5)))
    seq, code, p = reply(s)
    check(code == 0x8018 and p == bytes(5), 'DLLCLOSE echoes its request')


def scenario_refused(port):
    s = connect(port)
    s.sendall(frame(6, b'VolmoraCNF'.ljust(32, b'\0') + bytes(8)))
    s.settimeout(5)
    try:
        data = s.recv(100)
    except ConnectionResetError:
        data = b''
    check(data == b'', 'a peer outside the allow-list is closed without an answer')


def scenario_hold(port, seconds):
    """Opens a connection, proves it is served, keeps it for a while or until the server closes it."""
    s = connect(port)
    odbc_open(s, 'VolmoraCNF')
    print('served', flush=True)
    s.settimeout(float(seconds))
    try:
        if s.recv(1) == b'':
            print('closed by the server', flush=True)
    except socket.timeout:
        pass
    except ConnectionError:
        print('closed by the server', flush=True)


def scenario_waits(port):
    """Run while the server's users are all taken: the request waits for a free place."""
    s = connect(port)
    s.sendall(frame(6, b'VolmoraCNF'.ljust(32, b'\0') + bytes(8)))
    t0 = time.time()
    seq, code, p = reply(s, 30)
    print('answered after %.1f s' % (time.time() - t0), flush=True)


if __name__ == '__main__':
    port, name = int(sys.argv[1]), sys.argv[2]
    globals()['scenario_' + name](port, *sys.argv[3:])
    if FAILURES:
        print('\n'.join(FAILURES))
        sys.exit(1)
    print('OK')
