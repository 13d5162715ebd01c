#!/usr/bin/env python3
"""make_demo_device: writes a complete device tree for pickup_trainer.

    make_demo_device --root DIR [--seed N] [--now-ms T] [size options]

DIR is the DEVICE_ROOT of the build that will run on it. The tree under
DIR/data/training/kelmo/ is replaced: the settings file, the event
database (motion events of the last weeks before T), chunk archives of
negative windows with their negative lists, and the initial weights text.
The sensor hub directory DIR/mnt/vendor/persist/sensors/ is created empty
of weights.

Motion model (50 Hz; device axes: x to the right of the screen, y up along
the screen, z out of the screen towards the user; the accelerometer reads
the specific force in m/s^2, so lying flat and still it shows (0, 0, 9.81);
the gyroscope reads turn rates in rad/s):

Pick-up (events of types 0, 1 and 2). The phone rests screen up, slightly
tilted (pitch 3-12 degrees: y just above 0, z near 9.8). The hand turns it
towards the user about the x axis: pitch rises within 0.1-0.16 s to 40-65
degrees (plus a small overshoot that settles back), so gravity moves from
z into y (y ends near 6-9, z near 4-7) and the gyroscope shows a burst
about x of several rad/s. Right after the turn the hand raises the phone
towards the face: a short, strong upward push and a longer, gentler
braking, which swing the readings along the world's vertical (at this
pitch mostly y) above and then below their resting values. A longer event
goes on bringing the phone up to the face, tilting it on towards upright.
A little wrist roll and hand tremor ride on top. The sensor hub wakes as
the turn ends and logs the readings from three readings before its end,
for 24 to 30 readings (about half a second), so nearly every window of an
event starts after the turn and sees the raise's swing, which is what the
trainer's positive-sample check asks of a pick-up; the rare window that
holds too much of the turn (y climbing by more than 3) or only the calm
approach is turned away by that check, as it would be on a phone.

Negatives (the chunk archives' window files):
  - resting: still on a table or a stand, only sensor noise;
  - pocket walk: upright in a trouser pocket (y near +9 or -9), a step
    every 0.5 s bouncing the vertical axis by 2-5 m/s^2 and swinging the
    phone about x once per stride;
  - table turn: lying flat and spun about z (gyro z burst, small
    centripetal x);
  - small shake: held still in the hand with quick jitters of 1-2 m/s^2
    and up to 1 rad/s.
They lack the pick-up's combination of a turn about x with gravity moving
from z into y, so a network can tell them apart.
"""

import argparse
import io
import math
import os
import random
import shutil
import sqlite3
import sys
import tarfile
import time

G = 9.81
DT = 0.02
DAY_MS = 86400000
WINDOW = 20

ACCELEROMETER = 1
GYROSCOPE = 4
PROXIMITY = 8  # logged with some events; the trainer ignores it


# ---------------------------------------------------------------- motion

def _smoothstep(u):
    u = min(max(u, 0.0), 1.0)
    return u * u * (3.0 - 2.0 * u)


def _smoothstep_rate(u):
    if u <= 0.0 or u >= 1.0:
        return 0.0
    return 6.0 * u * (1.0 - u)


def _lift_profile(u, push):
    """Upward acceleration of the raise at phase u in [0, 1]: a push over the
    first 35 % and a braking of the same area over the rest."""
    if u <= 0.0 or u >= 1.0:
        return 0.0
    split = 0.35
    if u < split:
        return push * math.sin(math.pi * u / split)
    brake = push * split / (1.0 - split)
    return -brake * math.sin(math.pi * (u - split) / (1.0 - split))


def pickup(rng, logged):
    """(accelerometer, gyroscope) readings of one pick-up as the sensor hub
    logs them: `logged` readings from three readings before the turn ends."""
    rest = rng.randint(1, 2)
    turn = rng.randint(5, 8)
    lead = rest + turn - 3
    readings = lead + logged
    hold = rng.randint(1, 3)
    lift = max(min(readings - rest - turn - hold, rng.randint(24, 34)), 8)
    approach = max(readings - rest - turn - lift - hold, 0)
    pitch0 = math.radians(rng.uniform(3.0, 12.0))
    pitch1 = math.radians(rng.uniform(40.0, 65.0))
    overshoot = math.radians(rng.uniform(4.0, 10.0))
    tilt_on = math.radians(rng.uniform(10.0, 20.0))
    push = rng.uniform(5.0, 8.0)
    roll_amp = math.radians(rng.uniform(2.0, 8.0))
    noise = rng.uniform(0.04, 0.12)

    accel, gyro = [], []
    prev_pitch, prev_roll = pitch0, 0.0
    for k in range(readings):
        lin_up = 0.0
        if k < rest:
            pitch = pitch0
        elif k < rest + turn:
            u = (k - rest + 1) / turn
            pitch = pitch0 + (pitch1 + overshoot - pitch0) * _smoothstep(u)
        elif k < rest + turn + lift:
            u = (k - rest - turn + 1) / lift
            pitch = pitch1 + overshoot * (1.0 - _smoothstep(u))
            lin_up = _lift_profile(u, push)
        else:
            u = (k - rest - turn - lift + 1) / max(approach, 1)
            pitch = pitch1 + tilt_on * _smoothstep(u)
        roll = roll_amp * math.sin(math.pi * k / max(readings - 1, 1))
        up = G + lin_up
        accel.append((up * math.sin(roll) + rng.gauss(0, noise),
                      up * math.sin(pitch) * math.cos(roll) + rng.gauss(0, noise),
                      up * math.cos(pitch) * math.cos(roll) + rng.gauss(0, noise)))
        gyro.append(((pitch - prev_pitch) / DT + rng.gauss(0, 0.03),
                     (roll - prev_roll) / DT + rng.gauss(0, 0.03),
                     rng.gauss(0, 0.05)))
        prev_pitch, prev_roll = pitch, roll
    return accel[lead:], gyro[lead:]


def resting(rng, readings):
    pitch = math.radians(rng.choice([rng.uniform(0, 5), rng.uniform(60, 80)]))
    roll = math.radians(rng.uniform(-5, 5))
    noise = rng.uniform(0.02, 0.06)
    base = (G * math.sin(roll), G * math.sin(pitch) * math.cos(roll),
            G * math.cos(pitch) * math.cos(roll))
    accel = [tuple(b + rng.gauss(0, noise) for b in base) for _ in range(readings)]
    gyro = [tuple(rng.gauss(0, 0.02) for _ in range(3)) for _ in range(readings)]
    return accel, gyro


def pocket_walk(rng, readings):
    sign = rng.choice([-1.0, 1.0])  # head up or head down in the pocket
    w = 2 * math.pi * rng.uniform(1.6, 2.2)  # steps per second
    bounce = rng.uniform(2.0, 5.0)
    swing = math.radians(rng.uniform(10, 25))
    phase = rng.uniform(0, 2 * math.pi)
    accel, gyro = [], []
    for k in range(readings):
        t = k * DT
        tilt = swing * math.sin(w / 2 * t + phase)  # the leg swings once per stride
        vertical = G + bounce * math.sin(w * t + phase)
        accel.append((1.5 * math.sin(w * t) + rng.gauss(0, 0.4),
                      sign * vertical * math.cos(tilt) + rng.gauss(0, 0.3),
                      vertical * math.sin(tilt) + rng.gauss(0, 0.3)))
        gyro.append((swing * w / 2 * math.cos(w / 2 * t + phase) + rng.gauss(0, 0.1),
                     rng.gauss(0, 0.3),
                     0.6 * math.sin(w * t) + rng.gauss(0, 0.1)))
    return accel, gyro


def table_turn(rng, readings):
    total = math.radians(rng.uniform(45, 180)) * rng.choice([-1, 1])
    start = rng.randint(0, readings // 3)
    span = rng.randint(8, max(9, readings - start))
    radius = rng.uniform(0.03, 0.07)
    accel, gyro = [], []
    for k in range(readings):
        rate = total * _smoothstep_rate((k - start) / span) / (span * DT)
        accel.append((rate * rate * radius + rng.gauss(0, 0.05), rng.gauss(0, 0.08),
                      G + rng.gauss(0, 0.05)))
        gyro.append((rng.gauss(0, 0.02), rng.gauss(0, 0.02), rate + rng.gauss(0, 0.03)))
    return accel, gyro


def small_shake(rng, readings):
    pitch = math.radians(rng.uniform(20, 50))
    amp = rng.uniform(1.0, 2.0)
    accel, gyro = [], []
    for _ in range(readings):
        accel.append((rng.gauss(0, amp / 2), G * math.sin(pitch) + rng.gauss(0, amp),
                      G * math.cos(pitch) + rng.gauss(0, amp)))
        gyro.append(tuple(rng.gauss(0, 0.4) for _ in range(3)))
    return accel, gyro


NEGATIVE_KINDS = {"rest": resting, "walk": pocket_walk, "turn": table_turn,
                  "shake": small_shake}


def reject_positive(accel):
    """The trainer's positive-sample check on the accelerometer readings of
    one window (used by --report to show how many pick-up windows pass)."""
    y = [a[1] for a in accel]
    z = [a[2] for a in accel]
    if y[0] - y[19] < -3:
        return True
    if y[0] < 0 or y[1] < 0 or y[2] < 0:
        return True
    return max(y[:19]) - min(y[:19]) < 5 and max(z[:19]) - min(z[:19]) < 5


# ---------------------------------------------------------------- texts

def number(value):
    return "%.6g" % value


def sensor_data(readings):
    return "".join("%s,%s,%s\n" % tuple(number(v) for v in r) for r in readings)


def window_text(accel, gyro):
    return "".join(",".join(number(v) for v in a + g) + "\n" for a, g in zip(accel, gyro))


def weights_text(rng):
    """Initial weights for the sensor hub, in the exported weights format."""
    lines = ["version=0", "axis='xyzxgygzg'", "2", "84 120 1 84"]
    rows = [[rng.gauss(0, 0.01) for _ in range(120)] for _ in range(84)]
    rows += [[0.01] for _ in range(84)]
    rows += [[rng.gauss(0, 0.01) for _ in range(84)], [0.01]]
    lines += ["".join("%g " % v for v in row) for row in rows]
    return "\n".join(lines) + "\n"


def settings_text(root_dir, args):
    values = [
        ("ROOT_DIR", root_dir),
        ("DB_NAME", "kelmo_event.db"),
        ("STATUS_FILE_PATH", root_dir + "kelmo_status.txt"),
        ("MODEL_CANDIDATES_DIR", "candidates/"),
        ("DAYS_FOR_FORCE_TO_TRAIN_FROM_LAST_CYCLE", str(args.force_days)),
        ("MAX_DAYS", "-1"),
        ("MIN_CYCLES_BEFORE_REPLACING_MECHANISM", "3"),
        ("MIN_SAMPLES_FOR_TRAINING", str(args.min_samples)),
        ("PAST_N_DAYS_FOR_TRAINING", args.training_days),
        ("NEG_PER_POS_TARGETS", args.neg_per_pos),
        ("FORCE_RETRAIN_FLAG", "0"),
        ("MAX_ITER", str(args.max_iter)),
        ("CKPT_DIR", "ckpt/"),
        ("CKPT_PREFIX", "kelmo_fc"),
        ("IMPROVE_THRESHOLD", "5"),
        ("NEGATIVE_ACC_LOWER_BOUND", "90"),
        ("ACTIVATE_STOP_TRAINING_FLAG", "1"),
        ("DID_NOT_IMPROVE_SIGNIFICANTLY_TIMES_LIMIT", "3"),
        ("WINDOW_SIZE", str(WINDOW)),
        ("MAX_CURRENT_SAMPLE_AMOUNT", str(args.max_current_samples)),
        ("FILE_LIST_SQL", "file_list_sql.txt"),
        ("FILE_LIST_SQL_EVT2", "file_list_sql_evt2.txt"),
        ("FILE_LIST_ALL", "file_list_all.txt"),
        ("LMDB_DIR", "kelmo_lmdb"),
        ("TRAIN_PROTOTXT_NAME", "kelmo_fc_train.prototxt"),
        ("SOLVER_PROTOTXT_NAME", "kelmo_fc_solver.prototxt"),
        ("DEPLOY_PROTOTXT_NAME", "kelmo_fc_deploy.prototxt"),
        ("WB_PREFIX", "kelmo_nn_wb.txt"),
    ]
    return "".join("%s %s\n" % kv for kv in values)


# ---------------------------------------------------------------- files

def pickup_readings(rng):
    # About half a second at 50 Hz.
    return rng.randint(24, 30)


def write_event_database(path, rng, now_ms, args):
    db = sqlite3.connect(path)
    db.execute("CREATE TABLE event_table (event_ts INTEGER, event_type INTEGER, "
               "sensor_type INTEGER, sensor_data TEXT)")
    db.execute("CREATE INDEX event_table_ts ON event_table (event_ts)")
    db.execute("CREATE TABLE statistic_table (statistic_id INTEGER PRIMARY KEY, "
               "timestamp INTEGER, train_days INTEGER, train_amount INTEGER, "
               "train_pred_correct INTEGER, last_val_amount INTEGER, "
               "last_val_pred_correct INTEGER, aod_amount INTEGER, aod_pred_correct INTEGER)")
    events = []
    used = set()
    for day in range(args.days):
        for kind, count in ((None, args.pickups_per_day), (2, args.aod_per_day),
                            (3, args.other_per_day)):
            for _ in range(count):
                ts = now_ms - day * DAY_MS - rng.randrange(1, DAY_MS)
                while ts in used:
                    ts -= 1
                used.add(ts)
                event_type = rng.choice((0, 1)) if kind is None else kind
                events.append((ts, event_type))
    stats = {"events": 0, "windows": 0, "passing": 0, "rows": 0}
    rows = []
    for ts, event_type in events:
        readings = pickup_readings(rng)
        if event_type == 3:
            # Another wake reason: some other motion, never cut into windows.
            kind = rng.choice(list(NEGATIVE_KINDS.values()))
            accel, gyro = kind(rng, readings)
        else:
            accel, gyro = pickup(rng, readings)
            stats["events"] += 1
            for j in range(readings - WINDOW):
                stats["windows"] += 1
                if not reject_positive(accel[j:j + WINDOW]):
                    stats["passing"] += 1
        rows.append((ts, event_type, ACCELEROMETER, sensor_data(accel)))
        rows.append((ts, event_type, GYROSCOPE, sensor_data(gyro)))
        if rng.random() < 0.1:
            rows.append((ts, event_type, PROXIMITY, "5,0,0\n"))
    rng.shuffle(rows)  # the log's order is not the time order
    db.executemany("INSERT INTO event_table VALUES (?, ?, ?, ?)", rows)
    db.commit()
    db.close()
    stats["rows"] = len(rows)
    return stats


def write_chunk(root_dir, index, rng, count):
    """Archive data/chunk<k>.tar.gz unpacking to data/chunk<k>/ and the
    negative list neg_file_chunk<k>."""
    names = []
    archive_path = os.path.join(root_dir, "data", "chunk%d.tar.gz" % index)
    kinds = list(NEGATIVE_KINDS.items())
    with tarfile.open(archive_path, "w:gz") as archive:
        folder = tarfile.TarInfo("chunk%d" % index)
        folder.type = tarfile.DIRTYPE
        folder.mode = 0o755
        archive.addfile(folder)
        for i in range(count):
            label, kind = kinds[i % len(kinds)]
            readings = rng.randint(WINDOW, 2 * WINDOW)
            accel, gyro = kind(rng, readings)
            start = rng.randint(0, readings - WINDOW)
            data = window_text(accel[start:start + WINDOW], gyro[start:start + WINDOW]).encode()
            name = "neg_%s_%d_%05d" % (label, index, i)
            info = tarfile.TarInfo("chunk%d/%s" % (index, name))
            info.size = len(data)
            info.mode = 0o644
            archive.addfile(info, io.BytesIO(data))
            names.append(name)
    # The dataset builder takes a negative line when its next-to-last
    # character is "0" and reads the label after the last space. Lists
    # prepared on another system end their lines with CR LF, so "name 0\r\n"
    # is selected and reads as label 0; a line ended by LF alone would not
    # be selected.
    with open(os.path.join(root_dir, "neg_file_chunk%d" % index), "w", newline="") as out:
        out.writelines("%s 0\r\n" % name for name in names)


def parse_args(argv):
    parser = argparse.ArgumentParser(description="Write a demo device tree for pickup_trainer.")
    parser.add_argument("--root", required=True, help="DEVICE_ROOT of the build that runs on it")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--now-ms", type=int, default=None,
                        help="time the events lead up to (default: now)")
    parser.add_argument("--days", type=int, default=35, help="days of logged events")
    parser.add_argument("--pickups-per-day", type=int, default=10)
    parser.add_argument("--aod-per-day", type=int, default=2)
    parser.add_argument("--other-per-day", type=int, default=1)
    parser.add_argument("--chunks", default="0,4,7", help="chunk numbers to write, 0 to 9")
    parser.add_argument("--negatives-per-chunk", type=int, default=800)
    parser.add_argument("--max-iter", type=int, default=20000)
    parser.add_argument("--min-samples", type=int, default=20)
    parser.add_argument("--max-current-samples", type=int, default=400)
    parser.add_argument("--force-days", type=int, default=7)
    parser.add_argument("--training-days", default="7_30")
    parser.add_argument("--neg-per-pos", default="1_3")
    parser.add_argument("--no-database", action="store_true", help="leave the event database out")
    parser.add_argument("--quiet", action="store_true")
    args = parser.parse_args(argv)
    chunks = sorted({int(c) for c in args.chunks.split(",") if c != ""})
    if any(c < 0 or c > 9 for c in chunks):
        parser.error("chunk numbers are 0 to 9")
    args.chunk_list = chunks
    return args


def main(argv):
    args = parse_args(argv)
    device = os.path.abspath(args.root)
    if device == "/" or any(c.isspace() for c in device):
        sys.exit("make_demo_device: the root must be a directory other than / without blanks")
    root_dir = device + "/data/training/kelmo/"
    sensors = device + "/mnt/vendor/persist/sensors/"
    now_ms = args.now_ms if args.now_ms is not None else int(time.time() * 1000)
    rng = random.Random(args.seed)

    shutil.rmtree(root_dir, ignore_errors=True)
    os.makedirs(root_dir + "data")
    os.makedirs(sensors, exist_ok=True)
    if os.path.exists(sensors + "pickup_nn_wb.txt"):
        os.remove(sensors + "pickup_nn_wb.txt")

    with open(root_dir + "kelmo_setting.config", "w") as out:
        out.write(settings_text(root_dir, args))
    stats = None
    if not args.no_database:
        stats = write_event_database(root_dir + "kelmo_event.db", rng, now_ms, args)
    for index in args.chunk_list:
        write_chunk(root_dir, index, rng, args.negatives_per_chunk)
    with open(root_dir + "init_wb.txt", "w") as out:
        out.write(weights_text(rng))

    if not args.quiet:
        print("demo device written under %s" % root_dir)
        if stats:
            share = 100.0 * stats["passing"] / max(stats["windows"], 1)
            print("  event database: %d rows, %d pick-up events, %d windows (%.0f%% pass the "
                  "positive-sample check)" % (stats["rows"], stats["events"], stats["windows"],
                                              share))
        print("  chunks %s with %d negative windows each"
              % (",".join(map(str, args.chunk_list)), args.negatives_per_chunk))


if __name__ == "__main__":
    main(sys.argv[1:])
