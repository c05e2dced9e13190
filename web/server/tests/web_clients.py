#!/usr/bin/env python3
"""Clients of the web server's tests that a single request cannot play, on plain sockets:

  slow PORT COUNT SECONDS      COUNT clients that send a request head one byte a second
  guess PORT COUNT TARGET USER
                               COUNT clients guessing USER's password, each on new connections
                               and waiting for each answer, until SIGTERM (or two minutes);
                               "refused" is printed as each refusal comes
  keep PORT SECONDS TARGET USER:PASSWORD
                               one logged-on client asking again and again on one connection
  visit PORT SECONDS TARGET USER:PASSWORD
                               one logged-on client asking again and again, each time on a new
                               connection
  crowd PORT COUNT TARGET USER:PASSWORD
                               COUNT clients that connect at once and ask once each
  idle PORT COUNT SECONDS TARGET
                               COUNT clients without credentials that ask on kept connections
                               and then sit idle, each asking again every 3 s for SECONDS (a
                               connection the server closed is made anew)

Each prints "ready" once its clients are connected and, at the end, one line of figures
(key=value) for the test to read. Every wait has a limit; nothing here sleeps to let time pass
except the slow clients' one byte a second, which is what they are for.
"""
import base64
import select
import signal
import socket
import sys
import threading
import time

HEAD = b"GET /Sub/Page.htm HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 200


def say(text):
    print(text, flush=True)


def request(target, credentials=None, keep=False):
    lines = ["GET %s HTTP/1.1" % target, "Host: x"]
    if credentials is not None:
        lines.append("Authorization: Basic " + base64.b64encode(credentials.encode()).decode())
    if keep:
        lines.append("Connection: Keep-Alive")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def read_answer(sock, limit=60.0):
    """One answer (head and Content-Length bytes of body): its status code, or 0 when none came."""
    sock.settimeout(limit)
    data = b""
    while b"\r\n\r\n" not in data:
        piece = sock.recv(65536)
        if not piece:
            return 0
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(body) < length:
        piece = sock.recv(65536)
        if not piece:
            return 0
        body += piece
    return int(head.split(b" ")[1])


def slow(port, count, seconds):
    socks, failed = [], 0
    for _ in range(count):
        try:
            socks.append(socket.create_connection(("127.0.0.1", port), timeout=10))
        except OSError:
            failed += 1
    say("ready")
    closed = 0
    end = time.monotonic() + seconds
    at = 0
    while time.monotonic() < end and socks:
        for s in list(socks):
            try:
                s.sendall(HEAD[at:at + 1] if at < len(HEAD) else b"b")
            except OSError:
                socks.remove(s)
                closed += 1
        at += 1
        time.sleep(1)
    for s in socks:
        s.close()
    say("connected=%d failed=%d closed=%d" % (count - failed, failed, closed))


def guess(port, count, target, user):
    attempts, refused, held = [0], [0], [0]
    lock = threading.Lock()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    start = time.monotonic()
    end = start + 120

    def answer(s):
        """The status of the answer, waited for until the stop; 0 when none came."""
        while not stop.is_set() and time.monotonic() < end:
            if select.select([s], [], [], 0.5)[0]:  # else the answer is still held: wait on
                return read_answer(s, 10)
        return 0

    def one(n):
        i = 0
        while not stop.is_set() and time.monotonic() < end:
            i += 1
            code = 0
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                    s.sendall(request(target, "%s:wrong-%d-%d" % (user, n, i)))
                    with lock:
                        attempts[0] += 1
                    code = answer(s)
            except OSError:
                pass
            with lock:
                refused[0] += code == 401
                held[0] += code == 0
                if code == 401:
                    say("refused")

    threads = [threading.Thread(target=one, args=(n,)) for n in range(count)]
    say("ready")
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    say("attempts=%d refused=%d held=%d seconds=%d" % (attempts[0], refused[0], held[0],
                                                       int(time.monotonic() - start)))


def keep(port, seconds, target, credentials):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(request(target, credentials, keep=True))
        if read_answer(s) != 200:
            say("first=failed")
            return
        say("ready")
        answered, slowest, end = 0, 0.0, time.monotonic() + seconds
        while time.monotonic() < end:
            start = time.monotonic()
            s.sendall(request(target, credentials, keep=True))
            if read_answer(s) != 200:
                break
            answered += 1
            slowest = max(slowest, time.monotonic() - start)
    say("answered=%d slowest_ms=%d" % (answered, int(slowest * 1000)))


def visit(port, seconds, target, credentials):
    answered, failed, end = 0, 0, time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
                s.sendall(request(target, credentials))
                code = read_answer(s)
        except OSError:
            code = 0
        answered += code == 200
        failed += code != 200
    say("answered=%d failed=%d" % (answered, failed))


def crowd(port, count, target, credentials):
    socks, failed = [], 0
    for _ in range(count):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", port))
        socks.append(s)
    say("ready")
    start = time.monotonic()
    ok = [0]
    slowest = [0.0]
    lock = threading.Lock()

    def one(s):
        try:
            s.settimeout(60)
            s.sendall(request(target, credentials))
            code = read_answer(s, 60)
        except OSError:
            code = 0
        with lock:
            if code == 200:
                ok[0] += 1
                slowest[0] = max(slowest[0], time.monotonic() - start)
        s.close()

    threads = [threading.Thread(target=one, args=(s,)) for s in socks]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    say("answered=%d failed=%d slowest_ms=%d" % (ok[0], count - ok[0] + failed, int(slowest[0] * 1000)))


def idle(port, count, seconds, target):
    def ask(s):
        s.sendall(request(target))
        return read_answer(s, 10)

    socks = []
    answers = reconnects = 0
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        answers += ask(s) != 0
        socks.append(s)
    say("ready")
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        round_start = time.monotonic()
        for i, s in enumerate(socks):
            try:
                code = ask(s)
            except OSError:
                code = 0
            if code == 0:  # closed by the server: a new connection asks again
                s.close()
                reconnects += 1
                try:
                    s = socket.create_connection(("127.0.0.1", port), timeout=10)
                    socks[i] = s
                    code = ask(s)
                except OSError:
                    code = 0
            answers += code != 0
        time.sleep(max(0.0, 3.0 - (time.monotonic() - round_start)))
    for s in socks:
        s.close()
    say("answers=%d reconnects=%d" % (answers, reconnects))


if __name__ == "__main__":
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "slow":
        slow(int(args[0]), int(args[1]), float(args[2]))
    elif mode == "guess":
        guess(int(args[0]), int(args[1]), args[2], args[3])
    elif mode == "keep":
        keep(int(args[0]), float(args[1]), args[2], args[3])
    elif mode == "visit":
        visit(int(args[0]), float(args[1]), args[2], args[3])
    elif mode == "crowd":
        crowd(int(args[0]), int(args[1]), args[2], args[3])
    elif mode == "idle":
        idle(int(args[0]), int(args[1]), float(args[2]), args[3])
