#!/usr/bin/env python3
"""End-to-end cases of pickup_trainer on generated device trees.

    trainer_e2e.py --trainer BIN --generator BIN --root DEVICE_ROOT CASE

Each case lays out its own device with the generator, runs the trainer
(with no arguments, as the device does) once or as a sequence of runs, and
checks its exit status, its output and what it left on disk after each.
Cases about the start of a run stop it early through the settings (a high
least sample count); the cycle cases train with few iterations, and lay
crafted models and status records where a case needs a given state.
"""

import argparse
import hashlib
import os
import shlex
import signal
import sqlite3
import struct
import subprocess
import sys
import time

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
        # The easy world: these cases check the cycle's bookkeeping, whose
        # course must not hang on how well a network learns the motion.
        subprocess.run([self.args.generator, "--root", self.root, "--quiet", "--easy", "--days", "10",
                        "--pickups-per-day", "4", "--aod-per-day", "1",
                        "--negatives-per-chunk", "20"] + list(options), check=True)

    def command(self):
        return shlex.split(self.args.launcher) + [self.args.trainer]

    def run(self, timeout=60):
        result = subprocess.run(self.command(), cwd="/", stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True,
                                timeout=timeout * self.args.time_scale)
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
    device.generate("--chunks", "4", "--max-current-samples", "20")
    stop_after_first_extraction(device)
    status, lines = device.run()
    check(status == 0, "exit status %d, expected 0" % status)
    query = [l for l in lines if l.startswith("SQL: ")]
    check(len(query) == 1, "expected one query, got %r" % query)
    words = query[0].split()
    from_ms, to_ms = int(words[words.index("BETWEEN") + 1]), int(words[words.index("AND") + 1])
    check(to_ms - from_ms == 7 * DAY_MS, "the first window is not 7 days")

    files, positive, evt2, count = expected_windows(device, from_ms, to_ms, 20)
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


# ---------------------------------------------------------------- cycles

STATUS_KEYS = ["BEGIN_TIME_FOR_TRAINING", "END_TIME_FOR_TRAINING", "BEGIN_TIME_FOR_VAL",
               "PROGRESS", "END_TIME_FOR_VAL", "NUM_DAYS", "STOP_TRAINING_FLAG",
               "IGNORE_DB_FROM_TIME", "IGNORE_DB_TO_TIME", "CURRENT_CYCLE",
               "DID_NOT_IMPROVE_SIGNIFICANTLY_TIMES", "LAST_START_DAILY_VAL_TIMESTAMP",
               "DB_CREATION_TIME"]


def now_ms():
    return int(time.time() * 1000)


def read_status(device):
    status = {}
    with open(device.path("kelmo_status.txt")) as f:
        lines = f.read().splitlines()
    check([l.split()[0] for l in lines] == STATUS_KEYS, "status record lines %r" % lines)
    for line in lines:
        key, value = line.split()
        status[key] = int(value)
    return status


def write_status(device, **fields):
    status = dict.fromkeys(STATUS_KEYS, 0)
    status.update(fields)
    with open(device.path("kelmo_status.txt"), "w") as f:
        f.writelines("%s %d\n" % (key, status[key]) for key in STATUS_KEYS)


def generate_for_cycles(device, *options):
    """A device with enough events for every window and few iterations."""
    device.generate("--days", "20", "--pickups-per-day", "12", "--aod-per-day", "1",
                    "--negatives-per-chunk", "100", "--chunks", "4", "--max-iter", "200",
                    *options)


def query_days(line):
    """The span in days of the range of an extraction's "SQL: " line."""
    words = line.split()
    start = int(words[words.index("BETWEEN") + 1])
    return (int(words[words.index("AND") + 1]) - start) / DAY_MS


def statistics_rows(device):
    db = sqlite3.connect(device.path("kelmo_event.db"))
    rows = db.execute("SELECT * FROM statistic_table ORDER BY statistic_id").fetchall()
    db.close()
    return rows


# Protocol-buffer wire format, enough to write and check weights files.

def _varint(value):
    out = b""
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out += bytes([byte | 0x80])
        else:
            return out + bytes([byte])


def _field(number, payload):
    return _varint(number << 3 | 2) + _varint(len(payload)) + payload


def _blob(dims, values):
    shape = _field(1, b"".join(_varint(d) for d in dims))
    return _field(7, shape) + _field(5, struct.pack("<%df" % len(values), *values))


def model_bytes(out_bias):
    """Weights of the pick-up network scoring sigmoid(out_bias) everywhere."""
    fc1 = _field(1, b"fc1") + _field(7, _blob([84, 120], [0.0] * 10080)) + \
        _field(7, _blob([84], [0.0] * 84))
    out = _field(1, b"out") + _field(7, _blob([1, 84], [0.0] * 84)) + \
        _field(7, _blob([1], [out_bias]))
    return _field(100, fc1) + _field(100, out)


def _read_varint(data, i):
    value = shift = 0
    while True:
        check(i < len(data), "truncated varint")
        byte = data[i]
        i += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, i


def _fields(data):
    i, fields = 0, []
    while i < len(data):
        key, i = _read_varint(data, i)
        kind = key & 7
        if kind == 0:
            value, i = _read_varint(data, i)
        elif kind == 2:
            size, i = _read_varint(data, i)
            value = data[i:i + size]
            i += size
        elif kind in (1, 5):
            size = 8 if kind == 1 else 4
            value = data[i:i + size]
            i += size
        else:
            raise Failure("unknown wire type %d" % kind)
        check(i <= len(data), "truncated field")
        fields.append((key >> 3, value))
    return fields


def check_whole_model(path):
    """The file parses to the network's four parameter blobs, all there."""
    with open(path, "rb") as f:
        data = f.read()
    shapes = []
    for number, layer in _fields(data):
        if number != 100:
            continue
        for field, blob in _fields(layer):
            if field != 7:
                continue
            parts = {}
            for part, value in _fields(blob):
                parts.setdefault(part, value)
            dims = []
            for _, packed in _fields(parts.get(7, b"")):
                i = 0
                while i < len(packed):
                    dim, i = _read_varint(packed, i)
                    dims.append(dim)
            count = 1
            for dim in dims:
                count *= dim
            check(len(parts.get(5, b"")) == 4 * count, "%s: blob of %r holds %d bytes"
                  % (path, dims, len(parts.get(5, b""))))
            shapes.append(dims)
    check(shapes == [[84, 120], [84], [1, 84], [1]], "%s: parameter shapes %r" % (path, shapes))


def check_weights_text(device):
    with open(device.sensor_hub, "rb") as f:
        hub = f.read()
    check(hub == device.read("kelmo_nn_wb.txt"), "sensor hub file differs from the root copy")
    lines = hub.decode().split("\n")
    check(lines[-1] == "" and len(lines) == 175, "%d lines in the weights file" % (len(lines) - 1))
    lines = lines[:-1]
    check(lines[0].startswith("version=") and lines[0][8:].isdigit(), "line 1 %r" % lines[0])
    check(abs(int(lines[0][8:]) - time.time()) < 600, "version is not the export time")
    check(lines[1:4] == ["axis='xyzxgygzg'", "2", "84 120 1 84"], "header %r" % lines[1:4])
    counts = [120] * 84 + [1] * 84 + [84, 1]
    for number, (line, count) in enumerate(zip(lines[4:], counts), start=5):
        values = line.split(" ")
        check(len(values) == count + 1 and values[-1] == "", "line %d has no %d values" %
              (number, count))
        for value in values[:-1]:
            float(value)
    return lines


def check_no_leftovers(device):
    for folder, _, files in os.walk(device.kelmo):
        for name in files:
            check(name != ".kelmo-pending", "a temporary file was left in %s" % folder)


def check_recorded(device, cycle, rows):
    """What a recorded cycle leaves: checked after every exit 1."""
    status = read_status(device)
    check(status["PROGRESS"] == 0, "PROGRESS %d" % status["PROGRESS"])
    check(status["CURRENT_CYCLE"] == cycle + 1, "CURRENT_CYCLE %d, expected %d"
          % (status["CURRENT_CYCLE"], cycle + 1))
    check(status["BEGIN_TIME_FOR_VAL"] == status["END_TIME_FOR_VAL"], "validation edges differ")
    check(not os.path.exists(device.path("candidates")), "the candidate directory is left")
    check(not os.path.exists(device.path("ok_models.txt")), "ok_models.txt is left")
    check(os.path.exists(device.path("TRAIN_SUCCESS")), "no success marker")
    found = statistics_rows(device)
    check(len(found) == rows and found[-1][0] == cycle, "statistics rows %r" % found)
    check_whole_model(device.path("current_best.caffemodel"))
    check_weights_text(device)
    check_no_leftovers(device)
    return status, found[-1]


def wake(device):
    os.remove(device.path("TRAIN_SUCCESS"))


def run_cycle(device, expected=1):
    status, lines = device.run(timeout=120)
    check(status == expected % 256, "exit status %d, expected %d" % (status, expected % 256))
    check(not any(l.startswith("cannot evaluate") or l.startswith("weights not exported")
                  for l in lines), "a model could not be loaded")
    return lines


def case_first_cycle(device):
    generate_for_cycles(device)
    run_cycle(device)
    status, row = check_recorded(device, 0, 1)
    check(abs(status["DB_CREATION_TIME"] - now_ms()) < 600000, "DB_CREATION_TIME not set")
    check(row[2] in (7, 30) and row[3] > 0 and row[4] > 0.9 * row[3], "row %r" % (row,))
    check(row[5:7] == (0, 0), "first cycle has installed-model values %r" % (row[5:7],))
    check(not os.path.exists(device.path("last_best.caffemodel")), "a last best model exists")
    # The marker holds every further run at the gate.
    status, lines = device.run()
    check(status == 0 and lines == ["no wake event since last training cycle, abort training."],
          "the gate did not hold: %d %r" % (status, lines))


def case_early_rotation(device):
    generate_for_cycles(device)
    run_cycle(device)
    check_recorded(device, 0, 1)
    first = device.read("current_best.caffemodel")
    wake(device)
    run_cycle(device)
    _, row = check_recorded(device, 1, 2)
    check(device.read("last_best.caffemodel") == first, "last best is not the earlier model")
    check(device.read("current_best.caffemodel") != first, "the new candidate was not installed")
    check(row[5] > 0 and row[6] > 0.9 * row[5], "installed-model values %r" % (row[5:7],))


def later_cycle_state(device, installed, **status):
    """After one recorded cycle: a later cycle due for full promotion, with
    a crafted installed model."""
    generate_for_cycles(device)
    run_cycle(device)
    wake(device)
    with open(device.path("current_best.caffemodel"), "wb") as f:
        f.write(installed)
    start = now_ms() - 8 * DAY_MS
    fields = dict(PROGRESS=1, CURRENT_CYCLE=4, END_TIME_FOR_TRAINING=start, END_TIME_FOR_VAL=start,
                  DB_CREATION_TIME=now_ms() - DAY_MS)
    fields.update(status)
    write_status(device, **fields)


def case_full_promotion_improves(device):
    rejecting = model_bytes(-10.0)  # scores every window as no pick-up
    later_cycle_state(device, rejecting)
    lines = run_cycle(device)
    _, row = check_recorded(device, 4, 2)
    check(device.read("last_best.caffemodel") == rejecting, "the installed model was not kept")
    check(device.read("current_best.caffemodel") != rejecting, "the candidate was not installed")
    check(row[5] > 0 and row[6] == 0, "installed-model values %r" % (row[5:7],))
    queries = [l for l in lines if l.startswith("SQL: ")]
    check(query_days(queries[-1]) == 7, "promotion window %r" % queries[-1])
    check(read_status(device)["DID_NOT_IMPROVE_SIGNIFICANTLY_TIMES"] == 0, "counted")


def case_no_improvement_stop_counter(device):
    accepting = model_bytes(10.0)  # every positive window right
    later_cycle_state(device, accepting, DID_NOT_IMPROVE_SIGNIFICANTLY_TIMES=3)
    run_cycle(device)
    status, row = check_recorded(device, 4, 2)
    check(device.read("current_best.caffemodel") == accepting, "the installed model changed")
    check(not os.path.exists(device.path("last_best.caffemodel")), "models were rotated")
    check(row[5] == row[6] and row[5] > 0, "installed-model values %r" % (row[5:7],))
    check(status["DID_NOT_IMPROVE_SIGNIFICANTLY_TIMES"] == 4, "counter %d"
          % status["DID_NOT_IMPROVE_SIGNIFICANTLY_TIMES"])
    check(status["STOP_TRAINING_FLAG"] == 1, "the stop flag is not set beyond the limit of 3")
    lines = check_weights_text(device)
    check(lines[173] == "10 " and lines[4] == "0 " * 120, "export of the installed model")
    wake(device)
    before = device.read("kelmo_status.txt")
    exit_status, lines = device.run()
    check(exit_status == 0 and lines == [], "a stopped trainer ran: %d %r" % (exit_status, lines))
    check(device.read("kelmo_status.txt") == before, "the status record changed")


def craft_finished_candidates(device, model):
    """A cycle whose candidates are all trained and listed: the next run goes
    straight to the promotion with `model` as the best candidate."""
    candidates = device.path("candidates/")
    os.makedirs(candidates, exist_ok=True)
    for name in ("7_1.caffemodel", "7_40_50_0.95"):
        with open(candidates + name, "wb") as f:
            f.write(model)
    with open(device.path("ok_models.txt"), "w") as f:
        f.writelines(candidates + "%s_%s.caffemodel\n" % pair
                     for pair in (("7", "1"), ("7", "3"), ("30", "1"), ("30", "3")))


def daily_validation_state(device, *options):
    generate_for_cycles(device, *options)
    run_cycle(device)
    wake(device)
    with open(device.path("current_best.caffemodel"), "wb") as f:
        f.write(model_bytes(10.0))
    craft_finished_candidates(device, model_bytes(10.0))
    start = now_ms() - 3600000
    write_status(device, PROGRESS=1, CURRENT_CYCLE=4, END_TIME_FOR_TRAINING=start,
                 END_TIME_FOR_VAL=start, LAST_START_DAILY_VAL_TIMESTAMP=start - DAY_MS,
                 DB_CREATION_TIME=start)


def check_validation_ended(device, lines, expected_time):
    check(not any(l.startswith("file listed in: ") for l in lines), "a candidate was retrained")
    status = read_status(device)
    check(status["PROGRESS"] == 1 and status["CURRENT_CYCLE"] == 4, "the cycle moved on")
    check(expected_time(status["LAST_START_DAILY_VAL_TIMESTAMP"]), "validation time %d"
          % status["LAST_START_DAILY_VAL_TIMESTAMP"])
    check(not os.path.exists(device.path("daily_val_data")), "daily validation data left")
    check(not os.path.exists(device.path("TRAIN_SUCCESS")), "the cycle was recorded")
    check(os.path.exists(device.path("candidates/7_40_50_0.95")), "the candidates are gone")
    check(len(statistics_rows(device)) == 1, "a statistics row was written")


def case_daily_validation_passes(device):
    daily_validation_state(device)
    lines = run_cycle(device, expected=-1)
    check(any(l.startswith("SQL: ") and "BETWEEN" in l for l in lines), "no extraction")
    check_validation_ended(device, lines, lambda t: abs(t - now_ms()) < 600000)
    # Within a day of it, the next run leaves the cycle for later.
    run_cycle(device, expected=0)
    check(os.path.exists(device.path("candidates/7_40_50_0.95")), "the candidates are gone")


def case_daily_validation_too_few(device):
    # Six events in the last day: fewer than ten.
    daily_validation_state(device, "--pickups-per-day", "5")
    before = read_status(device)
    lines = run_cycle(device, expected=-1)
    check_validation_ended(device, lines,
                           lambda t: t == before["LAST_START_DAILY_VAL_TIMESTAMP"])


def case_long_window(device):
    generate_for_cycles(device, "--training-days", "7_14")
    device.set_setting("MAX_DAYS", "15")
    write_status(device, CURRENT_CYCLE=4, DB_CREATION_TIME=now_ms() - 20 * DAY_MS)
    lines = run_cycle(device)
    spans = [query_days(l) for l in lines if l.startswith("SQL: ")]
    # The first window and the only candidate window span MAX_DAYS; then
    # the promotion's seven days.
    check(spans == [15, 15, 7], "extraction spans %r" % spans)
    check(sum(l.startswith("file listed in: ") for l in lines) == 2, "not two candidates")
    status, row = check_recorded(device, 4, 1)
    check(status["STOP_TRAINING_FLAG"] == 1, "the long-window cycle is not the last")
    check(row[2] == 7, "train_days %d" % row[2])


def case_no_eligible_candidate(device):
    generate_for_cycles(device)
    device.set_setting("NEGATIVE_ACC_LOWER_BOUND", "100")
    run_cycle(device, expected=0)
    status = read_status(device)
    check(status["PROGRESS"] == 1 and status["CURRENT_CYCLE"] == 0, "status %r" % status)
    names = sorted(os.listdir(device.path("candidates")))
    # Two candidates of a window with equal scores share one scored name.
    models = ["%s_%s.caffemodel" % pair for pair in (("30", "1"), ("30", "3"), ("7", "1"),
                                                     ("7", "3"))]
    check([n for n in names if n.endswith(".caffemodel")] == models and
          any(n.startswith("7_") and n.count("_") == 3 for n in names) and
          any(n.startswith("30_") and n.count("_") == 3 for n in names),
          "candidate files %r" % names)
    with open(device.path("ok_models.txt")) as f:
        check(len(f.read().splitlines()) == 4, "ok_models.txt does not list four candidates")
    check(not os.path.exists(device.path("TRAIN_SUCCESS")), "a success marker was made")
    # The next run resumes the cycle and trains nothing again; with nothing
    # left to train, the same end would come on every later day, so the
    # cycle is closed for the run after it to start a new one.
    lines = run_cycle(device, expected=0)
    check(not any(l.startswith("file listed in: ") for l in lines), "a candidate was retrained")
    check(any(l.startswith("cycle not recorded: no eligible candidate") for l in lines),
          "the reason is not named: %r" % lines[-3:])
    check("cycle closed; the next run starts a new one" in lines, "the cycle was not closed")
    status = read_status(device)
    check(status["PROGRESS"] == 0 and status["CURRENT_CYCLE"] == 0, "status %r" % status)
    check(not os.path.exists(device.path("candidates")), "candidate files left")
    check(not os.path.exists(device.path("ok_models.txt")), "ok_models.txt left")


def interrupt_cycle(device):
    """Starts a cycle and kills it in the training of a candidate after the
    first was listed as done; checks what the kill left and returns the
    candidate paths listed."""
    generate_for_cycles(device, "--max-iter", "6000")
    ok_models = device.path("ok_models.txt")
    process = subprocess.Popen(device.command(), cwd="/", stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    deadline = time.time() + 120 * device.args.time_scale
    listed = []
    while time.time() < deadline and process.poll() is None:
        if os.path.exists(ok_models):
            with open(ok_models) as f:
                listed = f.read().splitlines()
            if listed:
                # Into the next candidate's training.
                time.sleep(0.3)
                break
        time.sleep(0.02)
    check(process.poll() is None, "the cycle ended before it could be interrupted")
    process.send_signal(signal.SIGKILL)
    process.wait()

    with open(ok_models) as f:
        listed = f.read().splitlines()
    check(1 <= len(listed) < 4, "listed candidates %r" % listed)
    for path in listed:
        check_whole_model(path)
    candidates = device.path("candidates/")
    for name in os.listdir(candidates):
        check_whole_model(candidates + name)
    check(read_status(device)["PROGRESS"] == 1, "the cycle is not open")
    # A kill inside a replacement leaves its temporary file; the resumed
    # run's next replacement in that directory takes it over, which
    # check_recorded holds.
    return listed


def unlisted_models(device, listed):
    candidates = device.path("candidates/")
    return [candidates + name for name in os.listdir(candidates)
            if name.endswith(".caffemodel") and candidates + name not in listed]


def trained_candidates(lines):
    return sum(l.startswith("file listed in: ") for l in lines)


def case_interrupted_cycle(device):
    listed = interrupt_cycle(device)
    # A kill between a candidate's model and its listing leaves a model the
    # done list does not name (the case below); without it the state is
    # that of a kill before the copy, whatever moment the kill hit.
    for path in unlisted_models(device, listed):
        os.remove(path)
    # The resumed cycle trains only the candidates not listed.
    trained = trained_candidates(run_cycle(device))
    check(trained == 4 - len(listed), "%d candidates trained after %d were listed"
          % (trained, len(listed)))
    check_recorded(device, 0, 1)


def case_interrupted_candidate(device):
    listed = interrupt_cycle(device)
    candidates = device.path("candidates/")
    if not unlisted_models(device, listed):
        # What a kill between the two copies of the next candidate leaves:
        # its model without a scored copy, and the candidate not listed.
        settings = device.settings()
        names = ["%s%s_%s.caffemodel" % (candidates, days, target)
                 for days in settings["PAST_N_DAYS_FOR_TRAINING"].split("_")
                 for target in settings["NEG_PER_POS_TARGETS"].split("_")]
        cut = next(n for n in names if n not in listed and not os.path.exists(n))
        with open(listed[0], "rb") as source, open(cut, "wb") as f:
            f.write(source.read())
    check(unlisted_models(device, listed), "no candidate looks cut short")
    # The candidates and their list are wiped, and every candidate is
    # trained again, so that the ranking sees them all.
    lines = run_cycle(device)
    trained = trained_candidates(lines)
    check(trained == 4, "%d candidates trained after a cut candidate, expected 4" % trained)
    check_recorded(device, 0, 1)


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--trainer", required=True)
    # The command that runs the trainer, e.g. the emulator of a cross build.
    parser.add_argument("--launcher", default="")
    # How many times longer than natively the trainer may take (emulation).
    parser.add_argument("--time-scale", type=int, default=1)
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
