#!/usr/bin/env python3
"""A remote COM-port driver of a Moxa NPort serial port in Real COM mode, for the emulator's tests.

Connects to the data port, then to the control port, and sets the line there with the ASPP
command 0x10 (speed index, line control byte: 8 data bits, no parity, 1 stop bit is 0x03), whose
answer is the command byte and "OK". Then sends the payload on the data port and reads what comes
back. Prints one line per step:
  DATA CONNECTED
  CONTROL <answer in hex>
  GOT <bytes received on the data port, in hex>
"""
import argparse
import socket
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--data", type=int, required=True)
    ap.add_argument("--control", type=int, required=True)
    ap.add_argument("--speed-index", type=int, default=7)   # 19200
    ap.add_argument("--lcr", type=int, default=0x03)         # 8N1
    ap.add_argument("--settle", type=float, default=1.0)     # time for the emulator to open its port
    ap.add_argument("--send", default="")
    ap.add_argument("--expect", type=int, default=0)         # bytes to wait for on the data port
    ap.add_argument("--timeout", type=float, default=10.0)
    args = ap.parse_args()

    data = socket.create_connection(("127.0.0.1", args.data), timeout=args.timeout)
    print("DATA CONNECTED", flush=True)
    time.sleep(args.settle)
    control = socket.create_connection(("127.0.0.1", args.control), timeout=args.timeout)
    control.sendall(bytes([0x10, 2, args.speed_index, args.lcr]))
    answer = b""
    while len(answer) < 3:
        chunk = control.recv(16)
        if not chunk:
            break
        answer += chunk
    print("CONTROL " + answer.hex(), flush=True)
    if args.send:
        data.sendall(args.send.encode())
    got = b""
    deadline = time.monotonic() + args.timeout
    while len(got) < args.expect and time.monotonic() < deadline:
        data.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = data.recv(4096)
        except socket.timeout:
            break
        if not chunk:
            break
        got += chunk
    print("GOT " + got.hex(), flush=True)
    data.close()
    control.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
