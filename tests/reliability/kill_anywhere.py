#!/usr/bin/env python3
"""pickup_trainer killed with SIGKILL at any moment of any stage.

    kill_anywhere.py --trainer BIN --generator BIN --model-check BIN
                     --root DEVICE_ROOT [--kills N] [--seed S]

On a generated device made for short cycles, the trainer is started over
and over; each start is killed at a random moment of the stage that has
had the fewest kills so far (stages: see trainer_faults.py), and a start
that is not killed must record its cycle, after which a wake event lets the
next cycle begin. After every kill and every run: the status record parses
and its cycle count never goes back nor jumps, the sensor hub's file is a
whole weights file (the old one or the new one), no model file or solver
state is cut short, and the statistics table holds one row per recorded
cycle. At the end the next undisturbed run records its cycle. Prints how
many kills landed in each stage.
"""

import argparse
import sys
import time

from fault_support import Failure, give_up_after, check
from trainer_faults import (CANDIDATES, Device, Invariants, Plan, Run, calibrate, stage_spans,
                            strike_until, tail)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--trainer", required=True)
    parser.add_argument("--generator", required=True)
    parser.add_argument("--model-check", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--launcher", default="")
    parser.add_argument("--kills", type=int, default=200)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--time-limit", type=int, default=0,
                        help="seconds after which the test fails, unmounting first")
    args = parser.parse_args()
    give_up_after(args.time_limit)

    device = Device(args.root, args.trainer, args.generator, args.model_check, args.launcher)
    started = time.monotonic()
    try:
        device.generate()
        timed = calibrate(device)
        invariants = Invariants(device)
        check(invariants.recorded == 1, "an undisturbed cycle recorded %d" % invariants.recorded)
        device.wake()
        plan = Plan(stage_spans(timed), args.seed)
        print("seed %d; stage spans %s" % (
            args.seed,
            ", ".join("%s %.3f s" % item for item in sorted(plan.spans.items()))), flush=True)
        runs = strike_until(device, plan, invariants, args.kills, "kill")
        kills = args.kills
        run = Run(device, CANDIDATES).go()
        check(run.status == 1, "the undisturbed run after the kills ended with %s:\n%s" %
              (run.status, tail(run.lines)))
        invariants.after(run.status, "the last undisturbed run")
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    print("%d kills in %d runs, %d cycles recorded, %.0f s; kills per stage:" %
          (kills, runs, invariants.recorded, time.monotonic() - started))
    print(plan.report("kills"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
