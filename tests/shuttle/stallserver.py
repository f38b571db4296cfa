#!/usr/bin/python3
"""A server on 127.0.0.1 that stops talking, for the transfer tool's time-out tests.

Usage: stallserver.py MODE
Prints its port as the first line of its standard output. Modes:
  http-silent   reads the request and never answers
  http-stall    announces 10000 bytes, sends 3000, then sends nothing more
  http-cut      announces 10000 bytes, sends 3000, then closes the connection
  ftp-silent    accepts and never greets
  ftp-stall     greets and logs in; SIZE gives 10000; RETR sends 3000 bytes and then nothing;
                STOR takes the data and never confirms it
  ftp-short     as ftp-stall, but RETR closes the data connection after 3000 bytes and
                reports the transfer complete
Connections stay open until the client goes away.
"""
import socket
import sys
import threading

ANNOUNCED = 10000
SENT = 3000


def hold(conn):
    """Waits without a word until the peer closes."""
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


def http(conn, mode):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return
        data += chunk
    if mode == "http-silent":
        return hold(conn)
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n"
                 b"Content-Type: application/octet-stream\r\n\r\n" % ANNOUNCED)
    conn.sendall(b"p" * SENT)
    if mode == "http-cut":
        conn.shutdown(socket.SHUT_RDWR)
        return
    hold(conn)


def ftp(conn, mode):
    if mode == "ftp-silent":
        return hold(conn)
    f = conn.makefile("rb")

    def reply(text):
        conn.sendall(text.encode() + b"\r\n")

    reply("220 stall server")
    listener = None
    while True:
        line = f.readline()
        if not line:
            return
        verb = line.decode("latin-1").strip().split(" ")[0].upper()
        if verb == "USER":
            reply("331 password please")
        elif verb == "PASS":
            reply("230 logged in")
        elif verb == "PWD":
            reply('257 "/"')
        elif verb == "SIZE":
            reply("213 %d" % ANNOUNCED)
        elif verb in ("EPSV", "PASV"):
            listener = socket.create_server(("127.0.0.1", 0))
            port = listener.getsockname()[1]
            if verb == "EPSV":
                reply("229 Entering Extended Passive Mode (|||%d|)" % port)
            else:
                reply("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port >> 8, port & 255))
            # Taken at once, as servers do, before the command that uses it.
            accepted = []
            waiter = threading.Thread(target=lambda: accepted.append(listener.accept()[0]))
            waiter.start()
        elif verb in ("RETR", "STOR"):
            if listener is None:
                reply("425 no data connection")
                continue
            waiter.join()
            data = accepted[0]
            reply("150 opening data connection")
            if verb == "RETR" and mode == "ftp-short":
                data.sendall(b"f" * SENT)
                data.close()
                reply("226 transfer complete")
                continue
            if verb == "RETR":
                data.sendall(b"f" * SENT)
                threading.Thread(target=hold, args=(data,), daemon=True).start()
            else:
                hold(data)
                data.close()
            # No "226": the control connection stays silent.
            return hold(conn)
        elif verb == "QUIT":
            reply("221 bye")
            return
        else:
            reply("200 ok")


def main():
    mode = sys.argv[1]
    server = socket.create_server(("127.0.0.1", 0))
    print(server.getsockname()[1], flush=True)
    handler = http if mode.startswith("http") else ftp
    while True:
        conn, _ = server.accept()
        threading.Thread(target=handler, args=(conn, mode), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
