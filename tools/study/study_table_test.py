"""Tests of the study's figures: reading the scorer's lines, judging an
owner, and a candidate's mean and worst owner."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

from study_table import (RESULTS_HEADER, CandidateRow, OwnerResult, Score,  # noqa: E402
                         better_than_factory, format_row, parse_results, parse_score_line,
                         result_line)


def line(pos, neg, per_hour, pos_count=2085):
    return "m.caffemodel\t/dev/owner\t%s\t0.9236\t%s\t%s\t%d\t432\t6000\n" % (
        pos, neg, per_hour, pos_count)


class ScoreLineTest(unittest.TestCase):
    def test_reads_the_shares_and_the_rate(self):
        score = parse_score_line(line("0.9228", "0.9877", "111"))
        self.assertAlmostEqual(score.pickups, 0.9228)
        self.assertAlmostEqual(score.rejected, 0.9877)
        self.assertAlmostEqual(score.false_per_hour, 111)

    def test_a_device_without_windows_is_not_a_score(self):
        # nan would compare false everywhere and quietly count as a loss
        # (or, negated, as a win); the study must report it instead.
        for text in (line("nan", "0.98", "10", 0), line("0.9", "nan", "nan"),
                     line("0.9", "0.98", "10", 0), "warning: something\n"):
            with self.subTest(text=text):
                with self.assertRaises(ValueError):
                    parse_score_line(text)


class AheadOfFactoryTest(unittest.TestCase):
    def test_boundaries_as_the_scorer_prints_them(self):
        factory = Score(0.9228, 0.9, 0.9877, 111)
        cases = [
            # (pick-ups, rejected, ahead): exactly 2 points more pick-ups
            # and exactly 0.2 points fewer rejections still count.
            (0.9428, 0.9857, True),
            (0.9427, 0.9900, False),
            (0.9600, 0.9856, False),
            (0.9600, 0.9877, True),
            (0.9600, 0.9990, True),
        ]
        for pickups, rejected, ahead in cases:
            with self.subTest(pickups=pickups, rejected=rejected):
                self.assertEqual(better_than_factory(factory, Score(pickups, 0.9, rejected, 0)),
                                 ahead)


class CandidateRowTest(unittest.TestCase):
    def setUp(self):
        factory = Score(0.92, 0.9, 0.988, 108)
        self.results = [
            OwnerResult(100, factory, Score(0.96, 0.9, 0.990, 90)),
            OwnerResult(101, Score(0.90, 0.9, 0.980, 180), Score(0.91, 0.9, 0.970, 270)),
            OwnerResult(102, failure="run 2 of pickup_trainer exited 255"),
        ]

    def test_mean_and_worst_owner_leave_failed_runs_out_and_count_them(self):
        row = CandidateRow("c", self.results)
        installed = row.figures["installed"]
        self.assertAlmostEqual(installed["pickups"][0], 0.935)
        self.assertAlmostEqual(installed["pickups"][1], 0.91)
        self.assertAlmostEqual(installed["rejected"][1], 0.970)
        # The worst owner for false pick-ups is the one with the most.
        self.assertAlmostEqual(installed["false_per_hour"][1], 270)
        self.assertAlmostEqual(row.figures["factory"]["false_per_hour"][1], 180)
        self.assertEqual(row.ahead, 1)
        self.assertEqual(len(row.failures), 1)
        text = format_row(row)
        self.assertIn("1 of 3 (1 failed)", text)
        self.assertIn("0.910 → 0.935", text)

    def test_a_candidate_that_failed_everywhere_says_so(self):
        row = CandidateRow("c", self.results[2:])
        self.assertEqual(row.ahead, 0)
        self.assertIn("failed on all 1 owners", format_row(row))


class ResultsFileTest(unittest.TestCase):
    def test_joined_and_cut_short_files_summarise_like_their_rows(self):
        # --summarise rebuilds the rows from the files written as results
        # came in, two sweeps' files joined or one cut short mid-line; the
        # figures and failures must survive the trip.
        results = [OwnerResult(100, Score(0.9228, 0.9, 0.9877, 111), Score(0.9512, 0.9, 0.9861, 125)),
                   OwnerResult(101, failure="run 2 of pickup_trainer exited 255; see x.log")]
        first, second = (RESULTS_HEADER + result_line("c", r, 12.5) for r in results)
        read = parse_results((first + second).splitlines(True) + ["c\t102\t0.9"])["c"]
        self.assertEqual(format_row(CandidateRow("c", read)), format_row(CandidateRow("c", results)))
        self.assertEqual(read[1].failure, results[1].failure)
        self.assertEqual(read[0].owner, 100)


if __name__ == "__main__":
    unittest.main()
