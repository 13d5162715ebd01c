"""The parts that the trainer's fault tests share: a generated device made
for many short cycles, a run of pickup_trainer that can be killed at a
chosen moment of a chosen stage, and the checks that must hold after any
kill, power cut or full disk.

A run's stage is told from the trainer's own output and from the files
it has changed so far:

  extraction      from the start (gate, chunk unpacking, event windows)
  dataset         "file listed in: " .. training
  training        Caffe's "Solving" .. the candidate's evaluation
  evaluation      a candidate's evaluation (its count line, "pos acc: ", ...)
  promotion       every candidate listed in the done list: ranking,
                  rotation and the promotion's evaluations
  export          "trying to load " .. the sensor hub's file replaced
  statistics row  after the export: the row, the status record, the
                  success marker
"""

import os
import random
import re
import shlex
import signal
import sqlite3
import subprocess
import threading
import time

from fault_support import Failure, check

STAGES = ["extraction", "dataset", "training", "evaluation", "promotion", "export",
          "statistics row"]

STATUS_KEYS = ["BEGIN_TIME_FOR_TRAINING", "END_TIME_FOR_TRAINING", "BEGIN_TIME_FOR_VAL",
               "PROGRESS", "END_TIME_FOR_VAL", "NUM_DAYS", "STOP_TRAINING_FLAG",
               "IGNORE_DB_FROM_TIME", "IGNORE_DB_TO_TIME", "CURRENT_CYCLE",
               "DID_NOT_IMPROVE_SIGNIFICANTLY_TIMES", "LAST_START_DAILY_VAL_TIMESTAMP",
               "DB_CREATION_TIME"]

EXTRACTION_LINES = ("SQL: ", "there are ", "get chunk dest path", "candidate dir: ",
                    "too few samples", "chunk")
DATASET_LINES = ("file listed in: ", "db name: ", "root folder: ")
TRAINING_LINES = ("Solving", "Iteration ", "Snapshotting", "Optimization Done", "not resuming")
EVALUATION_LINES = ("pos acc: ", "aod pos acc: ", "neg acc: ", "skipping sample file",
                    "no data in target")


class Device:
    """The build's device tree (DEVICE_ROOT) with the trainer's files."""

    def __init__(self, root, trainer, generator, model_check, launcher=""):
        self.root = root.rstrip("/")
        self.trainer = os.path.abspath(trainer)
        self.generator = os.path.abspath(generator)
        self.model_check = os.path.abspath(model_check)
        self.launcher = shlex.split(launcher)
        self.kelmo = self.root + "/data/training/kelmo/"
        self.hub = self.root + "/mnt/vendor/persist/sensors/pickup_nn_wb.txt"
        self.status_path = self.kelmo + "kelmo_status.txt"

    def path(self, name):
        return self.kelmo + name

    def generate(self, root=None, seed=1, max_iter=200):
        """Events for every window, few iterations, and every cycle an early
        promotion, so that each cycle can be recorded at once. The easy world
        (motions a network tells apart after few iterations): these checks
        ask whether a cycle survives faults, not how well it learns."""
        subprocess.run([self.generator, "--root", root or self.root, "--quiet", "--easy", "--seed",
                        str(seed), "--days", "20", "--pickups-per-day", "12", "--aod-per-day",
                        "1", "--negatives-per-chunk", "100", "--chunks", "2,5",
                        "--max-iter", str(max_iter)], check=True)
        if root is None:
            self.set_setting("MIN_CYCLES_BEFORE_REPLACING_MECHANISM", "1000000")

    def set_setting(self, key, value):
        with open(self.path("kelmo_setting.config")) as f:
            lines = f.readlines()
        with open(self.path("kelmo_setting.config"), "w") as f:
            for line in lines:
                f.write("%s %s\n" % (key, value) if line.split()[:1] == [key] else line)

    def wake(self):
        """A new wake event: the success marker goes."""
        if os.path.exists(self.path("TRAIN_SUCCESS")):
            os.remove(self.path("TRAIN_SUCCESS"))

    def command(self):
        return self.launcher + [self.trainer]

    def done_count(self):
        try:
            with open(self.path("ok_models.txt")) as f:
                return sum(1 for line in f if line.strip())
        except OSError:
            return 0

    def hub_identity(self):
        try:
            st = os.stat(self.hub)
            return (st.st_ino, st.st_mtime_ns, st.st_size)
        except OSError:
            return None


class Run:
    """One start of the trainer, watched line by line, killed with SIGKILL
    `delay` seconds after it entered stage `target` (never killed when
    `target` is None). `candidates` is the number of candidates of a whole
    cycle, which tells the promotion from the training loop."""

    def __init__(self, device, candidates, target=None, delay=0.0, timeout=300):
        self.device = device
        self.candidates = candidates
        self.target = target
        self.delay = delay
        self.timeout = timeout
        self.lines = []
        self.entered = {}      # stage -> seconds from the start, first entry
        self.transitions = []  # (stage, seconds from the start) at each change
        self.killed_in = None  # the stage the kill landed in
        self.status = None     # exit status; None when killed

    def _reader(self, stream):
        for raw in iter(stream.readline, b""):
            self.lines.append(raw.decode(errors="replace").rstrip("\n"))
        stream.close()

    def stage(self):
        """The stage the run is in now."""
        lines = list(self.lines)
        if any(l.startswith("load succesfully") for l in lines):
            return "statistics row" if self.device.hub_identity() != self.hub_before else "export"
        if any(l.startswith("trying to load ") for l in lines):
            return "export"
        last = ""
        for line in lines:
            if line.startswith(EXTRACTION_LINES + DATASET_LINES + TRAINING_LINES +
                               EVALUATION_LINES) or line.strip().isdigit():
                last = line
        if (any(l.startswith("candidate dir: ") for l in lines) and
                self.device.done_count() >= self.candidates and
                not last.startswith(EXTRACTION_LINES)):
            return "promotion"
        if last.startswith(DATASET_LINES):
            return "dataset"
        if last.startswith(TRAINING_LINES):
            return "training"
        if last.startswith(EVALUATION_LINES) or last.strip().isdigit():
            return "evaluation"
        return "extraction"

    def go(self):
        self.hub_before = self.device.hub_identity()
        start = time.monotonic()
        process = subprocess.Popen(self.device.command(), cwd="/", stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        reader = threading.Thread(target=self._reader, args=(process.stdout,))
        reader.start()
        while process.poll() is None:
            now = time.monotonic() - start
            check(now < self.timeout, "the trainer ran for more than %d s" % self.timeout)
            stage = self.stage()
            self.entered.setdefault(stage, now)
            if not self.transitions or self.transitions[-1][0] != stage:
                self.transitions.append((stage, now))
            if self.target is not None and self.target in self.entered and \
                    now - self.entered[self.target] >= self.delay:
                self.killed_in = self.stage()
                process.send_signal(signal.SIGKILL)
                process.wait()
                break
            time.sleep(0.001)
        reader.join()
        if self.killed_in is None:
            self.status = process.returncode
        self.duration = time.monotonic() - start
        return self


# The generated device trains windows 7 and 30 with targets 1 and 3.
CANDIDATES = 4


def calibrate(device):
    """Runs one undisturbed cycle, watched to learn how long each stage
    takes, and returns it."""
    run = Run(device, CANDIDATES).go()
    check(run.status == 1, "an undisturbed cycle ended with %s:\n%s" %
          (run.status, tail(run.lines)))
    trained = sum(1 for l in run.lines if l.startswith("Optimization Done"))
    check(trained == CANDIDATES, "%d candidates trained, not %d" % (trained, CANDIDATES))
    return run


def stage_spans(run):
    """Seconds each stage lasted the first time the run was in it."""
    spans = {}
    for i, (stage, at) in enumerate(run.transitions):
        if stage in spans:
            continue
        end = run.transitions[i + 1][1] if i + 1 < len(run.transitions) else run.duration
        spans[stage] = max(end - at, 0.005)
    return spans


class Plan:
    """Picks the next kill: the stage with the fewest kills landed so far,
    at a random moment of its first stretch in the run."""

    def __init__(self, spans, seed):
        self.spans = spans
        self.rng = random.Random(seed)
        self.landed = dict.fromkeys(STAGES, 0)

    def next(self):
        target = min(STAGES, key=lambda s: (self.landed[s], self.rng.random()))
        span = self.spans.get(target, 0.05)
        return target, self.rng.uniform(0, span)

    def count(self, stage):
        self.landed[stage] = self.landed.get(stage, 0) + 1

    def report(self, what):
        return "\n".join("  %-15s %d %s" % (s, self.landed[s], what) for s in STAGES)


# ------------------------------------------------------------------ checks

def read_status(device):
    with open(device.status_path) as f:
        lines = f.read().splitlines()
    check([l.split(" ")[0] for l in lines] == STATUS_KEYS,
          "status record does not parse: %r" % lines)
    status = {}
    for line in lines:
        key, value = line.split(" ")
        check(re.fullmatch(r"-?\d+", value) is not None, "status line %r" % line)
        status[key] = int(value)
    return status


def check_weights_text(text, what):
    lines = text.split(b"\n")
    check(lines[-1] == b"" and len(lines) == 175,
          "%s is not a whole weights file (%d lines)" % (what, len(lines) - 1))
    check(lines[0].startswith(b"version="), "%s: line 1 %r" % (what, lines[0][:40]))
    check(lines[1:4] == [b"axis='xyzxgygzg'", b"2", b"84 120 1 84"], "%s: header" % what)
    counts = [120] * 84 + [1] * 84 + [84, 1]
    for number, (line, count) in enumerate(zip(lines[4:], counts), start=5):
        values = line.split(b" ")
        check(len(values) == count + 1 and values[-1] == b"",
              "%s: line %d does not hold %d values" % (what, number, count))


def model_files(device):
    """Every model file and solver state the trainer keeps, without the
    temporary files of writes under way."""
    files = []
    for name in ("current_best.caffemodel", "last_best.caffemodel"):
        if os.path.exists(device.path(name)):
            files.append(device.path(name))
    for folder in ("candidates/", "ckpt/"):
        if os.path.isdir(device.path(folder)):
            for name in sorted(os.listdir(device.path(folder))):
                if name.startswith(".") or name.endswith(".tempfile"):
                    continue
                files.append(device.path(folder + name))
    for name in sorted(os.listdir(device.kelmo)):
        if name.endswith(".solverstate"):
            files.append(device.path(name))
    return files


def statistics_ids(device):
    db = sqlite3.connect(device.path("kelmo_event.db"))
    try:
        return [row[0] for row in
                db.execute("SELECT statistic_id FROM statistic_table ORDER BY statistic_id")]
    finally:
        db.close()


class Invariants:
    """What must hold whatever happened to the last run. `recorded` is the
    number of cycles the status record counts."""

    def __init__(self, device):
        self.device = device
        self.recorded = 0
        self.hub = None
        self.sync()

    def sync(self):
        if os.path.exists(self.device.status_path):
            self.recorded = read_status(self.device)["CURRENT_CYCLE"]
        self.hub = self._read(self.device.hub)

    @staticmethod
    def _read(path):
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    def after(self, run_status, what):
        """Checks after a run that ended with `run_status` (None: killed,
        or cut). Returns True when it recorded a cycle."""
        device = self.device
        try:
            status = read_status(device) if os.path.exists(device.status_path) \
                else dict.fromkeys(STATUS_KEYS, 0)
            cycle = status["CURRENT_CYCLE"]
            check(cycle in (self.recorded, self.recorded + 1),
                  "cycle count went from %d to %d" % (self.recorded, cycle))
            if run_status == 1:
                check(cycle == self.recorded + 1, "exit 1 without a recorded cycle")
            hub = self._read(device.hub)
            if hub is not None:
                check_weights_text(hub, "the sensor hub's file")
                check(hub == self.hub or hub == self._read(device.path("kelmo_nn_wb.txt")),
                      "the sensor hub's file is neither the old nor the new export")
            elif self.hub is not None:
                raise Failure("the sensor hub's file is gone")
            files = model_files(device)
            if files:
                result = subprocess.run([device.model_check] + files, stdout=subprocess.PIPE,
                                        text=True)
                check(result.returncode == 0, "model files damaged:\n" + result.stdout)
            cut = chunks_cut_short(device)
            check(not cut, "chunk directories stand with empty windows: %s" % ", ".join(cut))
            ids = statistics_ids(device)
            # The row of the cycle under way may stand before its record;
            # a repeat replaces it.
            in_flight = list(range(cycle + 1)) if status["PROGRESS"] == 1 else None
            check(ids == list(range(cycle)) or ids == in_flight,
                  "statistics rows %r for %d recorded cycles" % (ids, cycle))
        except Failure as failure:
            raise Failure("after %s: %s" % (what, failure))
        recorded = cycle == self.recorded + 1
        self.recorded = cycle
        self.hub = self._read(device.hub)
        return recorded


def chunks_cut_short(device):
    """The chunk directories that stand with one of their listed negative
    windows left empty. A chunk appears only once it is on disk whole, so
    after any fault each one that stands holds every window of its list
    whole (the generator writes none empty; windows the extraction adds
    beside them are not the chunk's)."""
    data = device.path("data")
    cut = []
    for name in sorted(os.listdir(data)) if os.path.isdir(data) else []:
        chunk = os.path.join(data, name)
        listed = device.path("neg_file_" + name)
        if not name.startswith("chunk") or not os.path.isdir(chunk) or \
                not os.path.isfile(listed):
            continue
        with open(listed, newline="") as f:
            windows = [line.rsplit(" ", 1)[0] for line in f.read().splitlines() if " " in line]
        if any(os.path.isfile(os.path.join(chunk, w)) and
               os.path.getsize(os.path.join(chunk, w)) == 0 for w in windows):
            cut.append(name)
    return cut


def tail(lines, count=25):
    return "\n".join("    " + l for l in lines[-count:])


def strike_until(device, plan, invariants, count, fault, after_run=None):
    """Runs cycles, each aimed at a moment the plan picks, until `count`
    faults landed inside a run; `after_run` (the power cut, say) follows
    every run, killed or not. A run that ended on its own must have
    recorded its cycle. The invariants are checked after every run.
    Returns the number of runs."""
    landed = runs = 0
    while landed < count:
        target, delay = plan.next()
        run = Run(device, CANDIDATES, target, delay).go()
        runs += 1
        if after_run is not None:
            after_run()
        if run.killed_in is not None:
            landed += 1
            plan.count(run.killed_in)
            what = "%s %d (aimed at %s +%.3f s, landed in %s)" % (
                fault, landed, target, delay, run.killed_in)
        else:
            what = "run %d, not killed" % runs
            check(run.status == 1, "%s ended with %d:\n%s" % (what, run.status,
                                                             tail(run.lines)))
        print(what, flush=True)
        if invariants.after(run.status, what):
            device.wake()
    return runs
