#!/usr/bin/env python3
"""Holds the source lists of the CMake build and the platform build equal.

    compare_sources.py CMAKE_BUILD_DIR NINJA_FILE TREE_PREFIX MODULES_TXT

CMAKE_BUILD_DIR is a configured build whose file API reply holds the
code model (query codemodel-v2). NINJA_FILE is the build.ninja Soong
wrote for the tree in which the project sits at TREE_PREFIX.

For each pair of modules.txt, the sources compiled into the CMake target
and every library it links are compared with the sources Soong compiles
into the module's arm64 vendor variant and every library that variant
links, as build.ninja says (so a static library that a module forgets to
link counts as missing). Exits 1, naming the Android.bp and CMakeLists.txt
involved, on any difference, on a CMake program or shared library that
modules.txt does not name, and on a module of the tree that it does not.
"""

import glob
import json
import os
import re
import sys

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".proto")
FINAL_TYPES = ("EXECUTABLE", "SHARED_LIBRARY", "MODULE_LIBRARY")
LINKED_TYPES = ("STATIC_LIBRARY", "OBJECT_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY")
VENDOR_ARM64 = re.compile(r"^android_vendor\.[^_]+_arm64_armv8-a(_shared)?$")
INTERMEDIATE = re.compile(r"^out/soong/\.intermediates/(.+)/([^/]+)/(android_[^/]+)/")


def read_module_map(path):
    components, standins, pairs, left_out = [], [], {}, {}
    with open(path) as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            if words[0] == "component":
                components += words[1:]
            elif words[0] == "standin":
                standins += words[1:]
            elif len(words) >= 2 and words[1] == "-":
                left_out[words[0]] = " ".join(words[2:])
            elif len(words) == 2:
                pairs[words[0]] = words[1]
            else:
                sys.exit(f"{path}:{number}: expected TARGET MODULE or TARGET - REASON")
    return components, standins, pairs, left_out


def under(path, dirs):
    return any(path == d or path.startswith(d + "/") for d in dirs)


def cmake_targets(build_dir):
    """name -> (type, source dir, own sources, ids of dependencies), and id -> name."""
    reply = os.path.join(build_dir, ".cmake", "api", "v1", "reply")
    index = sorted(glob.glob(os.path.join(reply, "codemodel-v2-*.json")))
    if not index:
        sys.exit(f"no CMake code model under {reply}")
    with open(index[-1]) as f:
        config = json.load(f)["configurations"][0]
    targets, names = {}, {}
    for entry in config["targets"]:
        with open(os.path.join(reply, entry["jsonFile"])) as f:
            t = json.load(f)
        sources = [s["path"] for s in t.get("sources", [])
                   if not s.get("isGenerated") and not os.path.isabs(s["path"])
                   and s["path"].endswith(SOURCE_SUFFIXES)]
        deps = [d["id"] for d in t.get("dependencies", [])]
        targets[t["name"]] = (t["type"], t["paths"]["source"], sources, deps)
        names[t["id"]] = t["name"]
    return targets, names


def cmake_closure(name, targets, names, standins):
    kind, _, sources, deps = targets[name]
    result = set(sources)
    for dep_id in deps:
        dep = names[dep_id]
        dep_kind, dep_dir, dep_sources, _ = targets[dep]
        if dep_kind in LINKED_TYPES and not under(dep_dir, standins):
            result.update(dep_sources)
    return result


class Ninja:
    """The build statements of a build.ninja and the modules that own them."""

    def __init__(self, path):
        self.inputs = {}  # output -> explicit and implicit inputs
        self.defined = {}  # (module, variant) -> Android.bp path
        self.variants = {}  # module -> [variant]
        module = variant = None
        with open(path) as f:
            text = f.read().replace("$\n", " ")
        for line in text.split("\n"):
            if line.startswith("# Module:"):
                module = line.split(None, 2)[2].strip()
            elif line.startswith("# Variant:"):
                variant = line.split(None, 2)[2].strip() if len(line.split()) > 2 else ""
            elif line.startswith("# Defined:") and module is not None:
                where = line.split(None, 2)[2].strip().split(":")[0]
                self.defined[(module, variant)] = where
                self.variants.setdefault(module, []).append(variant)
            elif line.startswith("build "):
                outs, _, rest = line[len("build "):].partition(": ")
                words = rest.split("||")[0].split()[1:]  # drop the rule, order-only deps
                ins = [w for w in words if w != "|"]
                for out in outs.replace("|", " ").split():
                    self.inputs[out] = ins

    def sources(self, output, prefix):
        """Every source under PREFIX that OUTPUT is built from, all steps down."""
        seen, found, todo = set(), set(), [output]
        while todo:
            path = todo.pop()
            if path in seen:
                continue
            seen.add(path)
            if path in self.inputs:
                todo.extend(self.inputs[path])
            elif path.startswith(prefix + "/") and path.endswith(SOURCE_SUFFIXES):
                found.add(path[len(prefix) + 1:])
        return found

    def installed(self, module, variant):
        """Where the device gets a module's variant, as a path on the device."""
        built = re.compile(rf"^out/soong/\.intermediates/.+/{re.escape(module)}/"
                           rf"{re.escape(variant)}/[^/]+$")
        for out, ins in self.inputs.items():
            m = re.match(r"^out/soong/target/product/[^/]+/(.+)$", out)
            if m and any(built.match(i) for i in ins):
                return "/" + m.group(1)
        return "not installed"

    def link_output(self, module, variant):
        """The unstripped program or library of a module's variant."""
        for out in self.inputs:
            m = INTERMEDIATE.match(out)
            if m and m.group(2) == module and m.group(3) == variant and \
                    "/unstripped/" in out and not out.endswith(".toc"):
                return out
        return None


def nearest_android_bp(path, tree_files):
    d = os.path.dirname(path)
    while True:
        candidate = os.path.join(d, "Android.bp") if d else "Android.bp"
        if candidate in tree_files:
            return candidate
        if not d:
            return None
        d = os.path.dirname(d)


def main():
    build_dir, ninja_file, prefix, map_file = sys.argv[1:5]
    components, standins, pairs, left_out = read_module_map(map_file)
    targets, names = cmake_targets(build_dir)
    ninja = Ninja(ninja_file)
    ours = {m: vs for m, vs in ninja.variants.items()
            if ninja.defined[(m, vs[0])].startswith(prefix + "/")}
    bp_files = {where[len(prefix) + 1:] for where in ninja.defined.values()
                if where.startswith(prefix + "/")}
    errors = []

    for name, (kind, where, _, _) in sorted(targets.items()):
        if kind in FINAL_TYPES and under(where, components) and \
                name not in pairs and name not in left_out:
            errors.append(f"{where}/CMakeLists.txt: target {name} is neither paired with a "
                          f"module nor left out in {map_file}")
    for name in list(pairs) + list(left_out):
        if name not in targets:
            errors.append(f"{map_file}: {name} is no target of the CMake build")

    modules = set(pairs.values())
    for module, variants in sorted(ours.items()):
        final = [v for v in variants if ninja.link_output(module, v)]
        if final and module not in modules:
            bp = ninja.defined[(module, variants[0])][len(prefix) + 1:]
            errors.append(f"{bp}: module {module} has no CMake target in {map_file}")

    for target, module in sorted(pairs.items()):
        if target not in targets:
            continue
        where = targets[target][1]
        variant = next((v for v in ours.get(module, []) if VENDOR_ARM64.match(v)), None)
        if variant is None:
            errors.append(f"{map_file}: module {module} (CMake {target}) has no arm64 vendor "
                          f"variant in the platform build")
            continue
        bp = ninja.defined[(module, variant)][len(prefix) + 1:]
        errors_before = len(errors)
        output = ninja.link_output(module, variant)
        soong = ninja.sources(output, prefix) if output else set()
        cmake = cmake_closure(target, targets, names, standins)
        for paths, what in ((cmake - soong, f"built into {target} by CMake ({where}/CMakeLists.txt) "
                                            f"but into no module linked into {module} ({bp})"),
                            (soong - cmake, f"built into {module} ({bp}) but not into {target} "
                                            f"by CMake ({where}/CMakeLists.txt)")):
            by_file = {}
            for path in sorted(paths):
                by_file.setdefault(nearest_android_bp(path, bp_files) or bp, []).append(path)
            for near, listed in sorted(by_file.items()):
                errors.append(f"{near}: {' '.join(listed)} {'is' if len(listed) == 1 else 'are'} "
                              + what)
        if len(errors) == errors_before:
            print(f"  {module:<28} {variant:<40} {len(soong):3} sources as CMake's {target}, "
                  f"installed as {ninja.installed(module, variant)}")

    for e in errors:
        print(f"error: {e}", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
