"""Tests of the study's candidates file and of how a candidate's settings
reach the device the trainer runs on."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

from candidates import CandidateError, read_candidates, rewrite_settings  # noqa: E402

OLD = "/tmp/study/devices/owner100/data/training/kelmo/"
NEW = "/tmp/study/w1/device/data/training/kelmo/"
SETTINGS = ("ROOT_DIR %s\nDB_NAME kelmo_event.db\nSTATUS_FILE_PATH %skelmo_status.txt\n"
            "NEG_PER_POS_TARGETS 1_3\nMAX_ITER 20000\nCKPT_DIR ckpt/\n" % (OLD, OLD))


def settings_of(text):
    return dict(line.split()[:2] for line in text.splitlines() if len(line.split()) >= 2)


class CandidatesFileTest(unittest.TestCase):
    def test_reads_settings_and_chunk_supply(self):
        found = read_candidates([
            "# a comment", "",
            "before  NEG_PER_POS_TARGETS=1_3 MAX_ITER=20000 chunks=7,0,4 negatives=2000",
            "   plain",
        ])
        self.assertEqual([c.name for c in found], ["before", "plain"])
        before, plain = found
        self.assertEqual(before.settings, {"NEG_PER_POS_TARGETS": "1_3", "MAX_ITER": "20000"})
        self.assertEqual(before.generator_options(),
                         ["--chunks", "0,4,7", "--negatives-per-chunk", "2000"])
        self.assertEqual(plain.settings, {})
        self.assertEqual(plain.generator_options(), [])

    def test_chunk_supply_names_tell_supplies_apart_but_not_orders(self):
        # Candidates that ship the same chunks share one generated phone;
        # any other supply must get its own.
        a, b, c, d, e = read_candidates([
            "a chunks=0,4,7 negatives=2000", "b chunks=7,4,0,4 negatives=2000",
            "c chunks=0,4,7 negatives=20000", "d chunks=0,4 negatives=2000", "e MAX_ITER=5"])
        self.assertEqual(a.supply(), b.supply())
        self.assertEqual(len({a.supply(), c.supply(), d.supply(), e.supply()}), 4)

    def test_rejects_what_could_not_be_run_as_written(self):
        bad = {
            "a chunks=0,10": "0 to 9",
            "a chunks=x": "0 to 9",
            "a negatives=0": "positive count",
            "a negatives=-5": "positive count",
            "a MAX_ITER": "KEY=value",
            "a MAX_ITER=": "KEY=value",
            "a max_iter=5": "neither a settings key",
            "a MAX_ITER=5 MAX_ITER=6": "given twice",
            "a/b MAX_ITER=5": "not a candidate name",
        }
        for line, reason in bad.items():
            with self.subTest(line=line):
                with self.assertRaisesRegex(CandidateError, "sweep.txt:2: .*" + reason):
                    read_candidates(["# header", line], "sweep.txt")

    def test_rejects_repeated_names_and_empty_files(self):
        with self.assertRaisesRegex(CandidateError, "sweep.txt:3: .*already listed"):
            read_candidates(["a MAX_ITER=5", "b MAX_ITER=6", "a MAX_ITER=7"], "sweep.txt")
        with self.assertRaisesRegex(CandidateError, "no candidate"):
            read_candidates(["# only a comment", ""], "sweep.txt")


class RewriteSettingsTest(unittest.TestCase):
    def test_moves_paths_to_the_new_device_and_applies_overrides(self):
        text = rewrite_settings(SETTINGS, {"NEG_PER_POS_TARGETS": "3_10"}, OLD, NEW)
        values = settings_of(text)
        self.assertEqual(values["ROOT_DIR"], NEW)
        self.assertEqual(values["STATUS_FILE_PATH"], NEW + "kelmo_status.txt")
        self.assertEqual(values["NEG_PER_POS_TARGETS"], "3_10")
        # What the candidate does not name stays as generated.
        self.assertEqual(values["MAX_ITER"], "20000")
        self.assertEqual(values["CKPT_DIR"], "ckpt/")
        self.assertNotIn(OLD, text)
        self.assertTrue(text.endswith("\n"))

    def test_a_misspelt_key_is_an_error_not_a_silent_default(self):
        with self.assertRaisesRegex(CandidateError, "NEG_PER_POS_TARGET\\b"):
            rewrite_settings(SETTINGS, {"NEG_PER_POS_TARGET": "3_10"}, OLD, NEW)

    def test_a_key_defined_twice_is_refused(self):
        # The trainer reads the first definition; changing one of two would
        # leave the study unsure which it measured.
        with self.assertRaisesRegex(CandidateError, "MAX_ITER twice"):
            rewrite_settings(SETTINGS + "MAX_ITER 5000\n", {}, OLD, NEW)

    def test_keeps_lines_that_are_not_pairs(self):
        text = rewrite_settings(SETTINGS + "\nLONELY\n", {}, OLD, NEW)
        self.assertIn("\nLONELY\n", text)


if __name__ == "__main__":
    unittest.main()
