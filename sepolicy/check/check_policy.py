#!/usr/bin/env python3
"""Compiles the vendor policy against the stand-in base policy and holds it
to what the code does.

Steps, each of which fails the check on its own:
  1. m4 and checkpolicy build one binary policy from sepolicy/base and
     sepolicy/vendor: every name must resolve and every neverallow hold.
  2. The device paths and properties the code forms (each component forms
     them in one place) must each have a row in the access table, and every
     row must lie at or below one of them.
  3. Every row's path must get the row's label from file_contexts (or, for
     a file created under a name the policy gives a type to, from that
     type_transition); every property its type from property_contexts; and
     every vendor file_contexts line must label something the table or an
     init service names.
  4. The rules sesearch lists from the compiled policy (attributes expanded
     as seinfo gives them) must allow every permission of every row.
  5. Each init service starts its program with no arguments, oneshot and
     disabled, enters the program's domain, and is started by a property
     trigger in the vendor namespace that property_contexts types.

Usage: check_policy.py [--source DIR] [--out DIR]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

BASE_FILES = ["security_classes", "initial_sids", "access_vectors", "global_macros",
              "te_macros", "attributes", "base.te"]
BASE_TAIL = ["users_sids"]
POLICY_VERSION = "30"

# The places where each component forms its device paths, and how.
PATH_SOURCES = {
    "pickup_trainer": ("trainer", [r'on_device\("([^"]+)"\)', r'KELMO_DEVICE_ROOT\s*"([^"]+)"']),
    "diagdata_copy": ("diagcopy", [r'DEVICE_ROOT\s*"([^"]+)"']),
    "libbrindle": ("ccctl", [r'DEVICE_ROOT\s*"([^"]+)"']),
}
PROPERTY_PATTERN = r'"(vendor\.[A-Za-z0-9_.]+)"'
# Absolute paths a source names outright, outside DEVICE_ROOT: the same on
# every build (the kernel's devices).
ABSOLUTE_PATTERN = r'"(/(?:dev|data|mnt|storage|vendor|system)/[^"%\s]*)"'
# The domain each program's accesses are made in. libbrindle runs in its
# callers, whose domains join cc_ctl_client.
DOMAINS = {"pickup_trainer": "pickup_trainer", "diagdata_copy": "diagdata_copy",
           "libbrindle": "cc_ctl_client"}
ATTRIBUTE_DOMAINS = {"cc_ctl_client"}
INIT_SERVICES = ["trainer/pickup_trainer.rc", "diagcopy/diagdata_copy.rc"]
# Labels that come from outside file_contexts.
UNLABELLED_CLASSES = {"filesystem", "process", "property_service"}


class Failures:
    def __init__(self):
        self.messages = []

    def add(self, message):
        self.messages.append(message)
        print("sepolicy: FAIL: " + message, flush=True)


# ------------------------------------------------------------------ policy

def build_policy(source, out, failures):
    base = os.path.join(source, "sepolicy", "base")
    vendor = os.path.join(source, "sepolicy", "vendor")
    te_files = sorted(f for f in os.listdir(vendor) if f.endswith(".te"))
    inputs = ([os.path.join(base, f) for f in BASE_FILES] +
              [os.path.join(vendor, "attributes")] +
              [os.path.join(vendor, f) for f in te_files] +
              [os.path.join(base, f) for f in BASE_TAIL])
    conf = os.path.join(out, "policy.conf")
    binary = os.path.join(out, "policy.bin")
    with open(conf, "w") as handle:
        m4 = subprocess.run(["m4", "-s"] + inputs, stdout=handle, stderr=subprocess.PIPE, text=True)
    if m4.returncode != 0:
        failures.add("m4 failed: " + m4.stderr.strip())
        return None
    built = subprocess.run(["checkpolicy", "-c", POLICY_VERSION, "-o", binary, conf],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if built.returncode != 0:
        failures.add("the policy does not compile:\n" + built.stdout.strip())
        return None
    print("sepolicy: policy compiles against the stand-in base (%d vendor .te files)" % len(te_files))
    return binary


class CompiledPolicy:
    """The compiled policy's rules as sesearch lists them and its
    attributes as seinfo expands them, read once; every query below is
    answered from them."""

    def __init__(self, binary):
        def listed(*command):
            return subprocess.run(list(command), stdout=subprocess.PIPE, text=True,
                                  check=True).stdout.splitlines()

        self.types = {line.strip() for line in listed("seinfo", binary, "-t")[2:] if line.strip()}
        self.members = {}
        attribute = None
        for line in listed("seinfo", binary, "-a", "-x"):
            match = re.match(r"\s+attribute (\S+);", line)
            if match:
                attribute = match.group(1)
                self.members[attribute] = set()
            elif attribute and line.strip() and not line.strip().startswith("<"):
                self.members[attribute].add(line.strip())
        self.allow = [self.parse_rule(line) for line in listed("sesearch", "-A", binary)]
        self.xperms = [self.parse_rule(line) for line in listed("sesearch", "--allowxperm", binary)]
        self.transitions = [line.strip().rstrip(";").split() for line in listed("sesearch", "-T", binary)]

    @staticmethod
    def parse_rule(line):
        match = re.match(r"(\S+) (\S+) (\S+):(\S+) (?:ioctl )?(?:\{ (.*) \}|(\S+));", line.strip())
        return (match.group(2), match.group(3), match.group(4),
                set((match.group(5) or match.group(6)).split()))

    def matches(self, name, rule_name, direct):
        return name == rule_name or (not direct and name in self.members.get(rule_name, ()))

    def allowed_perms(self, domain, target, tclass):
        direct = domain in self.members
        perms = set()
        for source, rule_target, rule_class, rule_perms in self.allow:
            if (rule_class == tclass and self.matches(domain, source, direct) and
                    self.matches(target, rule_target, False)):
                perms |= rule_perms
        return perms

    def allowed_ioctls(self, domain, target, tclass):
        codes = set()
        for source, rule_target, rule_class, items in self.xperms:
            if (rule_class == tclass and self.matches(domain, source, domain in self.members) and
                    self.matches(target, rule_target, False)):
                for item in items:
                    low, _, high = item.partition("-")
                    codes.update(range(int(low, 16), int(high or low, 16) + 1))
        return codes

    def transition(self, source, target, tclass, name=None):
        """The type a `source` process gets for a new `tclass` object under
        `target` (of that name, when given), or None."""
        for words in self.transitions:
            if words[1] == source and words[2] == "%s:%s" % (target, tclass):
                if (name is None and len(words) == 4) or (len(words) == 5 and
                                                          words[4].strip('"') == name):
                    return words[3]
        return None


# ---------------------------------------------------------------- contexts

def read_contexts(path):
    """(pattern, type) pairs of a file_contexts file, in order."""
    entries = []
    with open(path) as handle:
        for line in handle:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = line.split()
            entries.append((fields[0], fields[-1].split(":")[2]))
    return entries


def stem_length(pattern):
    """How much of a pattern is fixed text: longer stems are more specific,
    as the platform's ordering of file_contexts ranks them."""
    match = re.search(r"[.^$?*+|\[({\\]", pattern)
    return len(pattern) if match is None else match.start()


def label_of(path, entries):
    """The type the most specific matching entry gives `path`; a later
    entry wins among equally specific ones."""
    path = path.rstrip("/") or "/"
    best = None
    for index, (pattern, type_name) in enumerate(entries):
        if re.fullmatch(pattern, path):
            exact = re.search(r"[.^$?*+|\[({\\]", pattern.replace("\\.", "")) is None
            rank = (exact, stem_length(pattern), index)
            if best is None or rank > best[0]:
                best = (rank, type_name)
    return None if best is None else best[1]


def read_property_contexts(path):
    entries = []
    with open(path) as handle:
        for line in handle:
            line = line.split("#", 1)[0].strip()
            if line:
                fields = line.split()
                exact = len(fields) > 2 and fields[2] == "exact"
                entries.append((fields[0], fields[1].split(":")[2], exact))
    return entries


def property_type(name, entries):
    best = None
    for prefix, type_name, exact in entries:
        if (exact and name == prefix) or (not exact and name.startswith(prefix)):
            if best is None or len(prefix) > len(best[0]):
                best = (prefix, type_name)
    return None if best is None else best[1]


# ------------------------------------------------------------------- table

def read_table(path):
    rows = []
    with open(path) as handle:
        for number, line in enumerate(handle, 1):
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            fields = [field.strip() for field in line.split("|")]
            if len(fields) != 6:
                raise SystemExit("%s:%d: expected 6 fields" % (path, number))
            rows.append({"program": fields[0], "path": fields[1], "class": fields[2],
                         "perms": fields[3].split(), "label": fields[4], "line": number})
    return rows


def is_property(name):
    return not name.startswith("/")


def is_executable_row(row):
    return row["path"].startswith(("/vendor/bin/", "/system/bin/"))


# -------------------------------------------------------------------- code

def component_sources(source, directory):
    """The shipped sources of a component: tests and test-only code left out."""
    for root, dirs, files in os.walk(os.path.join(source, directory)):
        dirs[:] = [d for d in dirs if d not in ("testing", "testdata")]
        for name in sorted(files):
            if name.endswith((".cpp", ".h", ".hpp")) and not name.endswith("_test.cpp"):
                yield os.path.join(root, name)


def code_paths(source):
    """{program: set of device paths and properties the code forms}."""
    formed = {}
    for program, (directory, patterns) in PATH_SOURCES.items():
        found = set()
        for path in component_sources(source, directory):
            with open(path, errors="replace") as handle:
                text = handle.read()
            for pattern in patterns:
                found.update(re.findall(pattern, text))
            found.update(re.findall(PROPERTY_PATTERN, text))
            found.update(re.findall(ABSOLUTE_PATTERN, text))
        formed[program] = found
    return formed


def code_facts(source):
    """What else the code fixes that the policy must match: the trainer's
    temporary name, the program its unpack command runs, libbrindle's
    request code."""
    facts = {}
    with open(os.path.join(source, "trainer/files/atomic_file.cpp")) as handle:
        facts["temporary"] = re.search(r'kTemporaryName\[\]\s*=\s*"([^"]+)"', handle.read()).group(1)
    with open(os.path.join(source, "trainer/base/device_paths.h")) as handle:
        facts["unpack_program"] = re.search(r'return\s+"(\w+) ', handle.read()).group(1)
    with open(os.path.join(source, "ccctl/include/brindle.h")) as handle:
        facts["request_code"] = int(re.search(r"CC_CTL_REQUEST_CODE\s*=\s*(0x[0-9A-Fa-f]+)",
                                              handle.read()).group(1), 16)
    return facts


def check_code_against_table(formed, facts, rows, failures):
    by_program = {}
    for row in rows:
        by_program.setdefault(row["program"], set()).add(row["path"])
    for program, paths in sorted(formed.items()):
        listed = by_program.get(program, set())
        for path in sorted(paths):
            if path not in listed:
                failures.add("%s forms %s, which the access table has no row for" % (program, path))
    for row in rows:
        if is_property(row["path"]) or is_executable_row(row):
            continue
        roots = [root for root in formed.get(row["program"], set()) if not is_property(root)]
        # A formed path's own directory is walked to reach it, and holds
        # the temporary of a file the trainer replaces there.
        parents = {root.rstrip("/").rsplit("/", 1)[0] for root in roots}
        beside = {parent + "/" + facts["temporary"] for parent in parents}
        if not any(row["path"] == root or
                   row["path"].startswith(root if root.endswith("/") else root + "/")
                   for root in roots) and row["path"].rstrip("/") not in parents and (
                       row["program"] != "pickup_trainer" or row["path"] not in beside):
            failures.add("access table line %d: %s is not at or below a path %s forms"
                         % (row["line"], row["path"], row["program"]))
    trainer_rows = by_program.get("pickup_trainer", set())
    written = {row["path"] for row in rows if row["program"] == "pickup_trainer" and
               row["class"] == "file" and "write" in row["perms"]}
    for path in sorted(formed.get("pickup_trainer", set()) & written):
        root = [p for p in formed["pickup_trainer"] if p.endswith("/") and path.startswith(p)]
        temporary = path.rsplit("/", 1)[0] + "/" + facts["temporary"]
        if not root and temporary not in trainer_rows:
            failures.add("pickup_trainer replaces %s through %s, which the access table has no "
                         "row for" % (path, temporary))
    if "/vendor/bin/" + facts["unpack_program"] not in trainer_rows:
        failures.add("pickup_trainer runs %s, which the access table has no row for"
                     % facts["unpack_program"])


def check_labels(policy, rows, source, failures):
    fc = (read_contexts(os.path.join(source, "sepolicy/base/file_contexts")) +
          read_contexts(os.path.join(source, "sepolicy/vendor/file_contexts")))
    props = read_property_contexts(os.path.join(source, "sepolicy/vendor/property_contexts"))
    types = policy.types
    for pattern, type_name in fc:
        if type_name not in types:
            failures.add("file_contexts labels %s with %s, which the policy does not define"
                         % (pattern, type_name))
    for name, type_name, _ in props:
        if type_name not in types:
            failures.add("property_contexts types %s with %s, which the policy does not define"
                         % (name, type_name))
        if not name.startswith("vendor."):
            failures.add("property %s is outside the vendor namespace" % name)
    for row in rows:
        where = "access table line %d (%s)" % (row["line"], row["path"])
        label = row["label"]
        if row["class"] == "property_service":
            got = property_type(row["path"], props)
            if got != label:
                failures.add("%s: property_contexts gives %s, the table %s" % (where, got, label))
            continue
        if row["class"] in UNLABELLED_CLASSES:
            continue
        if label.endswith("@type_transition"):
            label = label.split("@")[0]
            parent = label_of(row["path"].rsplit("/", 1)[0], fc)
            name = row["path"].rsplit("/", 1)[1]
            got = policy.transition(DOMAINS[row["program"]], parent, row["class"], name)
            if got != label:
                failures.add("%s: created under %s as %s, the table says %s"
                             % (where, parent, got, label))
            continue
        got = label_of(row["path"], fc)
        if got != label:
            failures.add("%s: file_contexts gives %s, the table %s" % (where, got, label))
    named = [row["path"].rstrip("/") for row in rows] + [
        service["path"] for service in read_services(source)]
    for pattern, type_name in read_contexts(os.path.join(source, "sepolicy/vendor/file_contexts")):
        if not any(re.fullmatch(pattern, path) for path in named):
            failures.add("vendor file_contexts line %s labels no path the programs use" % pattern)


def check_access(policy, rows, facts, failures):
    checked = 0
    for row in rows:
        domain = DOMAINS[row["program"]]
        label = row["label"].split("@")[0]
        target = domain if label == "self" else label
        have = policy.allowed_perms(domain, target, row["class"])
        missing = [perm for perm in row["perms"] if perm not in have]
        if missing:
            failures.add("access table line %d: %s may not %s %s (%s:%s)"
                         % (row["line"], domain, " ".join(missing), row["path"], target,
                            row["class"]))
        if "ioctl" in row["perms"] and row["class"] == "chr_file":
            code = facts["request_code"] & 0xFFFF
            if code not in policy.allowed_ioctls(domain, target, row["class"]):
                failures.add("access table line %d: %s may not send ioctl 0x%x to %s"
                             % (row["line"], domain, facts["request_code"], row["path"]))
        checked += 1
    print("sepolicy: %d accesses held to the rules sesearch lists" % checked)


# ---------------------------------------------------------------- services

def read_services(source):
    services = []
    for relative in INIT_SERVICES:
        path = os.path.join(source, relative)
        if not os.path.exists(path):
            services.append({"file": relative, "missing": True, "path": ""})
            continue
        with open(path) as handle:
            lines = [l.split("#", 1)[0].rstrip() for l in handle]
        service = {"file": relative, "missing": False, "options": [], "triggers": [],
                   "mkdirs": [], "path": ""}
        section = None
        for line in lines:
            if not line.strip():
                continue
            words = line.split()
            if not line[0].isspace():
                section = words
                if words[0] == "service":
                    service["name"], service["path"], service["args"] = words[1], words[2], words[3:]
                continue
            if section and section[0] == "service":
                service["options"].append(words)
            elif section and section[0] == "on":
                trigger = " ".join(section[1:])
                if words[0] == "start":
                    service["triggers"].append((trigger, words[1]))
                if words[0] == "mkdir" and trigger == "post-fs-data":
                    service["mkdirs"].append(words[1:])
        services.append(service)
    return services


def check_services(policy, source, formed, failures):
    fc = (read_contexts(os.path.join(source, "sepolicy/base/file_contexts")) +
          read_contexts(os.path.join(source, "sepolicy/vendor/file_contexts")))
    props = read_property_contexts(os.path.join(source, "sepolicy/vendor/property_contexts"))
    for service in read_services(source):
        where = service["file"]
        if service["missing"]:
            failures.add("%s is missing" % where)
            continue
        name = service.get("name")
        if name is None:
            failures.add("%s declares no service" % where)
            continue
        if service["args"]:
            failures.add("%s starts %s with arguments %s" % (where, name, service["args"]))
        options = {words[0]: words[1:] for words in service["options"]}
        for needed in ("oneshot", "disabled", "user", "group"):
            if needed not in options:
                failures.add("%s: service %s has no %s" % (where, name, needed))
        exec_type = label_of(service["path"], fc)
        if exec_type != name + "_exec":
            failures.add("%s: %s is labelled %s, not %s_exec" % (where, service["path"],
                                                                   exec_type, name))
        if policy.transition("init", str(exec_type), "process") != name:
            failures.add("%s: init does not enter %s when it runs %s" % (where, name,
                                                                         service["path"]))
        starts = [t for t, started in service["triggers"] if started == name]
        typed = [t for t in starts if t.startswith("property:vendor.") and
                 property_type(t[len("property:"):].split("=")[0], props)]
        if not typed:
            failures.add("%s: no vendor property with a type in property_contexts starts %s"
                         % (where, name))
        if name == "pickup_trainer":
            roots = [p for p in formed.get(name, ()) if p.endswith("/") and
                     p.count("/") == 4 and p.startswith("/data/")]
            user = options.get("user", ["?"])[0]
            for root in roots:
                made = [m for m in service["mkdirs"] if m[0] == root.rstrip("/")]
                if not made or len(made[0]) < 3 or made[0][2] != user:
                    failures.add("%s: post-fs-data does not make %s owned by %s"
                                 % (where, root, user))
        bp = os.path.join(source, os.path.dirname(where), "Android.bp")
        if os.path.exists(bp):
            with open(bp) as handle:
                installs = r'init_rc\s*:\s*\[[^\]]*"%s"' % re.escape(os.path.basename(where))
                if not re.search(installs, handle.read()):
                    failures.add("%s does not install %s (init_rc)" % (bp, os.path.basename(where)))
        else:
            print("sepolicy: note: no %s yet; its module needs init_rc: [\"%s\"]"
                  % (os.path.relpath(bp, source), os.path.basename(where)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("--out", default=None)
    args = parser.parse_args()
    source = os.path.abspath(args.source)
    failures = Failures()
    with tempfile.TemporaryDirectory() as scratch:
        out = args.out or scratch
        os.makedirs(out, exist_ok=True)
        binary = build_policy(source, out, failures)
        if binary is None:
            return 1
        policy = CompiledPolicy(binary)
        rows = read_table(os.path.join(source, "sepolicy", "access_table"))
        formed = code_paths(source)
        facts = code_facts(source)
        check_code_against_table(formed, facts, rows, failures)
        check_labels(policy, rows, source, failures)
        check_access(policy, rows, facts, failures)
        check_services(policy, source, formed, failures)
    if failures.messages:
        print("sepolicy: %d failures" % len(failures.messages))
        return 1
    print("sepolicy: the policy allows every access in the table (%d rows)" % len(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
