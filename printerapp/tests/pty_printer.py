#!/usr/bin/python3
"""A serial label printer on a pseudo-terminal, for the tests:

  pty_printer.py LINK OUT STATUS

Makes a pseudo-terminal, links LINK to its device, appends what arrives to
OUT and answers TSPL's status request ESC ! ? with STATUS (decimal).  Runs
until killed.
"""
import os
import pty
import sys
import termios
import tty


def main(argv):
    link, out, status = argv[0], argv[1], int(argv[2])
    master, slave = pty.openpty()
    tty.setraw(slave)
    name = os.ttyname(slave)
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(name, link + ".tmp")
    os.rename(link + ".tmp", link)
    pending = b""
    with open(out, "ab") as f:
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:
                # No side open: wait for the next opener.
                import time
                time.sleep(0.05)
                continue
            f.write(data)
            f.flush()
            pending = (pending + data)[-3:]
            if b"\x1b!?" in pending:
                os.write(master, bytes([status]))
                pending = b""


if __name__ == "__main__":
    main(sys.argv[1:])
