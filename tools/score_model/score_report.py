#!/usr/bin/env python3
"""score_report: the demo's closing table and chart.

    score_report.py SCORES.tsv CHART.svg

SCORES.tsv holds the lines of `score_model --table`, each preceded by two
tab-separated fields: the model's name ("factory", "cycle 1", ...) and the
device's name ("user 1 (held out)", "user 2", ...). The first device is
the user's own held-out device. Prints a table per device and writes an
SVG chart of the held-out accuracies of each cycle's installed model
against the factory model's.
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


def svg_chart(rows, devices, models):
    own = devices[0]
    scores = {m: s for m, d, s in rows if d == own}
    cycles = [m for m in models if m != "factory" and m in scores]
    values = [scores[m][k] for m in scores for k in COLOURS]
    low = min(values + [0.9])
    low = max(0.0, int(low * 20) / 20.0)  # down to a multiple of 0.05
    width, height, left, right, top, bottom = 640, 400, 70, 170, 50, 50
    plot_w, plot_h = width - left - right, height - top - bottom

    def x(i):
        return left + plot_w * (i + 0.5) / max(len(cycles), 1)

    def y(v):
        return top + plot_h * (1.0 - (v - low) / (1.0 - low))

    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
           'font-family="sans-serif" font-size="12">' % (width, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="%d" y="24" font-size="15">Held-out accuracy on %s: installed model '
           'after each cycle against the factory model</text>' % (left - 50, own)]
    tick = low
    while tick <= 1.0 + 1e-9:
        out.append('<line x1="%d" x2="%d" y1="%.1f" y2="%.1f" stroke="#ddd"/>'
                   % (left, left + plot_w, y(tick), y(tick)))
        out.append('<text x="%d" y="%.1f" text-anchor="end">%.2f</text>'
                   % (left - 6, y(tick) + 4, tick))
        tick += 0.05 if 1.0 - low > 0.2 else 0.01
    for i, m in enumerate(cycles):
        out.append('<text x="%.1f" y="%d" text-anchor="middle">%s</text>'
                   % (x(i), top + plot_h + 20, m))
    out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="none" stroke="#333"/>'
               % (left, top, plot_w, plot_h))
    legend_y = top + 10
    for key, colour in COLOURS.items():
        if "factory" in scores:
            fy = y(scores["factory"][key])
            out.append('<line x1="%d" x2="%d" y1="%.1f" y2="%.1f" stroke="%s" '
                       'stroke-dasharray="6,4"/>' % (left, left + plot_w, fy, fy, colour))
        points = " ".join("%.1f,%.1f" % (x(i), y(scores[m][key])) for i, m in enumerate(cycles))
        out.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="2"/>'
                   % (points, colour))
        for i, m in enumerate(cycles):
            out.append('<circle cx="%.1f" cy="%.1f" r="3.5" fill="%s"><title>%s %s %.4f'
                       '</title></circle>' % (x(i), y(scores[m][key]), colour, m, key,
                                             scores[m][key]))
        out.append('<line x1="%d" x2="%d" y1="%d" y2="%d" stroke="%s" stroke-width="2"/>'
                   % (width - right + 15, width - right + 40, legend_y, legend_y, colour))
        out.append('<text x="%d" y="%d">%s installed</text>'
                   % (width - right + 45, legend_y + 4, key))
        legend_y += 18
        out.append('<line x1="%d" x2="%d" y1="%d" y2="%d" stroke="%s" '
                   'stroke-dasharray="6,4"/>'
                   % (width - right + 15, width - right + 40, legend_y, legend_y, colour))
        out.append('<text x="%d" y="%d">%s factory</text>'
                   % (width - right + 45, legend_y + 4, key))
        legend_y += 24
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
