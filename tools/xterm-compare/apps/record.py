#!/usr/bin/env python3
"""Records what a full-screen program writes to its terminal, for compare.py.

    record.py OUT.bytes COLS ROWS SECONDS [KEY...] -- PROGRAM [ARG...]

The program runs in a pseudo-terminal of COLS x ROWS with TERM=xterm-256color
and LANG from $RECORD_LANG (C.UTF-8 by default; ncurses writes runs of one
character as REP only outside UTF-8, so record with RECORD_LANG=C too). Each
KEY (Python escapes allowed, e.g. '\\x1b0') is typed at even intervals; after
SECONDS the program is killed and its output written to OUT.bytes.
"""

import fcntl
import os
import pty
import select
import signal
import struct
import sys
import termios
import time


def main():
    if "--" not in sys.argv or len(sys.argv) < 7:
        raise SystemExit(__doc__)
    out, cols, rows, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    split = sys.argv.index("--")
    keys, command = sys.argv[5:split], sys.argv[split + 1:]
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm-256color"
        os.environ["LANG"] = os.environ.get("RECORD_LANG", "C.UTF-8")
        os.execvp(command[0], command)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    os.kill(pid, signal.SIGWINCH)
    data = b""
    end = time.time() + seconds
    step = seconds / (len(keys) + 1)
    next_key, typed = time.time() + step, 0
    while time.time() < end:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            data += chunk
        if typed < len(keys) and time.time() >= next_key:
            os.write(fd, keys[typed].encode().decode("unicode_escape").encode("latin-1"))
            typed += 1
            next_key = time.time() + step
    with open(out, "wb") as f:
        f.write(data)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)


if __name__ == "__main__":
    main()
