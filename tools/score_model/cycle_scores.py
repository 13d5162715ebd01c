#!/usr/bin/env python3
"""cycle_scores: the scores of one pickup_trainer run, named.

    cycle_scores.py SETTINGS_FILE RUN_OUTPUT

Reads the run's standard output and prints one line per evaluation: each
candidate by its training window and negatives-per-positive target
("30_3": 30 days, 3 negatives per positive), then the promotion's
evaluations of the installed model and of the chosen candidate. The
figures are those the trainer printed, measured on the cycle's chunk
directory (which holds the data the candidates were trained on). A
candidate's window is told by the range of the extraction before it.
"""

import sys

DAY_MS = 86400000


def setting(path, key):
    with open(path) as text:
        for line in text:
            parts = line.split(None, 1)
            if len(parts) == 2 and parts[0] == key:
                return parts[1].strip()
    return ""


def evaluations(run_output):
    """(days of the last extraction, {"pos acc": ..., ...}) per evaluation."""
    days, figures, found = None, {}, []
    for line in run_output:
        line = line.rstrip("\n")
        if line.startswith("SQL: "):
            words = line.split()
            try:
                start = int(words[words.index("BETWEEN") + 1])
                days = str(round((int(words[words.index("AND") + 1]) - start) / DAY_MS))
            except (ValueError, IndexError):
                days = None
        for key in ("pos acc", "aod pos acc", "neg acc"):
            if line.startswith(key + ": "):
                figures[key] = line[len(key) + 2:]
        if line.startswith("neg acc: "):
            found.append((days, figures))
            figures = {}
    return found


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: cycle_scores.py SETTINGS_FILE RUN_OUTPUT")
    windows = setting(argv[0], "PAST_N_DAYS_FOR_TRAINING").split("_")
    targets = setting(argv[0], "NEG_PER_POS_TARGETS").split("_")
    with open(argv[1]) as run:
        found = evaluations(run)
    named, trained = [], {}
    for days, figures in found:
        count = trained.get(days, 0)
        if days in windows and count < len(targets):
            trained[days] = count + 1
            named.append(("candidate %s_%s" % (days, targets[count]), figures))
        else:
            named.append((None, figures))
    promotions = sum(1 for name, _ in named if name is None)
    labels = iter(["installed model", "chosen candidate"][-promotions:] if promotions <= 2
                  else ["promotion"] * promotions)
    for name, figures in named:
        name = name or next(labels) + " (promotion)"
        print("%-30s pos %-9s aod %-9s neg %s" % (name, figures.get("pos acc", "?"),
                                                  figures.get("aod pos acc", "?"),
                                                  figures.get("neg acc", "?")))


if __name__ == "__main__":
    main(sys.argv[1:])
