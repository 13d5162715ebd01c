#!/usr/bin/env python3
"""score_report: the demo's closing table and chart.

    score_report.py SCORES.tsv CHART.svg

SCORES.tsv holds the lines of `score_model --table`, each preceded by two
tab-separated fields: the model's name ("factory", "cycle 1", ...) and the
device's name ("user 1 (held out)", "user 2", ...). The first device is
the user's own held-out device. Prints, per device, a table whose columns
are the models, the factory model first and each cycle's installed model
beside it, and whose rows lead with what a person notices: false pick-ups
per hour (the screen waking in a pocket) and missed pick-ups. Writes an
SVG chart of those two figures, on the user's held-out device and
averaged over the other users' devices.
"""

import sys

# (key, label, format) of the table's rows, in order.
ROWS = (
    ("false/h", "false pick-ups per hour", "%.0f"),
    ("missed", "missed pick-ups", "%.1f %%"),
    ("missed aod", "missed aod pick-ups", "%.1f %%"),
    ("pos", "pick-ups recognised", "%.4f"),
    ("neg", "non-pick-ups rejected", "%.4f"),
)
FACTORY_COLOUR = "#999999"
CYCLE_COLOURS = ("#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b")


def read_scores(path):
    rows = []
    with open(path) as text:
        for line in text:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 8:
                continue
            model, device = fields[0], fields[1]
            pos, aod, neg, per_hour = (float(v) for v in fields[4:8])
            rows.append((model, device, {"pos": pos, "aod": aod, "neg": neg,
                                         "false/h": per_hour, "missed": 100.0 * (1.0 - pos),
                                         "missed aod": 100.0 * (1.0 - aod)}))
    return rows


def table(rows, devices, models):
    """The closing table as text: one block per device."""
    lines = []
    for device in devices:
        scores = {m: s for m, d, s in rows if d == device}
        shown = [m for m in models if m in scores]
        lines.append("  %-27s" % device + "".join("%11s" % m for m in shown))
        for key, label, form in ROWS:
            lines.append("    %-25s" % label + "".join("%11s" % (form % scores[m][key])
                                                        for m in shown))
    return "\n".join(lines) + "\n"


def _bars(out, top, title, unit, label, groups, models):
    """One panel: for each group (a device), a bar per model, the factory
    model's first; the value is written above each bar."""
    left, plot_w, plot_h = 70, 560, 200
    high = max([v for _, values in groups for v in values.values()] + [1e-9]) * 1.15
    out.append('<text x="%d" y="%d" font-size="14">%s</text>' % (left, top - 12, title))
    out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#333"/>'
               % (left, top, plot_w, plot_h))
    out.append('<text x="%d" y="%d" text-anchor="end">0 %s</text>'
               % (left - 6, top + plot_h + 4, unit))
    group_w = plot_w / max(len(groups), 1)
    bar_w = min(40.0, (group_w - 30) / max(len(models), 1))
    for g, (name, values) in enumerate(groups):
        x0 = left + g * group_w + (group_w - bar_w * len(models)) / 2
        for i, model in enumerate(models):
            if model not in values:
                continue
            value = values[model]
            h = plot_h * value / high
            x = x0 + i * bar_w
            colour = FACTORY_COLOUR if model == "factory" else \
                CYCLE_COLOURS[(i - 1) % len(CYCLE_COLOURS)]
            out.append('<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" fill="%s">'
                       '<title>%s: %.1f</title></rect>'
                       % (x + 2, top + plot_h - h, bar_w - 4, h, colour, model, value))
            out.append('<text x="%%.1f" y="%%.1f" text-anchor="middle" font-size="10">%s</text>'
                       % label % (x + bar_w / 2, top + plot_h - h - 3, value))
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>'
                   % (left + (g + 0.5) * group_w, top + plot_h + 18, name))


def svg_chart(rows, devices, models):
    """False pick-ups per hour and missed pick-ups: the user's held-out
    device and the mean over the other users' devices."""
    def mean_over(names, key):
        means = {}
        for m in models:
            picked = [s[key] for mm, d, s in rows if mm == m and d in names]
            if picked:
                means[m] = sum(picked) / len(picked)
        return means

    others = devices[1:]
    panels = [("False pick-ups per hour of non-pick-up motion", "/h", "%.0f", "false/h"),
              ("Missed pick-ups (%)", "%", "%.1f", "missed")]
    width, height = 700, 110 + 270 * len(panels)
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="12">' % (width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="20" y="24" font-size="15">Held-out devices: the factory model beside the '
           'model installed after each cycle</text>']
    x = 20
    for i, model in enumerate(models):
        colour = FACTORY_COLOUR if model == "factory" else \
            CYCLE_COLOURS[(i - 1) % len(CYCLE_COLOURS)]
        out.append('<rect x="%d" y="38" width="12" height="12" fill="%s"/>' % (x, colour))
        out.append('<text x="%d" y="49">%s</text>' % (x + 16, model))
        x += 30 + 7 * len(model)
    for n, (title, unit, label, key) in enumerate(panels):
        groups = [(devices[0], mean_over([devices[0]], key))]
        if others:
            groups.append(("other users (mean of %d)" % len(others), mean_over(others, key)))
        _bars(out, 100 + 270 * n, title, unit, label, groups, models)
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: score_report.py SCORES.tsv CHART.svg")
    rows = read_scores(argv[0])
    if not rows:
        sys.exit("score_report: no scores in %s" % argv[0])
    devices, models = [], []
    for m, d, _ in rows:
        if d not in devices:
            devices.append(d)
        if m not in models:
            models.append(m)
    sys.stdout.write(table(rows, devices, models))
    with open(argv[1], "w") as chart:
        chart.write(svg_chart(rows, devices, models))


if __name__ == "__main__":
    main(sys.argv[1:])
