#!/usr/bin/env python3
"""Runs a command as a child subreaper and waits for whatever it leaves behind.

    reap.py [--grace SECONDS] COMMAND [ARG...]

A process that the command's descendants start and leave running (the C#
compiler server, which detaches itself, or a stray process of a test)
becomes a child of this one when its parent ends, instead of init's. Once the
command has ended, such processes get GRACE seconds (default 60) to end on
their own; any still running are named on stderr and terminated. All of them
are waited for here, so their CPU time counts with the command's wherever
the caller measures its children (scripts/test.sh, `/usr/bin/time`). Exit
status: the command's (128 + N when signal N ended it).
"""
import ctypes
import os
import signal
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36


def children(parent):
    """The pids of the running processes whose parent is `parent`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == parent and fields[0] != "Z":
            found.append(int(entry))
    return found


def describe(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def reap_all():
    """Waits for every child that has ended; returns False when none is left."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return False
        if pid == 0:
            return True


def main(argv):
    grace = 60.0
    if len(argv) >= 2 and argv[0] == "--grace":
        grace = float(argv[1])
        argv = argv[2:]
    if not argv:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print(f"reap.py: prctl: {os.strerror(ctypes.get_errno())}; left processes are not waited for",
              file=sys.stderr)

    command = subprocess.Popen(argv)
    # An interrupt from the terminal reaches the command's process group
    # already; a termination sent to this process alone is passed on.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, lambda s, _frame: command.send_signal(s))
    # Popen.wait reaps only the command; what else ends meanwhile is reaped
    # here, at the latest when the command has ended.
    status = command.wait()

    deadline = time.monotonic() + grace
    while reap_all() and time.monotonic() < deadline:
        time.sleep(0.2)
    left = children(os.getpid())
    if left:
        for pid in left:
            print(f"reap.py: still running {grace:.0f} s after the command ended, terminated: "
                  f"pid {pid}: {describe(pid)}", file=sys.stderr)
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 10
        while reap_all() and time.monotonic() < deadline:
            time.sleep(0.2)
        for pid in children(os.getpid()):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        while True:
            try:
                os.wait()
            except ChildProcessError:
                break
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
