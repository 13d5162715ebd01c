#!/usr/bin/env python3
"""Conditions a phone can meet for good, each laid out on a generated device.

    condition_table.py --trainer BIN --diagcopy BIN --generator BIN --root DEVICE_ROOT ROW

Every row of the table is a condition that stays in place: the program is
run three times with it (with a wake event between runs), and each run
must do its work all the same, naming the condition in its output. None
of them may end every later run the same way without a record: for the
trainer, every run records its cycle, or, where the condition leaves
nothing to train on, closes it so that the next run starts a new cycle on
newer events instead of meeting the same one again; for diagdata_copy,
every run copies.
"""

import argparse
import os
import sqlite3
import subprocess
import sys

from trainer_e2e import (DAY_MS, Device, Failure, check, check_recorded, generate_for_cycles,
                         now_ms, read_status, statistics_rows)

RUNS = 3


def week_of_aod_pickups(device):
    """Every pick-up of the last week logged as an "aod" event: the 7-day
    windows have no positive sample, the 30-day ones have plenty."""
    db = sqlite3.connect(device.path("kelmo_event.db"))
    changed = db.execute("UPDATE event_table SET event_type = 2 WHERE event_type IN (0, 1) "
                         "AND event_ts > ?", (now_ms() - 8 * DAY_MS,)).rowcount
    db.commit()
    db.close()
    check(changed > 0, "no pick-up in the last week to change")


def week_ranked_out(device, status, row):
    """The week's candidates, trained on other motion alone, are ranked
    out: the cycle is recorded with a month's candidate."""
    check(row[2] == 30, "train_days %d: a one-class candidate was ranked in" % row[2])


def week_without_records(device):
    """The week's pick-ups all "aod" events and every chunk's negative list
    empty: the week's datasets hold no record at all."""
    week_of_aod_pickups(device)
    emptied = 0
    for name in os.listdir(device.kelmo):
        if name.startswith("neg_file_chunk"):
            open(device.path(name), "w").close()
            emptied += 1
    check(emptied > 0, "no negative list to empty")


def closed_every_run():
    """Each run closes the cycle it opened: nothing is recorded, and the
    next run's cycle takes newer window edges."""
    edges = []

    def left(device, cycle):
        status = read_status(device)
        check(status["PROGRESS"] == 0 and status["CURRENT_CYCLE"] == 0,
              "run %d: status %r, expected the cycle closed" % (cycle, status))
        check(not os.path.exists(device.path("candidates")), "the candidate directory is left")
        check(not os.path.exists(device.path("ok_models.txt")), "ok_models.txt is left")
        check(statistics_rows(device) == [], "a statistics row was written")
        check(not edges or status["END_TIME_FOR_TRAINING"] > edges[-1],
              "run %d: the cycle kept the window edges of the one before" % cycle)
        edges.append(status["END_TIME_FOR_TRAINING"])
    return left


def weights_prefix_under_missing_dir(device):
    device.set_setting("WB_PREFIX", "missing_dir/kelmo_nn_wb.txt")


def sensor_hub_dir_missing(device):
    folder = os.path.dirname(device.sensor_hub)
    if os.path.exists(device.sensor_hub):
        os.remove(device.sensor_hub)
    if os.path.isdir(folder):
        os.rmdir(folder)


def statistics_table_corrupt(device):
    """The root page of statistic_table overwritten, the events intact."""
    path = device.path("kelmo_event.db")
    db = sqlite3.connect(path)
    page_size = db.execute("PRAGMA page_size").fetchone()[0]
    root = db.execute("SELECT rootpage FROM sqlite_master WHERE name = 'statistic_table'").fetchone()[0]
    db.close()
    with open(path, "r+b") as f:
        f.seek((root - 1) * page_size)
        f.write(b"\xff" * 16)
    db = sqlite3.connect(path)
    check(db.execute("SELECT COUNT(*) FROM event_table").fetchone()[0] > 0, "events unreadable")
    db.close()


def counted(device, cycle, rows_written=True):
    """The cycle is recorded in the status record (and the statistics
    table, where it can be written) and the success marker is made."""
    status = read_status(device)
    check(status["PROGRESS"] == 0 and status["CURRENT_CYCLE"] == cycle + 1,
          "status %r after cycle %d" % (status, cycle))
    check(os.path.exists(device.path("TRAIN_SUCCESS")), "no success marker")
    ids = [row[0] for row in statistics_rows(device)] if rows_written else None
    check(not rows_written or ids == list(range(cycle + 1)), "statistics rows %r" % ids)


def whole_weights_file(path):
    with open(path) as f:
        lines = f.read().split("\n")
    check(len(lines) == 175 and lines[-1] == "" and lines[0].startswith("version="),
          "%s is not a whole weights file" % path)


# Row: how the condition is laid out, the lines that must name it in every
# run's output, what each run must leave and, where it is not 1 (cycle
# recorded), the exit status of each run.
TRAINER_ROWS = {
    "dataset_without_records": (
        week_without_records,
        ["cycle not recorded: the dataset of candidate 7_1 holds no record",
         "cycle closed; the next run starts a new one"],
        closed_every_run(), 0),
    "one_class_week": (
        week_of_aod_pickups,
        ["no positive sample could be read; the dataset holds one class"],
        lambda device, cycle: week_ranked_out(device, *check_recorded(device, cycle, cycle + 1))),
    "weights_prefix_missing_dir": (
        weights_prefix_under_missing_dir,
        ["weights not written to '{kelmo}missing_dir/kelmo_nn_wb.txt': No such file or directory"],
        lambda device, cycle: (counted(device, cycle), whole_weights_file(device.sensor_hub))),
    "sensor_hub_dir_missing": (
        sensor_hub_dir_missing,
        ["weights not written to '{hub}': No such file or directory"],
        lambda device, cycle: (counted(device, cycle),
                               whole_weights_file(device.path("kelmo_nn_wb.txt")))),
    "statistics_table_corrupt": (
        statistics_table_corrupt,
        ["statistics row not recorded: database disk image is malformed",
         "cycle {cycle} recorded without its statistics row"],
        lambda device, cycle: counted(device, cycle, rows_written=False)),
}


def run_trainer_row(device, name):
    lay_out, named, left, *rest = TRAINER_ROWS[name]
    expected = rest[0] if rest else 1
    generate_for_cycles(device)
    lay_out(device)
    for cycle in range(RUNS):
        if os.path.exists(device.path("TRAIN_SUCCESS")):
            os.remove(device.path("TRAIN_SUCCESS"))  # a wake event
        status, lines = device.run(timeout=120)
        check(status == expected, "run %d: exit status %d, expected %d" % (cycle, status, expected))
        for line in named:
            line = line.format(kelmo=device.kelmo, hub=device.sensor_hub, cycle=cycle)
            check(line in lines, "run %d: the output does not name the condition: %r"
                  % (cycle, line))
        left(device, cycle)


def run_diagcopy_linked_sources(args):
    """The two configured sources of diagdata_copy provided as links, as a
    device may: the copy goes through them, every run."""
    root = args.root.rstrip("/")
    subprocess.run(["rm", "-rf", root], check=True)
    real = root + "/vendor_real"
    os.makedirs(real + "/logs/a")
    with open(real + "/logs/a/f1", "w") as f:
        f.write("first log")
    with open(real + "/data", "w") as f:
        f.write("diagnostic data")
    os.makedirs(root + "/data")
    os.symlink(real + "/logs", root + "/data/zvdiagnose")
    os.makedirs(root + "/mnt/vendor/persist/ZVDiagnose")
    os.symlink(real + "/data", root + "/mnt/vendor/persist/ZVDiagnose/zvdiagnosedata")
    os.makedirs(root + "/storage/emulated/0")
    sdcard = root + "/storage/emulated/0/zvdiagnose"
    for run in range(RUNS):
        result = subprocess.run(args.launcher.split() + [args.diagcopy], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, timeout=60 * args.time_scale)
        print(result.stdout, end="")
        check(result.returncode == 0, "run %d: exit status %d" % (run, result.returncode))
        with open(root + "/dev/__properties__/vendor.copy.zvdiag.data.status") as f:
            check(f.read() == "ok", "run %d: status property is not ok" % run)
        with open(sdcard + "/log/a/f1") as f:
            check(f.read() == "first log", "run %d: log not copied" % run)
        with open(sdcard + "/zvdiagnosedata") as f:
            check(f.read() == "diagnostic data", "run %d: data file not copied" % run)
        check("copy diag data to sdcard successfully" in result.stdout,
              "run %d: the copier does not report the data copy" % run)


ROWS = sorted(TRAINER_ROWS) + ["diagcopy_linked_sources"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--trainer", required=True)
    parser.add_argument("--diagcopy", required=True)
    parser.add_argument("--launcher", default="")
    parser.add_argument("--time-scale", type=int, default=1)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("row", choices=ROWS)
    args = parser.parse_args()
    for name in ("trainer", "diagcopy", "generator", "root"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    try:
        if args.row == "diagcopy_linked_sources":
            run_diagcopy_linked_sources(args)
        else:
            run_trainer_row(Device(args), args.row)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
