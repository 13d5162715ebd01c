#!/usr/bin/env python3
"""pickup_trainer unpacking a damaged chunk archive with the real tar.

    chunk_archive_e2e.py --trainer BIN --generator BIN --root DEVICE_ROOT CASE

The same arguments as trainer_e2e.py. Each case damages the device's only
chunk archive, runs the trainer and checks that the run ends with exit
status 0 and a line naming the chunk, that no chunk directory (whole or
in part) and no staging directory is left, that no cycle was opened, and
that the same run with the archive whole again unpacks it.
"""

import os
import shutil
import sys

import trainer_e2e
from trainer_e2e import check, chunk_dirs, stop_after_first_extraction

NOT_UNPACKED = "chunk7 not unpacked: the archive could not be unpacked whole"


def run_with_damaged_archive(device, damage):
    device.generate("--chunks", "7")
    stop_after_first_extraction(device)
    archive = device.path("data/chunk7.tar.gz")
    shutil.copyfile(archive, archive + ".whole")
    with open(archive, "r+b") as f:
        damage(f, os.path.getsize(archive))

    status, lines = device.run()
    check(status == 0, "exit status %d, expected 0" % status)
    check(NOT_UNPACKED in lines, "no %r in the output %r" % (NOT_UNPACKED, lines))
    check(chunk_dirs(device) == [], "directories left in data/: %r" % chunk_dirs(device))
    check(not [n for n in os.listdir(device.path("data")) if n.startswith(".")],
          "a staging directory was left: %r" % os.listdir(device.path("data")))
    with open(device.path("kelmo_status.txt")) as f:
        check("PROGRESS 0\n" in f.read(), "a cycle was opened without its chunk")

    # Nothing of the failed run stands in the way of a whole archive.
    os.replace(archive + ".whole", archive)
    status, lines = device.run()
    check(status == 0, "with the archive whole, exit status %d" % status)
    check(chunk_dirs(device) == ["chunk7"], "unpacked chunks %r" % chunk_dirs(device))
    negatives = [n for n in os.listdir(device.path("data/chunk7")) if n.startswith("neg_")]
    check(len(negatives) == 20, "%d negative windows unpacked" % len(negatives))


def case_corrupt_chunk(device):
    """Bytes in the middle of the compressed stream overwritten."""
    def damage(f, size):
        f.seek(size // 2)
        f.write(b"\xff" * 64)
    run_with_damaged_archive(device, damage)


def case_truncated_chunk(device):
    """The archive cut off half way, as an interrupted copy leaves it."""
    def damage(f, size):
        f.truncate(size // 2)
    run_with_damaged_archive(device, damage)


trainer_e2e.CASES.update(corrupt_chunk=case_corrupt_chunk, truncated_chunk=case_truncated_chunk)

if __name__ == "__main__":
    sys.exit(trainer_e2e.main())
