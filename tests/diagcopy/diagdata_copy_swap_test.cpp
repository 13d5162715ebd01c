// diagdata_copy against an app that swaps its files for links while it runs.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "copier_harness.h"

namespace diagcopy_e2e {
namespace {

// An app with storage access may replace what the copier creates or opens
// by a link to a private directory at any moment. The swapped build of the
// program does so at the n-th step of a kind, for every n until the steps
// run out: nothing may land outside the tree, no private file may be
// copied, and the property must tell the outcome truly.
class SwappedStepsTest : public DiagdataCopyTest {
 protected:
  struct SwapRun {
    std::string swapped;  // what the app replaced, empty once the steps ran out
    CopierRun run;
  };

  // Lays out the sources, and an earlier copy when asked, then runs the
  // copier with the app striking at step `n` of `kind`.
  SwapRun run_swapped(const std::string& kind, int n, bool earlier_copy) {
    SetUp();
    lay_out_sources();
    if (earlier_copy) {
      put(kSdcard + "/zvdiagnosedata", "earlier data");
      put(kSdcardLog + "/a/f1", "earlier log");
    }
    SwapRun swap;
    swap.run = run_copier({}, RLIM_INFINITY, (kind + " " + std::to_string(n)).c_str());
    swap.swapped = read_file(kRoot / "swapped");
    return swap;
  }

  // Every step at which the app strikes ends the run as `outcome` tells;
  // the run after the last step is undisturbed. Returns the step count.
  template <typename Outcome>
  int strike_at_every_step(const std::string& kind, bool earlier_copy, Outcome outcome) {
    for (int n = 1; n < 100; ++n) {
      const SwapRun swap = run_swapped(kind, n, earlier_copy);
      SCOPED_TRACE(kind + " step " + std::to_string(n) + ": " + swap.swapped);
      if (!swap.swapped.empty() && outcome(swap.swapped) == "followed") {
        // A configured source that is a link is the device's own choice.
        EXPECT_EQ(swap.run.status, 0);
        EXPECT_EQ(property(), "ok");
        continue;
      }
      std::vector<std::string> outside;
      for (const auto& entry : snapshot(kOutside)) outside.push_back(entry.first);
      EXPECT_EQ(outside, std::vector<std::string>{"secret"});
      EXPECT_EQ(read_file(kOutside / "secret"), "private");
      for (const auto& [name, content] : snapshot(kSdcard)) EXPECT_NE(content, "private") << name;
      if (swap.swapped.empty()) {
        EXPECT_EQ(swap.run.status, 0);
        EXPECT_EQ(property(), "ok");
        EXPECT_EQ(snapshot(kSdcard), expected_copy());
        return n - 1;
      }
      const std::string expected = outcome(swap.swapped);
      EXPECT_EQ(property(), expected);
      if (expected == "ok") {
        EXPECT_EQ(swap.run.status, 0);
        // Only what was taken away is missing; what is there is whole.
        const Tree whole = expected_copy();
        for (const auto& [name, content] : snapshot(kSdcard)) {
          EXPECT_TRUE(whole.count(name) == 1 && whole.at(name) == content) << name;
        }
      } else {
        EXPECT_EQ(swap.run.status, 255);
        const std::string last = swap.run.log.empty() ? "" : swap.run.log.back().message;
        EXPECT_TRUE(last == "Copy diag log to sdcard failed" ||
                    last == "Copy diag data to sdcard failed")
            << last;
      }
    }
    ADD_FAILURE() << kind << ": the steps do not run out";
    return 0;
  }
};

// Every directory created and every entry opened on shared storage is a
// step of the copy that the swap takes away: each one fails the run.
std::string fails(const std::string&) {
  return "fail";
}

TEST_F(SwappedStepsTest, EachDirectoryCreatedSwappedForALinkFailsAndWritesNothingOutside) {
  // The shared-storage directory, its log directory and a, b and empty.
  EXPECT_EQ(strike_at_every_step("mkdir", false, fails), 5);
}

TEST_F(SwappedStepsTest, EachEntryOpenedSwappedForALinkFailsAndWritesNothingOutside) {
  // The five directories tested and opened again once made, three copies,
  // and the data stage's directory and copy.
  EXPECT_EQ(strike_at_every_step("open", false, fails), 15);
  // With an earlier copy to remove, the removal's steps too.
  if (root_leaves_room_for_removal()) {
    EXPECT_GT(strike_at_every_step("open", true, fails), 15);
  }
}

// A source entry swapped between listing and opening is not followed; a
// log directory or file that cannot be opened is left out, as an
// unreadable one is. The log base and the data file themselves are fixed
// system paths that a device may provide as links: those are followed.
TEST_F(SwappedStepsTest, SourcesSwappedForLinksAreNotFollowed) {
  const auto outcome = [](const std::string& swapped) {
    const bool configured =
        swapped == "source " + kLogBase + "\n" || swapped == "source " + kDataFile + "\n";
    return std::string(configured ? "followed" : "ok");
  };
  // The log base, a, b and empty, three log files and the data file.
  EXPECT_EQ(strike_at_every_step("source", false, outcome), 8);
}

}  // namespace
}  // namespace diagcopy_e2e
