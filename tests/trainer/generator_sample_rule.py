#!/usr/bin/env python3
"""Holds the demo device generator's copy of the positive-sample check to
the trainer's table of cases.

    generator_sample_rule.py --generator PATH --cases PATH

The generator counts how many pick-up windows the trainer will keep; if
its copy of the check drifts from the trainer's, the counts it reports are
wrong. Its function reject_positive(accel) takes the 20 (x, y, z)
accelerometer readings of one window and returns True for a window the
trainer turns away.
"""

import argparse
import importlib.machinery
import importlib.util
import sys


def load_generator(path):
    loader = importlib.machinery.SourceFileLoader("make_demo_device", path)
    spec = importlib.util.spec_from_loader("make_demo_device", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def read_cases(path):
    with open(path) as cases:
        for line in cases:
            if not line.strip() or line.startswith("#"):
                continue
            verdict, name, y, z = line.split()
            yield verdict, name, [float(v) for v in y.split(",")], [float(v) for v in z.split(",")]


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--generator", required=True)
    parser.add_argument("--cases", required=True)
    args = parser.parse_args(argv)

    generator = load_generator(args.generator)
    failures = 0
    count = 0
    for verdict, name, y, z in read_cases(args.cases):
        count += 1
        rejected = bool(generator.reject_positive([(0.5, yk, zk) for yk, zk in zip(y, z)]))
        if rejected != (verdict == "reject"):
            print("%s: the generator %s it, the trainer %s it" %
                  (name, "rejects" if rejected else "keeps", verdict + "s"))
            failures += 1
    print("%d cases, %d differ" % (count, failures))
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
