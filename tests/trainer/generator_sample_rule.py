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
import sys
import types


def load_generator(path):
    """The generator as a module; its file has no .py suffix, so it is
    compiled from its text. Its main() runs only as a program."""
    module = types.ModuleType("make_demo_device")
    module.__file__ = path
    with open(path) as source:
        exec(compile(source.read(), path, "exec"), module.__dict__)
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
