#!/usr/bin/env python3
"""A small HTTP/1.1 server that misbehaves on purpose, for the transport tests.

It listens on 127.0.0.1 and a free port, prints its base URL on the first line
of standard output, and appends one JSON line per event to the --log file:
  {"event": "connect", "conn": N}                   a connection was accepted
  {"event": "request", "conn": N, "method": ..., "target": ..., "headers": {...}, "body": ...}
  {"event": "aborted", "conn": N, "sent": bytes}   the client went away mid-reply
  {"event": "finished", "conn": N, "sent": bytes}  a streamed reply was sent whole
Connections are kept alive between requests unless a mode closes them.

Modes (--mode):
  json               every request gets --status and --body (a proxy, a TLS
                     server, a recorder of paths)
  endless            200 and a chunked body that never ends
  sized              200 and a body of --size-mib MiB, with its Content-Length
                     (chunked, without one, with --no-length)
  gzip-bomb          200, gzip-compressed zeros: --expand-mib MiB once expanded,
                     sent with its Content-Length
  gzip-endless       200 and a chunked gzip stream of zeros that never ends
  huge-error         --status (500) and a chunked body that never ends
  long-message       --status (500) and a JSON error whose message is
                     --message-bytes long
  close-after-write  GETs answered as in json; a POST or DELETE is read whole
                     and its connection closed without a reply
  reset-after-write  as close-after-write, but the connection is reset (RST)
                     instead of closed
  cut-after-write    as close-after-write, but a POST or DELETE gets a 201 head
                     promising a longer body than is sent before the close
  close-reused       the first request on a connection is answered as in json;
                     a later one is read whole and the connection closed
  redirect           a request under /landed/ is answered as in json; any other
                     gets --status and "Location: /landed<target>"
  stall              a request is read and never answered; "aborted" is logged
                     when the client closes the connection

With --cert and --key it speaks TLS.
"""
import argparse
import json
import socket
import ssl
import struct
import sys
import threading
import zlib

MIB = 1024 * 1024


def crc32_of_zeros(length):
    """CRC-32 of `length` zero bytes, in O(log length) (the crc32_combine method)."""

    def times(matrix, vector):
        total, i = 0, 0
        while vector:
            if vector & 1:
                total ^= matrix[i]
            vector >>= 1
            i += 1
        return total

    def square(matrix):
        return [times(matrix, matrix[n]) for n in range(32)]

    # The operator for one zero bit on the (inverted) register, then squared
    # up to one zero byte and further as the length's bits ask.
    op = [0xEDB88320] + [1 << n for n in range(31)]
    op = square(square(square(op)))  # eight zero bits
    crc = 0xFFFFFFFF
    while length:
        if length & 1:
            crc = times(op, crc)
        length >>= 1
        if length:
            op = square(op)
    return crc ^ 0xFFFFFFFF


def gzip_bomb_parts(mebibytes):
    """(head, middle, middle_count, tail): a gzip member of `mebibytes` MiB of
    zeros as head + middle * middle_count + tail, without building it whole.
    Each MiB is compressed after a full flush, so every middle MiB compresses
    to the same bytes."""
    assert mebibytes >= 3
    zeros = bytes(MIB)
    c = zlib.compressobj(9, zlib.DEFLATED, 31)
    head = c.compress(zeros) + c.flush(zlib.Z_FULL_FLUSH)
    middle = c.compress(zeros) + c.flush(zlib.Z_FULL_FLUSH)
    again = c.compress(zeros) + c.flush(zlib.Z_FULL_FLUSH)
    assert middle == again
    last = c.compress(zeros) + c.flush(zlib.Z_FINISH)
    total = mebibytes * MIB
    tail = last[:-8] + struct.pack("<II", crc32_of_zeros(total), total & 0xFFFFFFFF)
    return head, middle, mebibytes - 2, tail


class Log:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.path = path

    def write(self, **record):
        if not self.path:
            return
        with self.lock, open(self.path, "a") as f:
            f.write(json.dumps(record) + "\n")


def read_request(reader):
    """(method, target, headers, body) of the next request, or None at the end."""
    line = reader.readline(65537)
    if not line:
        return None
    parts = line.decode("latin-1").rstrip("\r\n").split(" ")
    if len(parts) != 3:
        return None
    headers = {}
    while True:
        h = reader.readline(65537)
        if not h or h in (b"\r\n", b"\n"):
            break
        name, _, value = h.decode("latin-1").partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0") or 0)
    body = reader.read(length) if length else b""
    return parts[0], parts[1], headers, body


class Handler:
    def __init__(self, args, log):
        self.args = args
        self.log = log
        self.connections = 0
        self.lock = threading.Lock()
        if args.mode == "gzip-bomb":
            self.bomb = gzip_bomb_parts(args.expand_mib)

    def serve(self, sock):
        with self.lock:
            self.connections += 1
            conn = self.connections
        self.log.write(event="connect", conn=conn)
        reader = sock.makefile("rb")
        served = 0
        try:
            while True:
                request = read_request(reader)
                if request is None:
                    return
                method, target, headers, body = request
                self.log.write(event="request", conn=conn, method=method, target=target, headers=headers,
                               body=body.decode("utf-8", "replace"))
                served += 1
                if not self.answer(sock, conn, served, method, target):
                    return
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            return
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def plain(self, sock, status, body, extra=""):
        data = body.encode()
        sock.sendall((f"HTTP/1.1 {status} Status\r\nContent-Type: application/json\r\n"
                      f"Content-Length: {len(data)}\r\n{extra}\r\n").encode() + data)
        return True

    def stream(self, sock, conn, head, chunks, chunked=True):
        """Sends `head`, then every piece from `chunks`; logs how it ended."""
        sent = 0
        sock.sendall(head.encode())
        try:
            for piece in chunks:
                sock.sendall(f"{len(piece):x}\r\n".encode() + piece + b"\r\n" if chunked else piece)
                sent += len(piece)
            if chunked:
                sock.sendall(b"0\r\n\r\n")
        except OSError:
            self.log.write(event="aborted", conn=conn, sent=sent)
            return False
        self.log.write(event="finished", conn=conn, sent=sent)
        return True

    def answer(self, sock, conn, served, method, target):
        a = self.args
        mode = a.mode
        if mode == "json":
            return self.plain(sock, a.status, a.body)
        if mode == "endless":
            block = b"a" * (256 * 1024)
            return self.stream(sock, conn, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                           "Transfer-Encoding: chunked\r\n\r\n", iter(lambda: block, None))
        if mode == "sized":
            block = b"a" * MIB
            framing = "Transfer-Encoding: chunked" if a.no_length else f"Content-Length: {a.size_mib * MIB}"
            return self.stream(sock, conn, f"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n{framing}\r\n\r\n",
                               (block for _ in range(a.size_mib)), chunked=a.no_length)
        if mode == "huge-error":
            block = b"<html>" + b"x" * (256 * 1024)
            return self.stream(sock, conn, f"HTTP/1.1 {a.status} Error\r\nContent-Type: text/html\r\n"
                                           "Transfer-Encoding: chunked\r\n\r\n", iter(lambda: block, None))
        if mode == "long-message":
            body = json.dumps({"code": "SERVICE_FAILURE", "message": "é" + "x" * a.message_bytes})
            return self.plain(sock, a.status, body)
        if mode == "gzip-bomb":
            head, middle, count, tail = self.bomb
            length = len(head) + len(middle) * count + len(tail)
            pieces = [head] + [middle] * count + [tail]
            return self.stream(sock, conn, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                           f"Content-Encoding: gzip\r\nContent-Length: {length}\r\n\r\n",
                               iter(pieces), chunked=False)
        if mode == "gzip-endless":
            c = zlib.compressobj(9, zlib.DEFLATED, 31)
            zeros = bytes(MIB)

            def pieces():
                while True:
                    out = c.compress(zeros)
                    if out:
                        yield out
            return self.stream(sock, conn, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                           "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", pieces())
        if mode == "close-after-write":
            if method in ("POST", "DELETE"):
                return False
            return self.plain(sock, a.status, a.body)
        if mode == "reset-after-write":
            if method in ("POST", "DELETE"):
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return False
            return self.plain(sock, a.status, a.body)
        if mode == "cut-after-write":
            if method in ("POST", "DELETE"):
                sock.sendall(b"HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n"
                             b'{"deployment":{"id":"dep-')
                return False
            return self.plain(sock, a.status, a.body)
        if mode == "close-reused":
            if served > 1:
                return False
            return self.plain(sock, a.status, a.body)
        if mode == "redirect":
            if target.startswith("/landed/"):
                return self.plain(sock, a.status if a.status < 300 else 200, a.body)
            return self.plain(sock, a.status, '{"code":"MOVED","message":"moved"}', f"Location: /landed{target}\r\n")
        if mode == "stall":
            try:
                while sock.recv(65536):
                    pass
            except OSError:
                pass
            self.log.write(event="aborted", conn=conn, sent=0)
            return False
        raise SystemExit(f"unknown mode {mode}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", default="json")
    p.add_argument("--status", type=int, default=200)
    p.add_argument("--body", default='{"deployments":[]}')
    p.add_argument("--expand-mib", type=int, default=16384)
    p.add_argument("--size-mib", type=int, default=1024)
    p.add_argument("--no-length", action="store_true")
    p.add_argument("--message-bytes", type=int, default=100000)
    p.add_argument("--log", default="")
    p.add_argument("--cert", default="")
    p.add_argument("--key", default="")
    args = p.parse_args()

    handler = Handler(args, Log(args.log))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    scheme = "https" if context else "http"
    print(f"{scheme}://127.0.0.1:{listener.getsockname()[1]}", flush=True)

    while True:
        sock, _ = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if context:
            try:
                sock = context.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError):
                sock.close()
                continue
        threading.Thread(target=handler.serve, args=(sock,), daemon=True).start()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
