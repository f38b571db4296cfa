#!/usr/bin/python3
"""An FTP server for the tests: pyftpdlib on 127.0.0.1 with one user.

Usage: ftpserver.py ROOT USER PASSWORD LOG [--port N] [--no-size]
                    [--gateway KIND --target HOST [--proxy-user U --proxy-pass P]]
                    [--tls CERT KEY [--tls-required]]
Prints the port it listens on as the first line of its standard output, then serves until it
is killed. Every command it receives is appended to LOG as one line ("PASS" arguments are
replaced by "***"), so tests can count logins and see what the client asked for.

With --gateway the server also plays an FTP proxy of that kind standing before HOST: it takes
the proxy's login sequence (site, open, transparent, userpass, usersite, as FTP proxies of
those kinds expect it) and, when the sequence is complete and right, logs the client in to the
folder as USER. Any step out of order is refused with 530.

With --tls the server offers explicit TLS (AUTH TLS, PBSZ, PROT) with that certificate and key
(PEM); with --tls-required as well, it refuses a login and a data connection without TLS.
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
    ap.add_argument("--gateway", default="")
    ap.add_argument("--target", default="")
    ap.add_argument("--proxy-user", default="")
    ap.add_argument("--proxy-pass", default="")
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    ap.add_argument("--tls-required", action="store_true")
    args = ap.parse_args()

    # The login sequence of each proxy kind: (command, argument) pairs; the last two are the
    # ones that log in to the server behind the proxy.
    u, p, pu, pp, host = args.user, args.password, args.proxy_user, args.proxy_pass, args.target
    proxy_login = [("USER", pu), ("PASS", pp)] if pu else []
    sequences = {
        "site": [("USER", pu), ("PASS", pp), ("SITE", host), ("USER", u), ("PASS", p)],
        "open": [("USER", pu), ("PASS", pp), ("OPEN", host), ("USER", u), ("PASS", p)],
        "transparent": proxy_login + [("USER", u), ("PASS", p)],
        "userpass": [("USER", "%s@%s@%s" % (u, pu, host)), ("PASS", "%s@%s" % (p, pp))],
        "usersite": proxy_login + [("USER", "%s@%s" % (u, host)), ("PASS", p)],
    }
    steps = sequences.get(args.gateway, [])

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")

    log = open(args.log, "a", buffering=1, encoding="utf-8")

    base = FTPHandler
    if args.tls:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler
        base = TLS_FTPHandler
        base.certfile, base.keyfile = args.tls
        base.tls_control_required = args.tls_required
        base.tls_data_required = args.tls_required

        class DataChannel(TLS_DTPHandler):
            # curl starts TLS on a data connection as soon as it is open, before it sends the
            # transfer command; pyftpdlib closes a data connection that has something to read
            # before it is in use, so it would drop the handshake.
            def readable(self):
                if self._ssl_accepting:
                    return True
                if not self.receive and not self._initialized:
                    return False
                return super().readable()

        base.dtp_handler = DataChannel

    class Handler(base):
        gateway_step = 0

        def pre_process_command(self, line, cmd, arg):
            shown = "PASS ***" if cmd == "PASS" else line
            log.write(shown + "\n")
            if steps and self.gateway_step < len(steps):
                return self.gateway(cmd, arg or "")
            if args.no_size and cmd == "SIZE":
                self.respond("502 Command not implemented.")
                return
            return super().pre_process_command(line, cmd, arg)

        def gateway(self, cmd, arg):
            # A proxy that is not yet through to the server may refuse PWD; clients cope.
            if cmd == "PWD":
                return self.respond('500 PWD before login.')
            if cmd == "QUIT":
                return super().pre_process_command("QUIT", "QUIT", "")
            want = steps[self.gateway_step]
            if (cmd, arg) != want:
                self.gateway_step = 0
                return self.respond("530 Proxy login sequence broken at %s." % cmd)
            self.gateway_step += 1
            if self.gateway_step == len(steps) - 1:
                return super().pre_process_command("USER " + u, "USER", u)
            if self.gateway_step == len(steps):
                return super().pre_process_command("PASS " + p, "PASS", p)
            replies = {"USER": "331 Proxy password, please.", "PASS": "230 Proxy login done.",
                       "SITE": "200 Connected to %s." % host, "OPEN": "200 Connected to %s." % host}
            return self.respond(replies[cmd])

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
