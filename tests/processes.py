"""Programs started by the script tests: free loopback ports, and a process
whose standard error is read on a thread so that a test can wait for a line."""

import re
import socket
import subprocess
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Process:
    """A program whose standard error is kept line by line. `wait` bounds how
    long a line may take: generous, so that a slow machine does not fail a
    test and a broken program still does."""

    def __init__(self, args, env=None, wait=60, stdout=subprocess.DEVNULL):
        self.lines = []
        self.changed = threading.Condition()
        self.wait = wait
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=stdout,
                                     stderr=subprocess.PIPE, text=True, env=env)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stderr:
            with self.changed:
                self.lines.append(line)
                self.changed.notify_all()

    def wait_line(self, pattern):
        """The match of the first line like `pattern`, waiting for it."""
        deadline = time.monotonic() + self.wait
        with self.changed:
            while True:
                for line in self.lines:
                    m = re.search(pattern, line)
                    if m:
                        return m
                left = deadline - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    raise AssertionError("no line like %r in:\n%s" % (pattern, "".join(self.lines)))
                self.changed.wait(min(left, 0.5))

    def stop(self, timeout=60):
        """SIGTERM, then SIGKILL if it does not end within `timeout`."""
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stderr.close()
