#!/usr/bin/env python3
"""score_report: the demo's closing table and chart.

    score_report.py SCORES.tsv CHART.svg

SCORES.tsv holds the lines of `score_model --table`, each preceded by two
tab-separated fields: the model's name ("factory", "cycle 1", ...) and the
device's name ("user 1 (held out)", "user 2", ...). The first device is
the user's own held-out device. Prints a table per device and writes an
SVG chart of the accuracies of the factory model and of each cycle's
installed model: on the user's held-out device, and averaged over the
other users' devices.
"""

import sys

COLUMNS = ("pos", "aod", "neg", "false/h")
COLOURS = {"pos": "#1f77b4", "aod": "#2ca02c", "neg": "#d62728"}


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
                                         "false/h": per_hour}))
    return rows


def print_table(rows, devices, models):
    for device in devices:
        print("  %s" % device)
        print("    %-10s %8s %8s %8s %9s" % (("model",) + COLUMNS))
        for model in models:
            for m, d, s in rows:
                if m == model and d == device:
                    print("    %-10s %8.4f %8.4f %8.4f %9.0f"
                          % (model, s["pos"], s["aod"], s["neg"], s["false/h"]))


def _panel(out, top, title, scores, models, low):
    """One plot of pos, aod and neg per model (factory first), the
    factory's figures also drawn across as dashed lines."""
    left, plot_w, plot_h = 70, 420, 220

    def x(i):
        return left + plot_w * (i + 0.5) / len(models)

    def y(v):
        return top + plot_h * (1.0 - (v - low) / (1.0 - low))

    out.append('<text x="%d" y="%d" font-size="14">%s</text>' % (left, top - 10, title))
    span = 1.0 - low
    step = 0.1 if span > 0.4 else 0.05 if span > 0.2 else 0.02 if span > 0.08 else 0.01
    tick = 1.0
    while tick >= low - 1e-9:
        out.append('<line x1="%d" x2="%d" y1="%.1f" y2="%.1f" stroke="#ddd"/>'
                   % (left, left + plot_w, y(tick), y(tick)))
        out.append('<text x="%d" y="%.1f" text-anchor="end">%.2f</text>'
                   % (left - 6, y(tick) + 4, tick))
        tick -= step
    for i, m in enumerate(models):
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>'
                   % (x(i), top + plot_h + 18, m))
    out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#333"/>'
               % (left, top, plot_w, plot_h))
    for key, colour in COLOURS.items():
        if "factory" in scores:
            fy = y(max(scores["factory"][key], low))
            out.append('<line x1="%d" x2="%d" y1="%.1f" y2="%.1f" stroke="%s" '
                       'stroke-dasharray="6,4"/>' % (left, left + plot_w, fy, fy, colour))
        points = " ".join("%.1f,%.1f" % (x(i), y(max(scores[m][key], low)))
                          for i, m in enumerate(models))
        out.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="2"/>'
                   % (points, colour))
        for i, m in enumerate(models):
            out.append('<circle cx="%.1f" cy="%.1f" r="3.5" fill="%s"><title>%s %s %.4f'
                       '</title></circle>' % (x(i), y(max(scores[m][key], low)), colour, m,
                                             key, scores[m][key]))


def svg_chart(rows, devices, models):
    """The user's held-out device on top, the mean over the other users'
    devices below. Values under the axis's floor sit on it."""
    panels = [("%s: accuracy of each model" % devices[0],
               {m: s for m, d, s in rows if d == devices[0]})]
    others = devices[1:]
    if others:
        mean = {}
        for m in models:
            picked = [s for mm, d, s in rows if mm == m and d in others]
            mean[m] = {k: sum(s[k] for s in picked) / len(picked) for k in COLOURS}
        panels.append(("mean over %s" % ", ".join(others), mean))
    models = [m for m in models if all(m in scores for _, scores in panels)]
    own = panels[0][1]
    low = min([own[m][k] for m in models for k in COLOURS] + [0.9])
    low = max(0.0, int(low * 20) / 20.0)  # down to a multiple of 0.05
    width, height = 680, 60 + 290 * len(panels)
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="12">' % (width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="20" y="24" font-size="15">Held-out accuracy: the factory model and the '
           'model installed after each cycle</text>']
    for n, (title, scores) in enumerate(panels):
        panel_low = low if n == 0 else max(0.0, int(min(
            [scores[m][k] for m in models for k in COLOURS] + [0.9]) * 20) / 20.0)
        _panel(out, 70 + 290 * n, title, scores, models, panel_low)
    legend_y = 80
    for key, colour in COLOURS.items():
        out.append('<line x1="510" x2="535" y1="%d" y2="%d" stroke="%s" stroke-width="2"/>'
                   % (legend_y, legend_y, colour))
        out.append('<text x="540" y="%d">%s</text>' % (legend_y + 4, key))
        legend_y += 20
    out.append('<line x1="510" x2="535" y1="%d" y2="%d" stroke="#555" '
               'stroke-dasharray="6,4"/>' % (legend_y, legend_y))
    out.append('<text x="540" y="%d">factory level</text>' % (legend_y + 4))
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
    print_table(rows, devices, models)
    with open(argv[1], "w") as chart:
        chart.write(svg_chart(rows, devices, models))


if __name__ == "__main__":
    main(sys.argv[1:])
