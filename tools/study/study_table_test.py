"""Tests of the study's figures: reading the scorer's lines, judging an
owner, and a candidate's mean and worst owner."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))

from study_table import (RESULTS_HEADER, CandidateRow, OwnerResult, Score,  # noqa: E402
                         better_than_factory, format_row, format_spread, on_common_owners,
                         parse_results, parse_score_line, result_line, runs_of)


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


class RunsAndOtherPeopleTest(unittest.TestCase):
    def setUp(self):
        factory = Score(0.92, 0.9, 0.988, 108)
        self.results = [
            OwnerResult(100, factory, Score(0.95, 0.9, 0.995, 20), run=1, others=(0.94, 0.60)),
            OwnerResult(101, factory, Score(0.93, 0.9, 0.980, 108), run=1, others=(0.90, 0.40)),
            OwnerResult(100, factory, Score(0.96, 0.9, 0.996, 15), run=2, others=(0.94, 0.70)),
            OwnerResult(101, factory, Score(0.90, 0.9, 0.990, 30), run=2),
        ]

    def test_rows_count_fewer_false_pickups_and_average_other_people(self):
        runs = runs_of(self.results)
        self.assertEqual(sorted(runs), [1, 2])
        first, second = CandidateRow("c", runs[1]), CandidateRow("c", runs[2])
        # As many false pick-ups as the factory model is not fewer.
        self.assertEqual(first.fewer_false, 1)
        self.assertEqual(second.fewer_false, 2)
        self.assertAlmostEqual(first.others[0], 0.92)
        self.assertAlmostEqual(first.others[1], 0.50)
        # An owner scored without another person leaves the mean alone.
        self.assertAlmostEqual(second.others[1], 0.70)
        self.assertTrue(format_row(first).endswith("| 1 of 2 | 0.920 → 0.500 |\n"),
                        format_row(first))

    def test_spread_sets_the_runs_side_by_side(self):
        runs = runs_of(self.results)
        rows = [CandidateRow("c, run %d" % n, rs) for n, rs in runs.items()]
        text = format_spread([("c", rows), ("single", rows[:1])])
        # Mean pick-ups 0.940 and 0.930 (1.0 points apart), false
        # pick-ups 64 and 22 per hour.
        self.assertIn("| c | 0.940, 0.930 | 1.0 | 64, 22 | 42 |", text)
        self.assertNotIn("single", text)

    def test_spread_compares_runs_on_the_same_owners(self):
        # A sweep cut short: owner 101's second run failed, owner 102 has
        # only a first run.
        results = self.results[:3] + [
            OwnerResult(101, failure="x", run=2),
            OwnerResult(102, Score(0.8, 0.9, 0.9, 9), Score(0.5, 0.9, 0.9, 9))]
        common = on_common_owners(runs_of(results))
        self.assertEqual({n: [r.owner for r in rs] for n, rs in common.items()},
                         {1: [100], 2: [100]})

    def test_results_file_keeps_runs_and_other_people_and_reads_older_files(self):
        text = RESULTS_HEADER + "".join(result_line("c", r, 3.0) for r in self.results)
        read = parse_results(text.splitlines(True))["c"]
        self.assertEqual([(r.run, r.owner) for r in read],
                         [(r.run, r.owner) for r in self.results])
        self.assertEqual(read[0].others, (0.94, 0.60))
        self.assertIsNone(read[3].others)
        older = "c\t102\t0.9228\t0.9877\t111\t0.9512\t0.9861\t125\t12.5\t\n"
        (old,) = parse_results([older])["c"]
        self.assertEqual((old.run, old.owner, old.others), (1, 102, None))
        self.assertAlmostEqual(old.installed.false_per_hour, 125)


if __name__ == "__main__":
    unittest.main()
