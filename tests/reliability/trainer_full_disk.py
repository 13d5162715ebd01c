#!/usr/bin/env python3
"""pickup_trainer with its storage running out of space at each point
where it writes something a cycle needs.

    trainer_full_disk.py --trainer BIN --generator BIN --model-check BIN
                         --root DEVICE_ROOT [--points NAME,...]

The trainer's root directory is a small tmpfs. The event database, the
weights text and the status record are set (through the settings) to
live on three more small tmpfs file systems inside it, so that each can be
filled on its own. For each point the space is taken away just before the
trainer writes there: up front for the files on their own file system, and
for the others by stopping the trainer (SIGSTOP) at the output line that
comes before the write, filling the root, and letting it go on.

Each such run must end with exit status 255 and a message that names the
lack of space; what the cycles recorded before left must be intact (the
status record parses and counts the same cycles, the installed model is a
whole model, the sensor hub's file and the statistics rows are unchanged).
Once the space is freed, the next run records its cycle. Needs root
(mount); skipped otherwise.
"""

import argparse
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import threading

from fault_support import Failure, give_up_after, Tmpfs, can_mount, check, skip
from trainer_faults import Device, check_weights_text, read_status, tail

NO_SPACE = "No space left on device"

# name: (file system to fill, output line to stop at or None for up front,
#        texts the failing run's output must hold, or tuples of alternatives)
POINTS = {
    "window files": ("root", "SQL: ", ["cannot write window file", NO_SPACE]),
    # LMDB reports a write cut short by the lack of space as an I/O error.
    "lmdb dataset": ("root", "root folder: ", ["cannot commit to LMDB",
                                               (NO_SPACE, "Input/output error")]),
    "solver snapshot": ("root", "Solving", ["_iter_", NO_SPACE]),
    "done list": ("root", "<count>", ["ok_models.txt", NO_SPACE]),
    "weights text": ("weights", None, ["weights not exported: cannot write", NO_SPACE]),
    "status record": ("status", None, ["cannot write status record", NO_SPACE]),
    "statistics row": ("database", None, ["statistics row not recorded: database or disk is full",
                                          "the cycle is not recorded without its statistics row"]),
}
QUICK = ["window files", "lmdb dataset", "statistics row"]


def matches(trigger, line):
    if trigger == "<count>":  # the file count an evaluation starts with
        return line.strip().isdigit()
    return line.startswith(trigger)


def run_trainer(device, trigger=None, on_trigger=None):
    """Runs the trainer once; at the first output line matching `trigger`
    it is stopped while `on_trigger` runs. Returns exit status and lines."""
    process = subprocess.Popen(device.command(), cwd="/", stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    lines = []
    fired = threading.Event()

    def read():
        for raw in iter(process.stdout.readline, b""):
            line = raw.decode(errors="replace").rstrip("\n")
            lines.append(line)
            if trigger and not fired.is_set() and matches(trigger, line):
                process.send_signal(signal.SIGSTOP)
                fired.set()
                on_trigger()
                process.send_signal(signal.SIGCONT)

    reader = threading.Thread(target=read)
    reader.start()
    status = process.wait(timeout=300)
    reader.join()
    if trigger:
        check(fired.is_set(), "the trainer never printed %r:\n%s" % (trigger, tail(lines)))
    return status, lines


def recorded_state(device):
    """What the cycles recorded so far left behind: their count, the
    sensor hub's file and their statistics rows."""
    cycle = read_status(device)["CURRENT_CYCLE"]
    with open(device.hub, "rb") as f:
        hub = f.read()
    db = sqlite3.connect(device.path("dbfs/kelmo_event.db"))
    rows = db.execute("SELECT * FROM statistic_table WHERE statistic_id < ? "
                      "ORDER BY statistic_id", (cycle,)).fetchall()
    db.close()
    return cycle, hub, rows


def check_intact(device, name, before):
    cycle, hub, rows = recorded_state(device)
    check(cycle == before[0], "%s: the cycle count went from %d to %d" % (name, before[0], cycle))
    check(rows == before[2], "%s: the statistics rows of recorded cycles changed" % name)
    # The export comes before the row and the status record: when they
    # fail, the sensor hub already has the installed model's weights, and a
    # repeat exports them again.
    if hub != before[1]:
        check(name in ("status record", "statistics row"), "%s: the sensor hub's file changed"
              % name)
        with open(device.path("wbfs/kelmo_nn_wb.txt"), "rb") as f:
            check(hub == f.read(), "%s: the sensor hub's file is not the export" % name)
        check_weights_text(hub, "the sensor hub's file")


def check_model(device):
    result = subprocess.run([device.model_check, device.path("current_best.caffemodel")],
                            stdout=subprocess.PIPE, text=True)
    check(result.returncode == 0, "installed model damaged: " + result.stdout)


def run_point(device, name, systems):
    system, trigger, texts = POINTS[name]
    before = recorded_state(device)
    fillers = []

    def fill():
        fillers.append(systems[system].fill(0))

    if name == "window files":
        # Windows rewritten under the names of an earlier extraction take
        # no more space than they had: start from freshly unpacked chunks.
        for folder in os.listdir(device.path("data")):
            if os.path.isdir(device.path("data/" + folder)):
                shutil.rmtree(device.path("data/" + folder))
    if trigger is None:
        fill()
        status, lines = run_trainer(device)
    else:
        status, lines = run_trainer(device, trigger, fill)
    output = "\n".join(lines)
    check(status == 255, "%s: exit status %d, expected 255:\n%s" % (name, status, tail(lines)))
    for text in texts:
        alternatives = text if isinstance(text, tuple) else (text,)
        check(any(t in output for t in alternatives),
              "%s: no %r in the output:\n%s" % (name, text, tail(lines)))
    check_intact(device, name, before)
    check_model(device)
    reported = [l for l in lines if any(t in l for t in (NO_SPACE, "disk is full", "I/O error",
                                                         "Input/output error"))]

    for filler in fillers:
        os.remove(filler)
    status, lines = run_trainer(device)
    check(status == 1, "%s: with space again, exit status %d:\n%s" % (name, status, tail(lines)))
    check(recorded_state(device)[0] == before[0] + 1, "%s: the cycle was not counted" % name)
    check_model(device)
    device.wake()
    return reported[0] if reported else lines[-1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--trainer", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--model-check", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--quick", action="store_true", help="only " + ", ".join(QUICK))
    parser.add_argument("--points", default=None, help="comma-separated names from: " +
                        ", ".join(POINTS))
    parser.add_argument("--time-limit", type=int, default=0,
                        help="seconds after which the test fails, unmounting first")
    args = parser.parse_args()
    give_up_after(args.time_limit)
    names = QUICK if args.quick else list(POINTS)
    if args.points:
        names = args.points.split(",")
        check(all(n in POINTS for n in names), "unknown point in %r" % args.points)
    if not can_mount():
        skip("mounting a tmpfs needs root")

    device = Device(args.root, args.trainer, args.generator, args.model_check)
    kelmo = device.kelmo.rstrip("/")
    try:
        with Tmpfs(kelmo, 160 << 20) as root:
            device.generate()
            systems = {"root": root}
            mounts = []
            try:
                for system, folder, size in (("database", "dbfs", None), ("weights", "wbfs", 1 << 20),
                                             ("status", "statusfs", 1 << 20)):
                    db = device.path("kelmo_event.db")
                    if size is None:
                        size = os.path.getsize(db) + (4 << 20)
                    mount = Tmpfs(device.path(folder), size)
                    mounts.append(mount.__enter__())
                    systems[system] = mount
                shutil.move(device.path("kelmo_event.db"), device.path("dbfs/kelmo_event.db"))
                device.set_setting("DB_NAME", "dbfs/kelmo_event.db")
                device.set_setting("WB_PREFIX", "wbfs/kelmo_nn_wb.txt")
                device.set_setting("STATUS_FILE_PATH", device.path("statusfs/kelmo_status.txt"))
                device.status_path = device.path("statusfs/kelmo_status.txt")

                status, lines = run_trainer(device)
                check(status == 1, "the first cycle ended with %d:\n%s" % (status, tail(lines)))
                device.wake()
                for name in names:
                    message = run_point(device, name, systems)
                    print("%-16s reported, nothing recorded lost, next run recorded: %s"
                          % (name, message))
            finally:
                for mount in reversed(mounts):
                    mount.__exit__(None, None, None)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
