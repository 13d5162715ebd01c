#!/usr/bin/env python3
"""pickup_trainer's power cut at any moment of any stage, on a file system
that loses every byte not yet fsynced.

    power_loss.py --trainer BIN --generator BIN --model-check BIN
                  --score-model BIN --root DEVICE_ROOT --lazyfs-build DIR
                  [--cuts N] [--seed S]

LazyFS is mounted as the device root (DEVICE_ROOT), so the trainer's root
directory and the sensor hub's file both live on it. The trainer is
started over and over; a start is killed with SIGKILL at a random moment
of the stage with the fewest cuts so far and the cache is then cleared,
which is what a power cut leaves on the disk. A start that is not killed
must record its cycle, and its cache is cleared after it all the same.
After every cut the checks of kill_anywhere.py hold. At the end the next
undisturbed runs record their cycle, and the installed model still
recognises pick-ups on another generated device (positive and negative
accuracy at least 0.95). Prints how many cuts landed in each stage.
Needs root and FUSE; skipped otherwise.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import lazyfs_mount
from fault_support import Failure, give_up_after, check, skip
from trainer_faults import (CANDIDATES, Device, Invariants, Plan, Run, calibrate, stage_spans,
                            strike_until, tail)

MIN_ACCURACY = 0.95


def score_elsewhere(device, score_model):
    """Positive and negative accuracy of the installed model on another
    generated device."""
    other = tempfile.mkdtemp(prefix="kelmo-other-")
    try:
        device.generate(root=other, seed=97)
        result = subprocess.run([score_model, "--device", other], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        check(result.returncode == 0, "score_model failed:\n" + result.stdout)
        found = re.search(r"^positive accuracy ([0-9.e+-]+|nan).* negative accuracy "
                          r"([0-9.e+-]+|nan)", result.stdout)
        check(found is not None, "unexpected score_model output %r" % result.stdout)
        return float(found.group(1)), float(found.group(2)), result.stdout.strip()
    finally:
        shutil.rmtree(other, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--trainer", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--model-check", required=True)
    parser.add_argument("--score-model", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--lazyfs-build", required=True)
    parser.add_argument("--lazyfs-source",
                        default=os.environ.get("LAZYFS_SOURCE", lazyfs_mount.default_source()))
    parser.add_argument("--cuts", type=int, default=100)
    parser.add_argument("--final-runs", type=int, default=2,
                        help="undisturbed cycles that must be recorded after the cuts")
    parser.add_argument("--max-iter", type=int, default=600)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--time-limit", type=int, default=0,
                        help="seconds after which the test fails, unmounting first")
    args = parser.parse_args()
    give_up_after(args.time_limit)

    why_not = lazyfs_mount.unavailable(args.lazyfs_source)
    if why_not:
        skip(why_not)
    started = time.monotonic()
    root = args.root.rstrip("/")
    try:
        build_dir = os.path.abspath(args.lazyfs_build)
        binary = lazyfs_mount.build(args.lazyfs_source, build_dir)
        under = os.path.join(build_dir, "device-data")
        shutil.rmtree(under, ignore_errors=True)
        with lazyfs_mount.LazyFs(binary, root, under) as lazyfs:
            device = Device(root, args.trainer, args.generator, args.model_check)
            device.generate(max_iter=args.max_iter)
            lazyfs.write_down()
            timed = calibrate(device)
            lazyfs.power_cut()
            invariants = Invariants(device)
            check(invariants.recorded == 1, "an undisturbed cycle recorded %d" %
                  invariants.recorded)
            device.wake()
            plan = Plan(stage_spans(timed), args.seed)
            print("seed %d; stage spans %s" % (args.seed, ", ".join(
                "%s %.3f s" % item for item in sorted(plan.spans.items()))), flush=True)
            runs = strike_until(device, plan, invariants, args.cuts, "cut", lazyfs.power_cut)
            cuts = args.cuts
            for attempt in range(args.final_runs):
                run = Run(device, CANDIDATES).go()
                check(run.status == 1, "undisturbed run %d after the cuts ended with %s:\n%s" %
                      (attempt + 1, run.status, tail(run.lines)))
                invariants.after(run.status, "undisturbed run %d after the cuts" % (attempt + 1))
                device.wake()
            positive, negative, line = score_elsewhere(device, args.score_model)
            print("installed model on another device: " + line)
            check(positive >= MIN_ACCURACY and negative >= MIN_ACCURACY,
                  "the installed model no longer recognises pick-ups (%.3f, %.3f)" %
                  (positive, negative))
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    print("%d cuts in %d runs, %d cycles recorded, %.0f s; cuts per stage:" %
          (cuts, runs, invariants.recorded, time.monotonic() - started))
    print(plan.report("cuts"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
