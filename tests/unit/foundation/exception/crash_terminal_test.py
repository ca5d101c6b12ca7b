#!/usr/bin/env python3
"""The crash report's prompts on a terminal left reading single keys without
echo, as the terminal front end leaves it: the save path is typed in line
mode, seen as it is typed, edited with Backspace, and the terminal is given
back in the mode it had.

    crash_terminal_test.py <crash_child>
"""
import os
import pty
import select
import sys
import tempfile
import termios
import time

child = sys.argv[1]
work = tempfile.mkdtemp(prefix="crash-terminal-")
saved = os.path.join(work, "crash.log")
output = b""


def fail(message):
    sys.stderr.write(message + "\n--- terminal output ---\n" + output.decode("utf-8", "replace") + "\n")
    sys.exit(1)


def read_until(fd, marker, deadline=20.0):
    """Reads the terminal until `marker` has been shown after what was read
    so far; False when the child ended first or the time ran out."""
    global output
    start = len(output)
    end = time.time() + deadline
    while marker not in output[start:]:
        left = end - time.time()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return False
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            return False
        if not chunk:
            return False
        output += chunk
    return True


def answer(fd, marker, keys):
    """Waits for a prompt and for the terminal to be in line mode (the
    report switches it just before reading; a report that does not is
    typed at after a while all the same), then types `keys`."""
    if not read_until(fd, marker):
        fail("no prompt %r" % marker)
    end = time.time() + 2
    while not termios.tcgetattr(fd)[3] & termios.ICANON and time.time() < end:
        time.sleep(0.01)
    os.write(fd, keys)


pid, fd = pty.fork()
if pid == 0:
    # Keys without echo, as the front end sets them; after the child, the
    # mode the terminal was given back in.
    os.execv("/bin/sh", ["sh", "-c", 'stty -icanon -echo && "$0" access; echo; stty -a', child])

answer(fd, b"[MessageBox", b"y\n")
# "crashX", Backspace, ".log": the file is "crash.log".
answer(fd, b"[SaveDialog", os.path.join(work, "crashX").encode() + b"\x7f.log\n")
answer(fd, b"[MessageBox", b"n\n")
while read_until(fd, b"\0", 5):
    pass
os.waitpid(pid, 0)

created = sorted(os.listdir(work))
if created != ["crash.log"]:
    fail("files created: %r" % created)
with open(saved, "rb") as log:
    if not log.read():
        fail("the log is empty")
if (os.path.join(work, "crashX")).encode() not in output:
    fail("the typed path was not echoed")
modes = output[output.rfind(b"speed"):].split()
if b"-icanon" not in modes or b"-echo" not in modes:
    fail("the terminal was not given back without line mode and echo")
os.remove(saved)
os.rmdir(work)
