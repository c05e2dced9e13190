#!/usr/bin/env python3
"""A Hayes-style modem on a pseudo-terminal, for the communications library's tests.

Prints the path of the modem's line (the pty slave) on the first line of standard output and
answers AT commands on it. After CONNECT the far side is a loop-back: every byte comes back,
and a block holding "HANGUP" makes the far side hang up (NO CARRIER). "+++" switches to
command mode only with the guard time of silence before and after it; otherwise the pluses are
data. Every command line and event is appended to the log file, one per line.

The guard time (--guard, 0.5 s by default) is shorter than the links' own (1 s): the modem measures
silence from the moments it reads the line, and a busy machine delays those reads, so a link that
kept its full guard time must not look too early to it.

Numbers: --busy, --nodialtone, --nocarrier and --silent take comma-separated numbers that answer
BUSY, NO DIALTONE, NO CARRIER or nothing; any other number connects. --mute answers nothing at
all.

As a GSM modem it takes short messages in text mode: AT+CMGF=1, then AT+CMGS="<number>" gives the
"> " prompt, the text runs to Ctrl-Z (ESC cancels it) and is logged as "SMS <number> <text>" (line
ends as \n); the answer is "+CMGS: <reference>" and OK, or "+CMS ERROR: 500" for the first
--cms-errors messages.
"""
import argparse
import os
import select
import sys
import termios
import time
import tty


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--log", required=True)
    ap.add_argument("--guard", type=float, default=0.5)
    ap.add_argument("--busy", default="")
    ap.add_argument("--nodialtone", default="")
    ap.add_argument("--nocarrier", default="")
    ap.add_argument("--silent", default="")
    ap.add_argument("--mute", action="store_true")
    ap.add_argument("--cms-errors", type=int, default=0)
    args = ap.parse_args()
    lists = {k: set(filter(None, getattr(args, k).split(","))) for k in
             ("busy", "nodialtone", "nocarrier", "silent")}

    master, slave = os.openpty()
    tty.setraw(master)
    # Keep the slave open ourselves, so the line survives the library closing and reopening it.
    print(os.ttyname(slave), flush=True)
    log = open(args.log, "a", buffering=1)

    def say(text):
        os.write(master, ("\r\n" + text + "\r\n").encode())

    echo = True
    online = False
    dialling = False
    composing = None    # the number of a message being typed after the prompt
    text = b""
    reference = 0
    cms_errors = args.cms_errors
    line = b""
    pluses = 0          # '+' held while an escape may be starting
    tail = b""          # the last bytes of data, where "HANGUP" may have begun
    last_rx = time.monotonic()
    while True:
        timeout = None
        if online and pluses == 3:
            timeout = max(0.0, last_rx + args.guard - time.monotonic())
        ready, _, _ = select.select([master], [], [], timeout)
        now = time.monotonic()
        if not ready:
            if online and pluses == 3 and now - last_rx >= args.guard:
                log.write("ESCAPE\n")
                online = False
                pluses = 0
                say("OK")
            continue
        try:
            data = os.read(master, 4096)
        except OSError:
            time.sleep(0.01)
            continue
        if args.mute:
            continue
        gap = now - last_rx
        last_rx = now
        if online:
            out = b""
            for i, b in enumerate(data):
                c = bytes([b])
                if c == b"+" and (pluses > 0 or (i == 0 and gap >= args.guard)):
                    pluses += 1
                    if pluses <= 3:
                        continue
                if pluses:
                    out += b"+" * pluses
                    pluses = 0
                    if c == b"+":
                        continue
                out += c
            if out:
                os.write(master, out)
            # The word may come in pieces: the end of the last block is looked at with this one.
            window = tail + data
            tail = window[-5:]
            if b"HANGUP" in window:
                log.write("REMOTE HANGUP\n")
                online = False
                tail = b""
                say("NO CARRIER")
            continue
        if dialling:
            # Any character ends a dial that has not been answered.
            log.write("ABORT\n")
            dialling = False
            say("NO CARRIER")
            continue
        for b in data:
            c = bytes([b])
            if composing is not None:
                if c == b"\x1a":
                    log.write("SMS %s %s\n" % (composing, text.decode(errors="replace").replace("\n", "\\n")))
                    if cms_errors > 0:
                        cms_errors -= 1
                        say("+CMS ERROR: 500")
                    else:
                        reference += 1
                        say("+CMGS: %d" % reference)
                        say("OK")
                    composing = None
                elif c == b"\x1b":
                    log.write("SMS CANCELLED\n")
                    composing = None
                    say("OK")
                else:
                    text += c
                continue
            if echo:
                os.write(master, c)
            if c in (b"\r", b"\n"):
                cmd = line.decode(errors="replace").strip()
                line = b""
                if not cmd:
                    continue
                log.write(cmd + "\n")
                if not cmd.upper().startswith("AT"):
                    continue
                body = cmd[2:].upper()
                if body.startswith("D"):
                    number = "".join(ch for ch in body[1:] if ch.isdigit())
                    if number in lists["busy"]:
                        say("BUSY")
                    elif number in lists["nodialtone"]:
                        say("NO DIALTONE")
                    elif number in lists["nocarrier"]:
                        say("NO CARRIER")
                    elif number in lists["silent"]:
                        dialling = True
                    else:
                        say("CONNECT 9600")
                        online = True
                        tail = b""
                        last_rx = time.monotonic()
                    break
                if body.startswith("+CMGS="):
                    composing = cmd[8:].strip().strip('"')
                    text = b""
                    os.write(master, b"\r\n> ")
                    continue
                if "E0" in body:
                    echo = False
                elif "E1" in body:
                    echo = True
                if body.startswith("H"):
                    log.write("HUNG UP\n")
                say("OK")
            else:
                line = line[-200:] + c


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
