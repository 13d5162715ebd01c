"""LazyFS, a FUSE file system that keeps written data in its own cache and
drops whatever was not fsynced when told "lazyfs::clear-cache", as a power
cut does. Built from its vendored source by that source's build-lazyfs
script (which installs the Debian packages it lacks) into the build tree,
once; mounted for the duration of a with-block."""

import os
import subprocess
import tempfile
import time

from fault_support import Failure, check


def default_source():
    """The vendored LazyFS next to the repository's checkout."""
    repo = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    return os.path.join(os.path.dirname(repo), "shared", "third_party", "lazyfs")


def unavailable(source):
    """Why LazyFS cannot run here, or None."""
    if os.geteuid() != 0:
        return "LazyFS needs root"
    if not os.path.exists("/dev/fuse"):
        return "no /dev/fuse"
    if not os.path.isfile(os.path.join(source, "build-lazyfs")):
        return "no LazyFS source at %s (set LAZYFS_SOURCE)" % source
    return None


def build(source, build_dir):
    """Path of the LazyFS binary, built on first use."""
    binary = os.path.join(build_dir, "lazyfs", "lazyfs")
    if os.access(binary, os.X_OK):
        return binary
    result = subprocess.run([os.path.join(source, "build-lazyfs"), build_dir],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        raise Failure("building LazyFS failed:\n" + result.stderr[-3000:])
    return result.stdout.strip().splitlines()[-1]


def unmount(path):
    for _ in range(50):
        if not os.path.ismount(path):
            return
        subprocess.run(["fusermount3", "-u", path], stderr=subprocess.DEVNULL)
        time.sleep(0.1)
    subprocess.run(["fusermount3", "-uz", path], stderr=subprocess.DEVNULL)


class LazyFs:
    """LazyFS mounted on `mount_point`, its data kept in `under`."""

    def __init__(self, binary, mount_point, under, cache_mb=256):
        self.binary = os.path.abspath(binary)
        self.mount_point = os.path.abspath(mount_point)
        self.under = os.path.abspath(under)
        self.cache_mb = cache_mb

    def __enter__(self):
        unmount(self.mount_point)  # left behind by a run that was itself killed
        os.makedirs(self.mount_point, exist_ok=True)
        os.makedirs(self.under, exist_ok=True)
        # LazyFS now and then ends before it mounts on a loaded machine;
        # another start mounts it. Its log tells why when none does.
        for attempt in range(3):
            why = self._start()
            if why is None:
                return self
            self.__exit__(None, None, None)
            print("LazyFS start %d: %s" % (attempt + 1, why), flush=True)
        raise Failure("LazyFS did not mount %s: %s" % (self.mount_point, why))

    def _start(self):
        """Starts LazyFS; None once it is mounted, else why not."""
        self.scratch = tempfile.mkdtemp(prefix="lazyfs-")
        self.faults = os.path.join(self.scratch, "faults.fifo")
        done = os.path.join(self.scratch, "done.fifo")
        os.mkfifo(self.faults)
        os.mkfifo(done)
        # Open before mounting, and for as long as LazyFS runs: its command
        # thread waits for a reader and silently drops commands before one.
        self.done = os.open(done, os.O_RDWR)
        config = os.path.join(self.scratch, "lazyfs.toml")
        with open(config, "w") as out:
            out.write('[faults]\nfifo_path="%s"\nfifo_path_completed="%s"\n'
                      '[cache]\napply_eviction=false\n[cache.simple]\ncustom_size="%dmb"\n'
                      'blocks_per_page=1\n[filesystem]\nlog_all_operations=false\nlogfile=""\n'
                      % (self.faults, done, self.cache_mb))
        log_path = os.path.join(self.scratch, "lazyfs.log")
        self.log = open(log_path, "w")
        self.process = subprocess.Popen(
            [self.binary, self.mount_point, "--config-path", config, "-o",
             "allow_other,modules=subdir,subdir=" + self.under, "-f"],
            stdout=self.log, stderr=subprocess.STDOUT)
        # LazyFS allocates its whole cache before it mounts.
        deadline = time.monotonic() + 120
        while not os.path.ismount(self.mount_point):
            if self.process.poll() is not None or time.monotonic() > deadline:
                with open(log_path) as log:
                    return "exit status %s; %s" % (self.process.poll(), log.read()[-1500:])
            time.sleep(0.05)
        return None

    def __exit__(self, *exc):
        unmount(self.mount_point)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.done)
        self.log.close()
        subprocess.run(["rm", "-rf", self.scratch])
        return False

    def command(self, text, expect):
        """Sends a fault command and waits until LazyFS has carried it out."""
        fd = os.open(self.faults, os.O_WRONLY)
        try:
            os.write(fd, (text + "\n").encode())
        finally:
            os.close(fd)
        deadline = time.monotonic() + 60
        received = b""
        while expect.encode() not in received:
            check(time.monotonic() < deadline, "LazyFS did not finish %r" % text)
            received += os.read(self.done, 4096)

    def power_cut(self):
        """Drops every byte not yet fsynced."""
        self.command("lazyfs::clear-cache", "finished::clear-cache")

    def write_down(self):
        """Makes everything under the mount durable, as a device that stood
        idle long enough: every file and directory is fsynced."""
        for folder, dirs, files in os.walk(self.mount_point):
            for name in files + dirs:
                path = os.path.join(folder, name)
                if os.path.islink(path):
                    continue
                fd = os.open(path, os.O_RDONLY)
                try:
                    os.fsync(fd)
                finally:
                    os.close(fd)
