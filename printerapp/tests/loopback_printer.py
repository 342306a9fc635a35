#!/usr/bin/python3
"""A network label printer on a loopback port, for the tests:

  loopback_printer.py PORT-FILE OUT [--hang-up-after BYTES] [--status BYTE] [--port N]

Listens on 127.0.0.1 (a free port, written to PORT-FILE once listening) and
appends everything every connection sends to OUT.  --hang-up-after closes
the first connection that has received that many bytes (a printer that goes
away mid-job); later connections are served normally.  --status
answers TSPL's status request ESC ! ? with the given byte (decimal); --port
listens on that port instead of a free one.  Runs
until killed.
"""
import os
import socket
import sys
import threading


def main(argv):
    port_file, out = argv[0], argv[1]
    hang_up = None
    status = None
    port = 0
    rest = argv[2:]
    while rest:
        word = rest.pop(0)
        if word == "--hang-up-after":
            hang_up = int(rest.pop(0))
        elif word == "--status":
            status = int(rest.pop(0))
        elif word == "--port":
            port = int(rest.pop(0))
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(8)
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    lock = threading.Lock()
    hung_up = [False]

    def serve(conn):
        limit = hang_up
        received = 0
        pending = b""
        with conn, open(out, "ab") as f:
            while True:
                data = conn.recv(65536)
                if not data:
                    return
                with lock:
                    cut = limit is not None and not hung_up[0] and received + len(data) >= limit
                    if cut:
                        hung_up[0] = True
                if cut:
                    data = data[: limit - received]
                    f.write(data)
                    f.flush()
                    conn.shutdown(socket.SHUT_RDWR)
                    return
                received += len(data)
                f.write(data)
                f.flush()
                if status is not None:
                    pending = (pending + data)[-3:]
                    if b"\x1b!?" in pending:
                        conn.sendall(bytes([status]))
                        pending = b""

    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main(sys.argv[1:])
