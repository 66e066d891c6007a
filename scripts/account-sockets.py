#!/usr/bin/env python3
"""Runs a command as if in a desktop account whose sockets are listening, and fails when the
command connects to any of them.

The tests must never reach the account's own runtime folder (a Discord client's discord-ipc-0, a
running launcher's single-instance socket) or its session bus (a keyring would then hold a test's
token key). The command gets XDG_RUNTIME_DIR, TMPDIR and DBUS_SESSION_BUS_ADDRESS pointing at a
folder where those sockets listen; every connection is written down and fails the run.

    account-sockets.py [--] COMMAND [ARG...]
    account-sockets.py --self-test
"""
import os
import selectors
import socket
import subprocess
import sys
import tempfile
import threading

SOCKETS = ["discord-ipc-0", "bus", os.path.join("tmp", "discord-ipc-0")]


def run(cmd, quiet=False):
    root = tempfile.mkdtemp(prefix="morvex-account-")
    os.chmod(root, 0o700)
    os.makedirs(os.path.join(root, "tmp"), mode=0o700)
    sel = selectors.DefaultSelector()
    listeners = []
    for name in SOCKETS:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(os.path.join(root, name))
        s.listen(64)
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ, name)
        listeners.append(s)
    seen = []
    stop = threading.Event()

    def serve():
        while not stop.is_set():
            for key, _ in sel.select(timeout=0.2):
                try:
                    conn, _ = key.fileobj.accept()
                except OSError:
                    continue
                seen.append(key.data)
                conn.close()

    t = threading.Thread(target=serve, daemon=True)
    t.start()
    env = dict(os.environ)
    env["XDG_RUNTIME_DIR"] = root
    env["TMPDIR"] = os.path.join(root, "tmp")
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(root, "bus")
    code = subprocess.call(cmd, env=env)
    # A connection made just before the command ended is still counted.
    stop.set()
    t.join()
    for s in listeners:
        s.close()
    if seen:
        counts = {n: seen.count(n) for n in sorted(set(seen))}
        if not quiet:
            print("account-sockets: the tests connected to the account's own sockets: "
                  + ", ".join(f"{n} ({c}x)" for n, c in counts.items()), file=sys.stderr)
        return code or 1
    return code


def self_test():
    reach = ("import os,socket;s=socket.socket(socket.AF_UNIX);"
             "s.connect(os.path.join(os.environ['XDG_RUNTIME_DIR'],'discord-ipc-0'))")
    if run([sys.executable, "-c", reach], quiet=True) == 0:
        print("account-sockets: self-test: a connection was not noticed", file=sys.stderr)
        return 1
    if run([sys.executable, "-c", "pass"]) != 0:
        print("account-sockets: self-test: a quiet command failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    args = sys.argv[1:]
    if args == ["--self-test"]:
        sys.exit(self_test())
    if args and args[0] == "--":
        args = args[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(run(args))
