#!/usr/bin/env python3
"""Checks model_check, which the kill tests rely on to tell whole model
files from cut ones: whole files pass, and a copy cut at any point fails.

    model_check_test.py --model-check PROGRAM --weights FILE --state FILE
                        [--launcher "EMULATOR ARGS"]
"""

import argparse
import os
import shlex
import subprocess
import sys
import tempfile

CUT_STEP = 97  # bytes between cut points; every field sees a few cuts


def run(program, paths):
    result = subprocess.run(program + paths, stdout=subprocess.PIPE, text=True)
    return result.returncode, result.stdout.splitlines()


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("--model-check", required=True)
    parser.add_argument("--weights", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--launcher", default="",
                        help="emulator that runs the program in a cross build")
    args = parser.parse_args(argv)
    program = shlex.split(args.launcher) + [args.model_check]

    code, lines = run(program, [args.weights, args.state])
    if code != 0 or lines:
        print("whole files were refused (exit %d):\n%s" % (code, "\n".join(lines)))
        return 1

    failures = 0
    with tempfile.TemporaryDirectory() as scratch:
        cuts = []
        for path, suffix in ((args.weights, ".caffemodel"), (args.state, ".solverstate")):
            with open(path, "rb") as whole:
                data = whole.read()
            for size in list(range(0, len(data), CUT_STEP)) + [len(data) - 1]:
                cut = os.path.join(scratch, "cut%d%s" % (size, suffix))
                with open(cut, "wb") as out:
                    out.write(data[:size])
                cuts.append(cut)
        missing = os.path.join(scratch, "missing.caffemodel")
        code, lines = run(program, cuts + [missing])
        refused = {line.split(":", 1)[0] for line in lines}
        for cut in cuts + [missing]:
            if cut not in refused:
                print("%s passed" % os.path.basename(cut))
                failures += 1
        if code != 1:
            print("exit status %d, not 1" % code)
            failures += 1
        print("%d cut files, %d passed" % (len(cuts), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
