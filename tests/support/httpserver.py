#!/usr/bin/python3
"""An HTTP/1.1 server for the tests, on 127.0.0.1.

Usage: httpserver.py ROOT LOG [--tls CERT KEY]
With --tls it speaks HTTPS with that certificate and key (PEM). Prints its port as the first line of its standard output. Routes:
  /files/NAME            the file ROOT/NAME, with its length
  /status/CODE           that status with a short body
  /slow?size=N&chunk=K&delay=MS   N bytes in chunks of K, MS milliseconds apart
  /stall                 headers of a 1 MB reply, then nothing until the client goes away
  /big?size=N            N bytes of generated data, with the length
  /chunked?size=N        N bytes without a length (chunked)
  /setcookie             sets the cookie "session=s1"
  /needcookie            200 with the cookie "session=s1", 403 without it
  /redirect              302 to /files/redirected
Every request is appended to LOG as one JSON line: method, path and headers.
"""
import json
import os
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


def pattern(n):
    block = bytes(range(256)) * 256
    while n > 0:
        piece = block[: min(n, len(block))]
        n -= len(piece)
        yield piece


def main():
    root, logname = sys.argv[1], sys.argv[2]
    log = open(logname, "a", buffering=1, encoding="utf-8")

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def reply(self, code, body=b"", headers=()):
            self.send_response(code)
            for k, v in headers:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            log.write(json.dumps({"method": "GET", "path": self.path,
                                  "headers": dict(self.headers.items())}) + "\n")
            url = urlsplit(self.path)
            q = {k: v[0] for k, v in parse_qs(url.query).items()}
            p = url.path
            if p.startswith("/files/"):
                name = os.path.join(root, p[len("/files/"):])
                if not os.path.isfile(name):
                    return self.reply(404, b"not found")
                with open(name, "rb") as f:
                    return self.reply(200, f.read(), [("Content-Type", "application/octet-stream")])
            if p.startswith("/status/"):
                code = int(p[len("/status/"):])
                return self.reply(code, b"status body")
            if p == "/slow":
                size, chunk = int(q.get("size", "1024")), int(q.get("chunk", "256"))
                delay = int(q.get("delay", "100")) / 1000.0
                self.send_response(200)
                self.send_header("Content-Length", str(size))
                self.end_headers()
                sent = 0
                while sent < size:
                    n = min(chunk, size - sent)
                    self.wfile.write(b"s" * n)
                    self.wfile.flush()
                    sent += n
                    if sent < size:
                        time.sleep(delay)
                return
            if p == "/stall":
                self.send_response(200)
                self.send_header("Content-Length", str(1 << 20))
                self.end_headers()
                self.wfile.write(b"x" * 1000)
                self.wfile.flush()
                try:
                    while True:
                        time.sleep(0.2)
                        self.wfile.write(b"")
                        if self.rfile.read1(1) == b"":
                            return
                except Exception:
                    return
            if p == "/big":
                size = int(q.get("size", "0"))
                self.send_response(200)
                self.send_header("Content-Length", str(size))
                self.end_headers()
                for piece in pattern(size):
                    self.wfile.write(piece)
                return
            if p == "/chunked":
                size = int(q.get("size", "0"))
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for piece in pattern(size):
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                self.wfile.write(b"0\r\n\r\n")
                return
            if p == "/setcookie":
                return self.reply(200, b"cookie set", [("Set-Cookie", "session=s1; Path=/")])
            if p == "/needcookie":
                if "session=s1" in self.headers.get("Cookie", ""):
                    return self.reply(200, b"with cookie")
                return self.reply(403, b"no cookie")
            if p == "/redirect":
                return self.reply(302, b"moved", [("Location", "/files/redirected")])
            return self.reply(404, b"no such route")

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if len(sys.argv) >= 6 and sys.argv[3] == "--tls":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[4], sys.argv[5])
        # The handshake happens in the request's thread, so a client that refuses the
        # certificate does not hold up the others.
        server.socket = ctx.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
