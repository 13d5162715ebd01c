#!/usr/bin/env python3
"""diagdata_copy with its shared storage on a small, nearly full tmpfs.

    diagcopy_full_disk.py --copier BIN --root DEVICE_ROOT [--launcher CMD] [--quick]

The shared storage ("/storage/emulated/0") is a tmpfs filled so that only a
given amount of space is left, swept from none to more than the copy needs
in steps of 4096 bytes (scripts/full-disk runs this sweep); --quick, as
CTest runs it, tries three amounts: none, half of what the copy needs and
plenty. Both also leave room for every log and for the data file but its
last partial buffer, which reaches the disk only when the copy is flushed,
and the run must fail there in the data stage. Whatever the amount, the
run ends either with property "ok", exit status 0 and every copy whole, or
with property "fail", exit status 255, an error line that says the space
ran out and the line of the stage that failed. An empty data file is tried
too: the logs alone must not fill the storage unnoticed. Needs root
(mount); skipped otherwise.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess

from fault_support import Failure, give_up_after, Tmpfs, can_mount, check, skip

LOG_FILES = {"a/main.log": 20000, "a/events.log": 9000, "b/kernel.log": 15000, "c/empty.log": 0}
DATA_SIZE = 6000
NO_SPACE = "No space left on device"
LINE = re.compile(r"^(\S+) ([VDIWEF]) \d\d-\d\d \d\d:\d\d:\d\d +\d+ +\d+ (.*)$")


def pattern(size, seed):
    return bytes((seed + i * 7) % 251 for i in range(size))


class Device:
    def __init__(self, root, copier, launcher=""):
        self.root = root.rstrip("/")
        self.command = shlex.split(launcher) + [copier]
        self.log_base = self.root + "/data/zvdiagnose"
        self.data_file = self.root + "/mnt/vendor/persist/ZVDiagnose/zvdiagnosedata"
        self.storage = self.root + "/storage/emulated/0"
        self.sdcard = self.storage + "/zvdiagnose"
        self.property_file = self.root + "/dev/__properties__/vendor.copy.zvdiag.data.status"

    def lay_out(self, data_size):
        for path in (self.log_base, os.path.dirname(self.data_file), self.root + "/dev"):
            # A device may provide a source as a link, and an earlier test
            # may have left one: rmtree refuses links, so the files would
            # land beside that test's in the directory linked to.
            if os.path.islink(path):
                os.remove(path)
            shutil.rmtree(path, ignore_errors=True)
        self.expected = {}
        for index, (name, size) in enumerate(sorted(LOG_FILES.items())):
            os.makedirs(os.path.dirname(os.path.join(self.log_base, name)), exist_ok=True)
            content = pattern(size, index)
            with open(os.path.join(self.log_base, name), "wb") as out:
                out.write(content)
            self.expected["log/" + name] = content
        os.makedirs(os.path.dirname(self.data_file), exist_ok=True)
        with open(self.data_file, "wb") as out:
            out.write(pattern(data_size, 99))
        self.expected["zvdiagnosedata"] = pattern(data_size, 99)

    def run(self):
        result = subprocess.run(self.command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True, timeout=30)
        log = []
        for line in result.stderr.splitlines():
            match = LINE.match(line)
            check(match is not None, "not a log line: %r" % line)
            log.append((match.group(2), match.group(3)))
        with open(self.property_file) as f:
            prop = f.read()
        return result.returncode, prop, log

    def copies(self):
        found = {}
        for folder, _, files in os.walk(self.sdcard):
            for name in files:
                path = os.path.join(folder, name)
                with open(path, "rb") as f:
                    found[os.path.relpath(path, self.sdcard)] = f.read()
        return found


def run_with_free_space(device, leave, data_size):
    device.lay_out(data_size)
    with Tmpfs(device.storage, 1 << 20) as storage:
        storage.fill(leave)
        status, prop, log = device.run()
        copies = device.copies()
    device.log = log
    where = "with %d bytes free and a %d-byte data file" % (leave, data_size)
    check(prop in ("ok", "fail"), "property %r %s" % (prop, where))
    if prop == "ok":
        check(status == 0, "exit status %d with property ok %s" % (status, where))
        check(copies == device.expected, "property ok but the copies are not whole %s" % where)
        return "ok"
    check(status == 255, "exit status %d with property fail %s" % (status, where))
    errors = [message for priority, message in log if priority == "E"]
    check(any(message.endswith(NO_SPACE) for message in errors),
          "no error line says the space ran out %s: %r" % (where, errors))
    check(errors[-1] in ("Copy diag log to sdcard failed", "Copy diag data to sdcard failed"),
          "the run does not end with the failed stage %s: %r" % (where, errors[-1]))
    return "fail"


def pages(size):
    page = os.sysconf("SC_PAGE_SIZE")
    return (size + page - 1) // page


def short_of_last_buffer():
    """Free space for every log file and all of the data file but its last
    partial buffer. The tmpfs and the copy's stream both work in pages, and
    the data file is copied last, so the space runs out exactly when that
    buffer is flushed."""
    page = os.sysconf("SC_PAGE_SIZE")
    assert DATA_SIZE % page != 0
    return (sum(pages(size) for size in LOG_FILES.values()) + DATA_SIZE // page) * page


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--copier", required=True)
    parser.add_argument("--root", required=True)
    # The command that runs the copier, e.g. the emulator of a cross build.
    parser.add_argument("--launcher", default="")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--time-limit", type=int, default=0,
                        help="seconds after which the test fails, unmounting first")
    args = parser.parse_args()
    give_up_after(args.time_limit)
    if not can_mount():
        skip("mounting a tmpfs needs root")
    device = Device(args.root, args.copier, args.launcher)
    needed = sum(LOG_FILES.values()) + DATA_SIZE
    if args.quick:
        amounts = [0, needed // 2, needed + 64 * 1024]
    else:
        amounts = list(range(0, needed + 32 * 1024, 4096)) + [needed + 64 * 1024]
    outcomes = []
    try:
        for leave in amounts:
            outcomes.append(run_with_free_space(device, leave, DATA_SIZE))
        # The copy cut short only at its flush.
        check(run_with_free_space(device, short_of_last_buffer(), DATA_SIZE) == "fail",
              "a data file cut short at its last partial buffer was reported as copied")
        check(("E", "copyDiagDataToSdcard: write file %s/zvdiagnosedata failed, %s" %
               (device.sdcard, NO_SPACE)) in device.log,
              "the space did not run out at the data file's last buffer: %r" % device.log[-3:])
        # Logs that do not fit beside an empty data file.
        check(run_with_free_space(device, needed // 2, 0) == "fail",
              "logs that do not fit were reported as copied")
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    check(outcomes[0] == "fail" and outcomes[-1] == "ok", "the sweep did not span both outcomes")
    print("diagdata_copy on a full shared storage: %d runs, %d ok, %d fail" %
          (len(outcomes) + 2, outcomes.count("ok"), outcomes.count("fail") + 2))
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
