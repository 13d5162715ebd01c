#!/usr/bin/env python3
"""Holds pickup_trainer's sources to its layer table.

The table is the one in README.md's "How the code is organised" (columns
layer, directory, target, builds on, owns). Every source file under
trainer/ belongs to the layer whose directory holds it, and may include
headers of its own layer and of the layers it builds on, directly or
through others. An include names another layer by its directory
("base/settings.h", "caffe/net.hpp"); any other quoted include must be a
header of the file's own layer. A header under a testing/ directory is
test-only: only tests (x_test.*) and other testing/ code may include it.

Exits 1 and names each include that breaks the rule, or the table row
that names no directory or layer.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".cpp", ".cc", ".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def read_layer_table(readme_path):
    """[(layer, directory relative to the repository, [builds on])], in order."""
    rows = []
    with open(readme_path, encoding="utf-8") as readme:
        lines = readme.read().splitlines()
    for at, line in enumerate(lines):
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if cells[:4] == ["layer", "directory", "target", "builds on"]:
            for row in lines[at + 2:]:
                if not row.startswith("|"):
                    break
                cells = [cell.strip() for cell in row.strip().strip("|").split("|")]
                uses = [] if cells[3] in ("", "—", "-") else [
                    name.strip() for name in cells[3].split(",")]
                rows.append((cells[0], cells[1].strip("`").rstrip("/"), uses))
            break
    return rows


def allowed_layers(rows):
    """Each layer with the layers it may include: itself and what it builds on."""
    uses = {layer: set(names) for layer, _, names in rows}
    allowed = {}
    for layer in uses:
        reach, todo = {layer}, list(uses[layer])
        while todo:
            other = todo.pop()
            if other not in reach:
                reach.add(other)
                todo.extend(uses.get(other, ()))
        allowed[layer] = reach
    return allowed


def is_test_code(path):
    name = os.path.basename(path)
    return "/testing/" in path or os.path.splitext(name)[0].endswith("_test")


def check(repo, rows):
    problems = []
    layers = {layer for layer, _, _ in rows}
    for layer, directory, uses in rows:
        if not os.path.exists(os.path.join(repo, directory)):
            problems.append(f"README: layer {layer}: no {directory}")
        for name in uses:
            if name not in layers:
                problems.append(f"README: layer {layer} builds on {name}, which is no layer")
    if problems:
        return problems, 0
    allowed = allowed_layers(rows)
    # The name an include of the layer starts with: its directory under trainer/.
    by_prefix = {os.path.basename(directory): layer for layer, directory, _ in rows
                 if os.path.isdir(os.path.join(repo, directory))}
    dirs = sorted(((directory, layer) for layer, directory, _ in rows),
                  key=lambda row: -len(row[0]))
    crossing = 0
    for top, _, files in os.walk(os.path.join(repo, "trainer")):
        for file_name in sorted(files):
            if not file_name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.relpath(os.path.join(top, file_name), repo)
            own = next((layer for directory, layer in dirs
                        if path == directory or path.startswith(directory + "/")), None)
            if own is None:
                problems.append(f"{path}: in no layer's directory of the README table")
                continue
            own_dir = next(directory for layer, directory, _ in rows if layer == own)
            with open(os.path.join(repo, path), encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    quoted, header = match.group(1) == '"', match.group(2)
                    where = f'{path}:{number}: "{header}"'
                    first = header.split("/")[0]
                    if first in by_prefix and "/" in header:
                        layer = by_prefix[first]
                        if layer not in allowed[own]:
                            problems.append(f"{where} is of layer {layer}; layer {own} uses "
                                            + ", ".join(sorted(allowed[own])))
                        if layer != own:
                            crossing += 1
                        resolved = "trainer/" + header
                    elif quoted:
                        # A header of the file's own layer, named from its
                        # directory or from one of the layer's include roots.
                        candidates = [os.path.join(os.path.dirname(path), header)] + [
                            os.path.join(own_dir, root, header)
                            for root in ("", "src", "include", "testing")]
                        resolved = next((c for c in candidates
                                         if os.path.isfile(os.path.join(repo, c))), None)
                        if resolved is None:
                            problems.append(f"{where} names no layer and no header of "
                                            f"layer {own}")
                            continue
                    else:
                        continue
                    if "/testing/" in "/" + resolved and not is_test_code(path):
                        problems.append(f"{where} is test-only; {path} is not test code")
    return problems, crossing


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repo", required=True, help="the repository's top directory")
    args = parser.parse_args()
    rows = read_layer_table(os.path.join(args.repo, "README.md"))
    if not rows:
        print("README.md: no table with the columns layer, directory, target, builds on")
        return 1
    problems, crossing = check(args.repo, rows)
    for problem in problems:
        print(problem)
    if not problems and crossing == 0:
        print("no include of one layer by another was found: the check saw nothing")
        return 1
    if not problems:
        print(f"{len(rows)} layers, {crossing} includes across layers, all as the table allows")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
