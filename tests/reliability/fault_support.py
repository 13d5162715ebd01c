"""Helpers of the fault-injection tests: small tmpfs file systems mounted
for a test, filled to a chosen free space, and unmounted reliably."""

import os
import signal
import subprocess
import sys
import tempfile
import time

# The exit status CTest takes for a skipped test (SKIP_RETURN_CODE).
SKIPPED = 77


class Failure(Exception):
    pass


def give_up_after(seconds):
    """Ends the test with a Failure once `seconds` have passed. A test
    killed from outside (CTest's timeout) could not unmount what it mounted
    over the shared device root, and would break every test after it; a
    Failure unwinds the with-blocks that unmount. Zero or less: no limit."""
    if seconds <= 0:
        return

    def expire(signum, frame):
        raise Failure("gave up after %d s" % seconds)

    signal.signal(signal.SIGALRM, expire)
    signal.alarm(seconds)


def check(condition, message):
    if not condition:
        raise Failure(message)


def can_mount():
    """Whether this process may mount a tmpfs (root, outside a jail)."""
    if os.geteuid() != 0:
        return False
    with tempfile.TemporaryDirectory() as scratch:
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", scratch],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if result.returncode != 0:
            return False
        unmount(scratch)
    return True


def unmount(path):
    for _ in range(20):
        if subprocess.run(["umount", path], stderr=subprocess.DEVNULL).returncode == 0:
            return
        time.sleep(0.1)
    # Something still holds it open: detach it so the next test starts clean.
    subprocess.run(["umount", "-l", path], check=True)


class Tmpfs:
    """A tmpfs of `size` bytes (and at most `inodes` files) mounted on
    `path` for the duration of a with-block; `path` is created if needed and
    whatever it held is hidden while the file system is mounted."""

    def __init__(self, path, size, inodes=None):
        self.path = path
        self.options = "size=%d,mode=0755" % size
        if inodes is not None:
            self.options += ",nr_inodes=%d" % inodes

    def __enter__(self):
        os.makedirs(self.path, exist_ok=True)
        subprocess.run(["mount", "-t", "tmpfs", "-o", self.options, "tmpfs", self.path],
                       check=True)
        return self

    def __exit__(self, *exc):
        unmount(self.path)
        return False

    def free_bytes(self):
        st = os.statvfs(self.path)
        return st.f_bavail * st.f_frsize

    def fill(self, leave):
        """Takes all but about `leave` bytes with a filler file (page
        granularity). Returns the filler's path."""
        filler = os.path.join(self.path, ".filler")
        take = max(self.free_bytes() - leave, 0)
        with open(filler, "wb") as out:
            chunk = b"\0" * 65536
            while take > 0:
                n = min(take, len(chunk))
                out.write(chunk[:n])
                take -= n
        return filler


def copy_tree_contents(source, destination):
    """Copies what `source` holds into the existing `destination`."""
    subprocess.run(["cp", "-a", source.rstrip("/") + "/.", destination], check=True)


def skip(reason):
    print("skipped: " + reason)
    sys.exit(SKIPPED)
