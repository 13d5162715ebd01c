#!/usr/bin/env python3
"""End-to-end cases of pickup_trainer on generated device trees.

    trainer_e2e.py --trainer BIN --generator BIN --root DEVICE_ROOT CASE

Each case lays out its own device with the generator, runs the trainer
once (with no arguments, as the device does) and checks its exit status,
its output and what it left on disk. Cases that must not reach the model
stages stop the run early through the settings (a high least sample
count), so they do not depend on which stages the build provides.
"""

import argparse
import hashlib
import os
import sqlite3
import shlex
import subprocess
import sys

DAY_MS = 86400000


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Device:
    def __init__(self, args):
        self.args = args
        self.root = args.root.rstrip("/")
        self.kelmo = self.root + "/data/training/kelmo/"
        self.sensor_hub = self.root + "/mnt/vendor/persist/sensors/pickup_nn_wb.txt"

    def generate(self, *options):
        subprocess.run([self.args.generator, "--root", self.root, "--quiet", "--days", "10",
                        "--pickups-per-day", "4", "--aod-per-day", "1",
                        "--negatives-per-chunk", "20"] + list(options), check=True)

    def run(self, timeout=60):
        command = shlex.split(self.args.launcher) + [self.args.trainer]
        result = subprocess.run(command, cwd="/", stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=timeout, text=True)
        print(result.stdout, end="")
        return result.returncode, result.stdout.splitlines()

    def path(self, name):
        return self.kelmo + name

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def settings(self):
        pairs = {}
        with open(self.path("kelmo_setting.config")) as f:
            for line in f:
                words = line.split()
                if len(words) >= 2:
                    pairs.setdefault(words[0], words[1])
        return pairs

    def set_setting(self, key, value):
        lines = []
        with open(self.path("kelmo_setting.config")) as f:
            for line in f:
                if line.split()[:1] == [key]:
                    if value is None:
                        continue
                    line = "%s %s\n" % (key, value)
                lines.append(line)
        with open(self.path("kelmo_setting.config"), "w") as f:
            f.writelines(lines)

    def tree(self):
        """Every path under the device with its size and content hash."""
        state = {}
        for folder, dirs, files in os.walk(self.root):
            for name in dirs + files:
                full = os.path.join(folder, name)
                if os.path.isfile(full) and not os.path.islink(full):
                    with open(full, "rb") as f:
                        state[full] = hashlib.sha256(f.read()).hexdigest()
                else:
                    state[full] = "dir" if os.path.isdir(full) else "other"
        return state


def chunk_dirs(device):
    data = device.path("data")
    return sorted(n for n in os.listdir(data) if os.path.isdir(os.path.join(data, n)))


def stop_after_first_extraction(device):
    device.set_setting("MIN_SAMPLES_FOR_TRAINING", "1000000")


# ---------------------------------------------------------------- cases

def case_gate(device):
    device.generate()
    open(device.path("TRAIN_SUCCESS"), "w").close()
    # Anything the trainer opened here would block it: these stand for
    # "nothing else is read".
    for name in ("kelmo_setting.config", "kelmo_event.db"):
        os.remove(device.path(name))
        os.mkfifo(device.path(name))
    before = device.tree()
    status, lines = device.run(timeout=10)
    check(status == 0, "exit status %d, expected 0" % status)
    check(lines == ["no wake event since last training cycle, abort training."],
          "unexpected output %r" % lines)
    check(device.tree() == before, "the device tree changed")


def case_no_database(device):
    device.generate("--no-database")
    status, lines = device.run()
    check(status == 255, "exit status %d, expected 255" % status)
    check(lines == [], "unexpected output %r" % lines)
    with open(device.sensor_hub, "rb") as f:
        check(f.read() == device.read("init_wb.txt"), "sensor hub file is not init_wb.txt")
    check(not os.path.exists(device.path("kelmo_status.txt")), "a status record was written")


def case_stop_flag(device):
    device.generate()
    record = "STOP_TRAINING_FLAG 1\n"
    with open(device.path("kelmo_status.txt"), "w") as f:
        f.write(record)
    status, lines = device.run()
    check(status == 0, "exit status %d, expected 0" % status)
    check(lines == [], "unexpected output %r" % lines)
    check(device.read("kelmo_status.txt") == record.encode(), "status record changed")
    check(chunk_dirs(device) == [], "a chunk was unpacked")


def case_only_chunk_7(device):
    device.generate("--chunks", "7")
    stop_after_first_extraction(device)
    status, lines = device.run()
    check(status == 0, "exit status %d, expected 0" % status)
    check(chunk_dirs(device) == ["chunk7"], "unpacked chunks %r" % chunk_dirs(device))
    check("get chunk dest path '%s'" % device.path("data/chunk7/") in lines,
          "events were not extracted into chunk 7")
    negatives = [n for n in os.listdir(device.path("data/chunk7")) if n.startswith("neg_")]
    check(len(negatives) == 20, "%d negative windows unpacked" % len(negatives))


def case_chunk_not_unpacked_again(device):
    device.generate("--chunks", "7")
    stop_after_first_extraction(device)
    os.makedirs(device.path("data/chunk7"))
    with open(device.path("data/chunk7/keep"), "w") as f:
        f.write("kept")
    status, _ = device.run()
    check(status == 0, "exit status %d, expected 0" % status)
    names = os.listdir(device.path("data/chunk7"))
    check("keep" in names, "the existing chunk directory was replaced")
    check(not any(n.startswith("neg_") for n in names), "the archive was unpacked again")


def case_too_few_events(device):
    device.generate()
    stop_after_first_extraction(device)
    status, lines = device.run()
    check(status == 0, "exit status %d, expected 0" % status)
    check(lines and lines[-1].startswith("valid seqs: "), "no 'valid seqs: ' line: %r" % lines)
    count = int(lines[-1][len("valid seqs: "):])
    check(0 < count < 1000000, "implausible count %d" % count)
    with open(device.path("kelmo_status.txt")) as f:
        check("PROGRESS 0\n" in f.read(), "the cycle was started")


def expected_windows(device, from_ms, to_ms, limit):
    """The window files and list lines of one extraction, worked out from
    the event database."""
    db = sqlite3.connect(device.path("kelmo_event.db"))
    rows = db.execute("SELECT CAST(event_ts AS TEXT), CAST(event_type AS TEXT), "
                      "CAST(sensor_type AS TEXT), sensor_data FROM event_table "
                      "WHERE event_ts BETWEEN ? AND ?", (from_ms, to_ms)).fetchall()
    db.close()
    readings = {}
    for ts, event_type, sensor, data in rows:
        readings.setdefault((event_type, ts, sensor), [line.split(",")
                                                       for line in data.split("\n")[:-1]])
    timestamps = sorted({ts for _, ts, _ in readings})[:limit + 1]
    files, positive, evt2 = {}, [], []
    for ts in timestamps:
        for event_type in "012":
            accel = readings.get((event_type, ts, "1"))
            gyro = readings.get((event_type, ts, "4"))
            if accel is None or gyro is None or len(accel) != len(gyro):
                continue
            lines = [",".join(a[:3] + g[:3]) + "\n" for a, g in zip(accel, gyro)]
            for j in range(len(lines) - 20):
                name = "%s_%s0%d" % (event_type, ts, j)
                files[name] = "".join(lines[j:j + 20])
                (evt2 if event_type == "2" else positive).append(name + " 1\n")
    return files, "".join(positive), "".join(evt2), len({ts for _, ts, _ in readings})


def case_first_extraction(device):
    device.generate("--chunks", "4", "--max-current-samples", "12")
    stop_after_first_extraction(device)
    status, lines = device.run()
    check(status == 0, "exit status %d, expected 0" % status)
    query = [l for l in lines if l.startswith("SQL: ")]
    check(len(query) == 1, "expected one query, got %r" % query)
    words = query[0].split()
    from_ms, to_ms = int(words[words.index("BETWEEN") + 1]), int(words[words.index("AND") + 1])
    check(to_ms - from_ms == 7 * DAY_MS, "the first window is not 7 days")

    files, positive, evt2, count = expected_windows(device, from_ms, to_ms, 12)
    check(lines[-1] == "valid seqs: %d" % count, "count line %r, expected %d" % (lines[-1], count))
    chunk = device.path("data/chunk4/")
    written = {n for n in os.listdir(chunk) if not n.startswith("neg_")}
    check(written == set(files), "window files differ: %d written, %d expected"
          % (len(written), len(files)))
    for name, text in files.items():
        with open(chunk + name) as f:
            check(f.read() == text, "window file %s differs" % name)
    check(device.read("file_list_sql.txt").decode() == positive, "positive list differs")
    check(device.read("file_list_sql_evt2.txt").decode() == evt2, "event-type-2 list differs")
    check(len(files) > 100 and evt2, "too few windows to be a meaningful check")


def case_missing_setting(device):
    device.generate()
    device.set_setting("WINDOW_SIZE", None)
    status, lines = device.run()
    check(status == 255, "exit status %d, expected 255" % status)
    check(lines[-1] == "training stopped: missing setting: WINDOW_SIZE",
          "unexpected last line %r" % lines[-1:])


def case_broken_database(device):
    device.generate()
    with open(device.path("kelmo_event.db"), "w") as f:
        f.write("this is not a database\n" * 100)
    status, lines = device.run()
    check(status == 255, "exit status %d, expected 255" % status)
    check(lines[-1].startswith("training stopped: cannot query event database '%s"
                               % device.path("kelmo_event.db")),
          "unexpected last line %r" % lines[-1:])


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--trainer", required=True)
    # The command that runs the trainer, e.g. the emulator of a cross build.
    parser.add_argument("--launcher", default="")
    parser.add_argument("--generator", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    args.trainer = os.path.abspath(args.trainer)
    args.generator = os.path.abspath(args.generator)
    args.root = os.path.abspath(args.root)
    try:
        CASES[args.case](Device(args))
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
