"""The settings study's figures: one owner's scores and a candidate's row.

An owner's result is the factory model's and the installed model's score
on the owner's held-out device, each read from a line of
`score_model --table`, and both models' share of another person's pick-ups
(the next owner's held-out device: how much the owner's model forgets of
everyone else). A candidate's row, one for each run of the study, gives,
factory beside installed, the mean and the worst owner's share of pick-ups
recognised, share of non-pick-ups rejected and false pick-ups per hour,
how many owners the installed model serves better than the factory model,
for how many it wakes the screen less often, and the mean share of other
people's pick-ups. The spread table sets a candidate's runs side by side.
"""

import math

# What "better than the factory model" asks of the installed model: at
# least this many more of the owner's pick-ups recognised ...
PICKUP_GAIN = 0.02
# ... while rejecting as many non-pick-ups, give or take this much.
REJECT_SLACK = 0.002
# The scorer prints four decimals; figures this close count as equal.
_EPSILON = 5e-5


class Score:
    """One model on one device: shares of pick-ups (and aod pick-ups)
    recognised, share of non-pick-ups rejected, false pick-ups per hour."""

    def __init__(self, pickups, aod, rejected, false_per_hour):
        self.pickups = pickups
        self.aod = aod
        self.rejected = rejected
        self.false_per_hour = false_per_hour


def parse_score_line(line):
    """A Score from one line of `score_model --table`: weights, device,
    positive, aod and negative accuracy, false pick-ups per hour, counts.
    Raises ValueError for a line that is not one, or that scored no
    pick-up window (its accuracy is not a number)."""
    fields = line.rstrip("\n").split("\t")
    if len(fields) < 9:
        raise ValueError("not a score line: %r" % line)
    pickups, aod, rejected, per_hour = (float(v) for v in fields[2:6])
    if math.isnan(pickups) or math.isnan(rejected) or int(fields[6]) == 0:
        raise ValueError("no pick-up or non-pick-up window was scored: %r" % line)
    return Score(pickups, aod, rejected, per_hour)


def better_than_factory(factory, installed):
    """Whether the installed model recognises PICKUP_GAIN more of the
    owner's pick-ups and rejects as many of the owner's non-pick-ups,
    within REJECT_SLACK."""
    return (installed.pickups >= factory.pickups + PICKUP_GAIN - _EPSILON
            and installed.rejected >= factory.rejected - REJECT_SLACK - _EPSILON)


class OwnerResult:
    """One candidate on one owner in one run: both scores, or why there are
    none. `others` is (factory, installed) share of another person's
    pick-ups recognised, or None where it was not scored."""

    def __init__(self, owner, factory=None, installed=None, failure=None, run=1, others=None):
        self.owner = owner
        self.factory = factory
        self.installed = installed
        self.failure = failure
        self.run = run
        self.others = others


def _mean(values):
    return sum(values) / len(values)


class CandidateRow:
    """The figures of one candidate over its owners' results."""

    def __init__(self, name, results):
        self.name = name
        scored = [r for r in results if r.failure is None]
        self.owners = len(results)
        self.failures = [r for r in results if r.failure is not None]
        self.ahead = sum(1 for r in scored if better_than_factory(r.factory, r.installed))
        self.fewer_false = sum(1 for r in scored
                               if r.installed.false_per_hour < r.factory.false_per_hour)
        self.figures = {}
        if not scored:
            return
        others = [r.others for r in scored if r.others is not None]
        self.others = ((_mean([o[0] for o in others]), _mean([o[1] for o in others]))
                       if others else None)
        for model in ("factory", "installed"):
            scores = [getattr(r, model) for r in scored]
            pickups = [s.pickups for s in scores]
            rejected = [s.rejected for s in scores]
            per_hour = [s.false_per_hour for s in scores]
            # The worst owner is the one served worst: fewest pick-ups or
            # non-pick-ups told right, most false pick-ups.
            self.figures[model] = {
                "pickups": (_mean(pickups), min(pickups)),
                "rejected": (_mean(rejected), min(rejected)),
                "false_per_hour": (_mean(per_hour), max(per_hour)),
            }


# The per-owner results file, written one line per owner as they come.
RESULTS_HEADER = ("candidate\trun\towner\tfactory_pickups\tfactory_rejected\t"
                  "factory_false_per_hour\tinstalled_pickups\tinstalled_rejected\t"
                  "installed_false_per_hour\tothers_factory_pickups\t"
                  "others_installed_pickups\tcpu_seconds\tfailure\n")


def result_line(name, result, cpu):
    figures = [""] * 8
    if result.failure is None:
        f, i = result.factory, result.installed
        figures = ["%.4f" % f.pickups, "%.4f" % f.rejected, "%.0f" % f.false_per_hour,
                   "%.4f" % i.pickups, "%.4f" % i.rejected, "%.0f" % i.false_per_hour]
        figures += ["%.4f" % v for v in result.others] if result.others else ["", ""]
    return "\t".join([name, str(result.run), str(result.owner)] + figures
                      + ["%.1f" % cpu, result.failure or ""]) + "\n"


def read_results(path):
    """{candidate name: [OwnerResult, ...]} of a results file, in its order."""
    with open(path) as f:
        return parse_results(f)


def parse_results(lines):
    """{candidate name: [OwnerResult, ...]} of a results file's lines
    (header lines, and lines cut short by a sweep that was stopped, are
    skipped, so that the files of sweeps run one after another may be
    joined). Lines of the files written before runs and other people were
    recorded read as run 1 without other people. The aod share is not kept
    there and reads as not a number."""
    found = {}
    for line in lines:
        fields = line.rstrip("\n").split("\t")
        if len(fields) == 10 and fields[1].isdigit():
            fields = fields[:1] + ["1"] + fields[1:8] + ["", ""] + fields[8:]
        if len(fields) != 13 or not fields[1].isdigit() or not fields[2].isdigit():
            continue
        name, run, owner = fields[0], int(fields[1]), int(fields[2])
        if fields[12]:
            result = OwnerResult(owner, failure=fields[12], run=run)
        else:
            v = [float(x) for x in fields[3:9]]
            others = (float(fields[9]), float(fields[10])) if fields[9] else None
            result = OwnerResult(owner, Score(v[0], float("nan"), v[1], v[2]),
                                 Score(v[3], float("nan"), v[4], v[5]), run=run, others=others)
        found.setdefault(name, []).append(result)
    return found


def on_common_owners(runs):
    """{run: [OwnerResult, ...]} of `runs` kept to the owners scored in
    every run: a sweep cut short has run 1 of an owner whose run 2 is
    missing, and runs over different owners differ by more than chance."""
    common = None
    for results in runs.values():
        owners = {r.owner for r in results if r.failure is None}
        common = owners if common is None else common & owners
    return {n: [r for r in rs if r.owner in (common or set())] for n, rs in runs.items()}


def runs_of(results):
    """{run: [OwnerResult, ...]} of one candidate's results, runs in order."""
    runs = {}
    for r in sorted(results, key=lambda r: r.run):
        runs.setdefault(r.run, []).append(r)
    return runs


HEADER = ("| candidate | owners ahead | pick-ups recognised, mean | worst owner "
          "| non-pick-ups rejected, mean | worst owner | false pick-ups/h, mean "
          "| worst owner | fewer false pick-ups | other people's pick-ups, mean |\n"
          "|---|---|---|---|---|---|---|---|---|---|\n")


def format_row(row):
    """One markdown table row; every figure as factory -> installed."""
    if not row.figures:
        return "| %s | failed on all %d owners |||||||||\n" % (row.name, row.owners)
    cells = [row.name, "%d of %d" % (row.ahead, row.owners)]
    if row.failures:
        cells[1] += " (%d failed)" % len(row.failures)
    factory, installed = row.figures["factory"], row.figures["installed"]
    for key, form in (("pickups", "%.3f"), ("rejected", "%.4f"), ("false_per_hour", "%.0f")):
        for which in (0, 1):
            cells.append((form + " → " + form) % (factory[key][which], installed[key][which]))
    cells.append("%d of %d" % (row.fewer_false, row.owners - len(row.failures)))
    cells.append("%.3f → %.3f" % row.others if row.others else "")
    return "| " + " | ".join(cells) + " |\n"


def format_table(rows):
    return HEADER + "".join(format_row(row) for row in rows)


SPREAD_HEADER = ("| candidate | pick-ups recognised, mean of each run | spread (points) "
                 "| false pick-ups/h, mean of each run | spread |\n|---|---|---|---|---|\n")


def format_spread(candidates):
    """How far a candidate's runs lie apart: `candidates` is a list of
    (name, [CandidateRow of each run]); candidates with fewer than two
    scored runs are left out."""
    lines = []
    for name, rows in candidates:
        rows = [r for r in rows if r.figures]
        if len(rows) < 2:
            continue
        pickups = [r.figures["installed"]["pickups"][0] for r in rows]
        per_hour = [r.figures["installed"]["false_per_hour"][0] for r in rows]
        lines.append("| %s | %s | %.1f | %s | %.0f |\n" % (
            name, ", ".join("%.3f" % p for p in pickups), 100 * (max(pickups) - min(pickups)),
            ", ".join("%.0f" % h for h in per_hour), max(per_hour) - min(per_hour)))
    return SPREAD_HEADER + "".join(lines) if lines else ""
