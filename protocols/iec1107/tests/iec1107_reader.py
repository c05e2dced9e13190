#!/usr/bin/python3
"""A reading side of IEC 62056-21 mode C data readout, written from the standard: sign-on
"/?" [address] "!" CR LF, the meter's identification "/XXXZ<ident>" CR LF,
the acknowledgement ACK '0' Z '0' CR LF, and the data message STX <data block> "!" CR LF ETX BCC
with BCC the XOR of every byte after STX up to and including ETX.

    iec1107_reader.py (--tcp PORT | --tty PATH) --readout FILE [--parity] [--split]
                      [--ident TEXT] [--sessions N]

--parity sends every byte with an even parity bit in bit 7 (a 7E1 line seen as 8 bits) and drops
bit 7 of what it receives; --split sends the sign-on in pieces behind some line noise. The data
block must hold the lines of the readout file in order, then 0.9.1 and 0.9.2 with the local time
and date of now (within a few seconds). Prints one line per session; exit status 0 when every
session read a complete and correct readout.
"""
import argparse
import datetime
import os
import re
import socket
import sys
import termios
import time

STX, ETX, ACK = 0x02, 0x03, 0x06
DATA_SET = re.compile(r'^[^()/!]+(\([^()]*\))+$')


class Line:
    def __init__(self, args):
        self.parity = args.parity
        if args.tcp:
            self.sock = socket.create_connection(('127.0.0.1', args.tcp), timeout=10)
            self.fd = None
        else:
            self.sock = None
            self.fd = os.open(args.tty, os.O_RDWR | os.O_NOCTTY)
            attrs = termios.tcgetattr(self.fd)
            attrs[0] = 0  # iflag: raw
            attrs[1] = 0  # oflag
            attrs[3] = 0  # lflag: no echo, no canonical mode
            attrs[6][termios.VMIN] = 0
            attrs[6][termios.VTIME] = 1
            termios.tcsetattr(self.fd, termios.TCSANOW, attrs)

    def send(self, data):
        if self.parity:
            data = bytes(b | 0x80 if bin(b).count('1') % 2 else b for b in data)
        if self.sock:
            self.sock.sendall(data)
        else:
            os.write(self.fd, data)

    def read_until(self, done, limit=10.0, most=65536):
        got = bytearray()
        end = time.monotonic() + limit
        while not done(got):
            if time.monotonic() > end or len(got) > most:
                raise RuntimeError('no complete answer within %.0f s: %r' % (limit, bytes(got[:200])))
            if self.sock:
                self.sock.settimeout(max(0.05, end - time.monotonic()))
                try:
                    chunk = self.sock.recv(4096)
                except socket.timeout:
                    continue
                if not chunk:
                    raise RuntimeError('the meter closed the line after %r' % bytes(got[:200]))
            else:
                chunk = os.read(self.fd, 4096)
            got += bytes(b & 0x7F for b in chunk)
        return bytes(got)

    def close(self):
        if self.sock:
            self.sock.close()
        else:
            os.close(self.fd)


def session(line, args, expected):
    signon = b'/?' + args.address.encode() + b'!\r\n'
    if args.split:
        line.send(b'\x00 noise ?/ ')
        for i in range(0, len(signon), 2):
            line.send(signon[i:i + 2])
            time.sleep(0.05)
    else:
        line.send(signon)
    ident = line.read_until(lambda b: b.endswith(b'\n'))
    if not ident.endswith(b'\r\n'):
        raise RuntimeError('the identification does not end with CR LF: %r' % ident)
    ident = ident[:-2].decode('ascii')
    m = re.match(r'^/([A-Za-z]{3})([0-9A-Z])(.*)$', ident)
    if not m:
        raise RuntimeError('not an identification: %r' % ident)
    if args.ident and ident != args.ident:
        raise RuntimeError('identification %r, expected %r' % (ident, args.ident))
    z = m.group(2)
    if z not in '0123456':
        raise RuntimeError('baud-rate character %r is not one of mode C' % z)
    line.send(bytes([ACK]) + b'0' + z.encode() + b'0\r\n')
    msg = line.read_until(lambda b: ETX in b and len(b) > b.index(ETX) + 1)
    if msg[0] != STX:
        raise RuntimeError('the message does not start with STX: %r' % msg[:20])
    etx = msg.index(ETX)
    if len(msg) != etx + 2:
        raise RuntimeError('bytes after the block check character')
    bcc = 0
    for b in msg[1:etx + 1]:
        bcc ^= b
    if bcc != msg[etx + 1]:
        raise RuntimeError('block check character %02X, computed %02X' % (msg[etx + 1], bcc))
    block = msg[1:etx].decode('ascii')
    if not block.endswith('!\r\n'):
        raise RuntimeError('the data block does not end with "!" CR LF')
    lines = [l.rstrip('\r') for l in block[:-3].split('\n')]
    if lines and lines[-1] == '':
        lines.pop()
    for l in lines:
        if not DATA_SET.match(l):
            raise RuntimeError('not a data set: %r' % l)
    if lines[:-2] != expected:
        for i, (a, b) in enumerate(zip(lines, expected)):
            if a != b:
                raise RuntimeError('line %d is %r, expected %r' % (i + 1, a, b))
        raise RuntimeError('%d data sets before the clock, expected %d' % (len(lines) - 2, len(expected)))
    clock = re.match(r'^0\.9\.1\((\d\d):(\d\d):(\d\d)\)$', lines[-2])
    date = re.match(r'^0\.9\.2\((\d\d)-(\d\d)-(\d\d)\)$', lines[-1])
    if not clock or not date:
        raise RuntimeError('no time and date lines at the end: %r %r' % (lines[-2], lines[-1]))
    y, mo, d = (int(x) for x in date.groups())
    h, mi, s = (int(x) for x in clock.groups())
    meter = datetime.datetime(2000 + y, mo, d, h, mi, s)
    off = abs((datetime.datetime.now() - meter).total_seconds())
    if off > 5:
        raise RuntimeError('the meter clock %s is %.0f s off' % (meter, off))
    return '%s: %d data sets, BCC %02X, clock %s' % (ident, len(lines), bcc, meter.isoformat())


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--tcp', type=int)
    p.add_argument('--tty')
    p.add_argument('--readout', required=True)
    p.add_argument('--address', default='')
    p.add_argument('--ident', default='')
    p.add_argument('--parity', action='store_true')
    p.add_argument('--split', action='store_true')
    p.add_argument('--sessions', type=int, default=1)
    args = p.parse_args()
    with open(args.readout, encoding='ascii') as f:
        expected = [l.rstrip('\r\n') for l in f if l.strip() and not l.startswith('#')]
    line = Line(args)
    try:
        for _ in range(args.sessions):
            print(session(line, args, expected), flush=True)
    except RuntimeError as e:
        print('FAILED: %s' % e, flush=True)
        return 1
    finally:
        line.close()
    return 0


if __name__ == '__main__':
    sys.exit(main())
