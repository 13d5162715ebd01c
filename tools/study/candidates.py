"""Candidates of the settings study: what a vendor ships with the trainer.

A candidates file holds one candidate per line: a name, then words
KEY=value. Upper-case keys are settings of the trainer's settings file
(NEG_PER_POS_TARGETS=3_10); two lower-case keys are the chunk supply, the
chunk archives shipped beside it: chunks=0,4,7 (their numbers, 0 to 9)
and negatives=N (negative windows in each). What a candidate leaves out
keeps the generator's default. Blank lines and lines starting with "#"
are skipped.

    # name       settings and chunk supply
    before       NEG_PER_POS_TARGETS=1_3 MAX_ITER=20000 chunks=0,4,7 negatives=2000
"""

import re

CHUNK_KEYS = ("chunks", "negatives")
_SETTING_KEY = re.compile(r"^[A-Z][A-Z0-9_]*$")
_NAME = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._+-]*$")


class CandidateError(ValueError):
    """A candidates file or a settings file the study cannot use."""


class Candidate:
    def __init__(self, name, settings, chunks=None, negatives=None):
        self.name = name
        self.settings = dict(settings)  # key -> value text
        self.chunks = chunks  # sorted chunk numbers, or None for the default
        self.negatives = negatives  # negative windows per chunk, or None

    def generator_options(self):
        """make_demo_device options that give this candidate's chunk supply."""
        options = []
        if self.chunks is not None:
            options += ["--chunks", ",".join(str(c) for c in self.chunks)]
        if self.negatives is not None:
            options += ["--negatives-per-chunk", str(self.negatives)]
        return options

    def supply(self):
        """A name for the chunk supply, the same for candidates that share it."""
        chunks = "default" if self.chunks is None else "-".join(str(c) for c in self.chunks)
        negatives = "default" if self.negatives is None else str(self.negatives)
        return "chunks%s_neg%s" % (chunks, negatives)

    def describe(self):
        words = ["%s=%s" % kv for kv in self.settings.items()]
        if self.chunks is not None:
            words.append("%d chunk%s (%s)" % (len(self.chunks), "s" if len(self.chunks) > 1 else "",
                                              ",".join(str(c) for c in self.chunks)))
        if self.negatives is not None:
            words.append("%d negatives each" % self.negatives)
        return " ".join(words) if words else "the generator's defaults"


def _chunk_list(text, where):
    try:
        chunks = sorted({int(c) for c in text.split(",")})
    except ValueError:
        raise CandidateError("%s: chunks must be numbers 0 to 9 joined by ',': %r"
                             % (where, text)) from None
    if not chunks or chunks[0] < 0 or chunks[-1] > 9:
        raise CandidateError("%s: chunks must be numbers 0 to 9: %r" % (where, text))
    return chunks


def parse_candidate(line, where="candidate"):
    words = line.split()
    name = words[0]
    if not _NAME.match(name) or "=" in name:
        raise CandidateError("%s: %r is not a candidate name (letters, digits, . _ + -)"
                             % (where, name))
    settings, chunks, negatives = {}, None, None
    for word in words[1:]:
        key, sep, value = word.partition("=")
        if not sep or not value:
            raise CandidateError("%s: %r is not KEY=value" % (where, word))
        if key == "chunks":
            chunks = _chunk_list(value, where)
        elif key == "negatives":
            if not value.isdigit() or int(value) < 1:
                raise CandidateError("%s: negatives must be a positive count: %r"
                                     % (where, value))
            negatives = int(value)
        elif _SETTING_KEY.match(key):
            if key in settings:
                raise CandidateError("%s: %s is given twice" % (where, key))
            settings[key] = value
        else:
            raise CandidateError("%s: %r is neither a settings key nor one of %s"
                                 % (where, key, ", ".join(CHUNK_KEYS)))
    return Candidate(name, settings, chunks, negatives)


def read_candidates(lines, source="candidates"):
    """The candidates of a file's lines, in order. Raises CandidateError
    naming the line for anything the study could not run as written."""
    found, names = [], set()
    for number, line in enumerate(lines, 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        where = "%s:%d" % (source, number)
        candidate = parse_candidate(line, where)
        if candidate.name in names:
            raise CandidateError("%s: a candidate named %r is already listed"
                                 % (where, candidate.name))
        names.add(candidate.name)
        found.append(candidate)
    if not found:
        raise CandidateError("%s: no candidate listed" % source)
    return found


def rewrite_settings(text, overrides, old_root, new_root):
    """The settings file `text` of a device generated under `old_root`, for
    a device at `new_root` with `overrides` (key -> value) in place of its
    values. Every key of `overrides` must already be in the file: a
    misspelt key would otherwise leave the value it meant to change as it
    was, and the study would measure the wrong settings."""
    lines, seen = [], set()
    for line in text.splitlines():
        words = line.split()
        if len(words) >= 2:
            key, value = words[0], words[1]
            if key in seen:
                # The trainer takes the first definition of a key; keep the
                # file unambiguous rather than change only one of them.
                raise CandidateError("the settings file defines %s twice" % key)
            seen.add(key)
            if value.startswith(old_root):
                value = new_root + value[len(old_root):]
            value = overrides.get(key, value)
            line = "%s %s" % (key, value)
        lines.append(line)
    missing = sorted(set(overrides) - seen)
    if missing:
        raise CandidateError("not settings of the trainer: %s" % ", ".join(missing))
    return "".join(line + "\n" for line in lines)
