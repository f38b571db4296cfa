#!/usr/bin/python3
"""An FTP server for the tests: pyftpdlib on 127.0.0.1 with one user.

Usage: ftpserver.py ROOT USER PASSWORD LOG [--port N] [--no-size]
Prints the port it listens on as the first line of its standard output, then serves until it
is killed. Every command it receives is appended to LOG as one line ("PASS" arguments are
replaced by "***"), so tests can count logins and see what the client asked for.
"""
import argparse
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("user")
    ap.add_argument("password")
    ap.add_argument("log")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--no-size", action="store_true", help="answer SIZE with 502")
    args = ap.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    log = open(args.log, "a", buffering=1, encoding="utf-8")

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            shown = "PASS ***" if cmd == "PASS" else line
            log.write(shown + "\n")
            if args.no_size and cmd == "SIZE":
                self.respond("502 Command not implemented.")
                return
            return super().pre_process_command(line, cmd, arg)

        # File names arrive as Windows-1251 bytes, as the client sends them.
        def decode(self, data):
            return data.decode("cp1251", self.unicode_errors)

    Handler.authorizer = authorizer
    Handler.auth_failed_timeout = 0
    Handler.passive_ports = None
    Handler.banner = "test server ready"
    Handler.log_prefix = ""

    import logging
    logging.basicConfig(level=logging.CRITICAL)

    server = FTPServer(("127.0.0.1", args.port), Handler)
    print(server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
