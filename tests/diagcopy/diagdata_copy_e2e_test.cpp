// diagdata_copy's runs end to end: what it copies, logs and reports for
// sources and earlier copies of every shape, and for a device that fills.
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "copier_harness.h"

namespace diagcopy_e2e {
namespace {

TEST_F(DiagdataCopyTest, CopiesEachLogDirectoryOneLevelDeepAndTheDataFile) {
  // Directory modes can be compared exactly because run_copier clears the umask: the copy root and
  // log directory are expected at 0771 and each copied log directory at 0770.
  lay_out_sources();
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(property(), "ok");
  EXPECT_EQ(snapshot(kSdcard), expected_copy());
  EXPECT_EQ(mode(kSdcard), fs::perms(0771));
  EXPECT_EQ(mode(kSdcardLog), fs::perms(0771));
  EXPECT_EQ(mode(kSdcardLog + "/a"), fs::perms(0770));

  EXPECT_TRUE(run.logged('I', "copyDiagLogToSdcard: begin copy diag log to sdcard"));
  EXPECT_TRUE(run.logged(
      'W', "copyDiagLogToSdcard: dir_name = '" + kSdcard + "' does not exist, create it"));
  // The walk of the log base logs every entry it reads, including ".." and the plain file top.log,
  // which does not appear in the copy.
  EXPECT_TRUE(run.logged('I', "copyDiagLogToSdcard: d->d_name .."));
  EXPECT_TRUE(run.logged('I', "copyDiagLogToSdcard: d->d_name top.log"));
  EXPECT_TRUE(run.logged(
      'E', "copyDiagLogToSdcard: dir_name = '" + kSdcardLog + "/a' does not exist, create it"));
  EXPECT_TRUE(run.logged(
      'I', "copy_folder: begin copy folder from " + kLogBase + "/b to " + kSdcardLog + "/b"));
  EXPECT_TRUE(run.logged(
      'I', "copy_file: begin copy file from " + kLogBase + "/a/f1 to " + kSdcardLog + "/a/f1"));
  EXPECT_TRUE(run.logged('I', "copyDiagLogToSdcard: copy diag log to sdcard successfuly"));
  EXPECT_TRUE(run.logged('I', "copyDiagDataToSdcard: copy diag data to sdcard successfully"));
  // In a successful run every message starts with one of these five operation names and a colon.
  const std::regex kOperation(
      "^(copyDiagLogToSdcard|copyDiagDataToSdcard|copy_folder|"
      "copy_file|remove_dir): .*");
  for (const LogLine& line : run.log) EXPECT_TRUE(std::regex_match(line.message, kOperation));
}

TEST_F(DiagdataCopyTest, ArgumentsChangeNothing) {
  lay_out_sources();
  // The arguments name the outside directory and the log base; the run must copy as if none were
  // given and leave kOutside/secret alone.
  const CopierRun with_args = run_copier({"--help", "-rf", kOutside, kLogBase});
  const Tree copy = snapshot(kSdcard);
  // Removing the copy lets the second run start from the same state, so the two logs can match
  // line for line.
  fs::remove_all(kSdcard);
  const CopierRun without_args = run_copier();

  EXPECT_EQ(with_args.status, 0);
  EXPECT_EQ(copy, expected_copy());
  EXPECT_EQ(with_args.log, without_args.log);
  EXPECT_EQ(read_file(kOutside / "secret"), "private");
}

TEST_F(DiagdataCopyTest, EarlierCopyIsDeletedAndRebuilt) {
  if (!root_leaves_room_for_removal()) GTEST_SKIP() << "device root too long for this test";
  // The earlier copy has a file with no source, gone/x, and older contents for f1 and the data
  // file; afterwards the copy must equal a fresh one.
  lay_out_sources();
  put(kSdcard + "/zvdiagnosedata", "earlier data");
  put(kSdcardLog + "/a/f1", "earlier log");
  put(kSdcardLog + "/gone/x", "stale");
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(property(), "ok");
  EXPECT_EQ(snapshot(kSdcard), expected_copy());
  EXPECT_TRUE(run.logged('W', "copyDiagLogToSdcard: dir_name = '" + kSdcard +
                                  "' exists, delete it and make it again"));
  EXPECT_TRUE(run.logged('I', "remove_dir: begin delete file " + kSdcardLog + "/gone/x"));
  EXPECT_TRUE(run.logged('I', "remove_dir: begin delete dir " + kSdcard));
  EXPECT_TRUE(run.logged('I', "copyDiagLogToSdcard: begin mkdir '" + kSdcard + "'"));
}

TEST_F(DiagdataCopyTest, MissingDataFileFailsAfterTheLogCopy) {
  // The log copy completes before the data file is found missing, so the copy holds the full log
  // tree but no data file, and the overall failure is the last log line.
  lay_out_sources();
  fs::remove(kDataFile);
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(property(), "fail");
  EXPECT_EQ(snapshot(kSdcard), expected_log_copy());
  EXPECT_TRUE(run.logged(
      'E', "copyDiagDataToSdcard: open file " + kDataFile + " failed, No such file or directory"));
  ASSERT_FALSE(run.log.empty());
  EXPECT_EQ(run.log.back(), (LogLine{'E', "Copy diag data to sdcard failed"}));
}

TEST_F(DiagdataCopyTest, MissingLogBaseFailsBeforeTheDataCopy) {
  // Without a log base an empty log directory is still left behind, and the data stage never
  // starts: no line begins with "copyDiagDataToSdcard:".
  put(kDataFile, "data");
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(property(), "fail");
  EXPECT_TRUE(
      run.logged('W', "copyDiagLogToSdcard: opendir " + kLogBase + "  No such file or directory"));
  EXPECT_TRUE(run.logged('E', "Copy diag log to sdcard failed"));
  EXPECT_FALSE(run.logged_by("copyDiagDataToSdcard"));
  EXPECT_EQ(snapshot(kSdcard), (Tree{{"log", "<dir>"}}));
}

TEST_F(DiagdataCopyTest, MissingSharedStorageFailsAtTheFirstDirectory) {
  // Without storage/emulated/0 the copy root's parent is missing, so creating the copy root fails
  // with ENOENT.
  lay_out_sources();
  fs::remove(kRoot / "storage/emulated/0");
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(property(), "fail");
  EXPECT_TRUE(run.logged(
      'W', "copyDiagLogToSdcard: dir_name = '" + kSdcard + "' does not exist, create it"));
  EXPECT_TRUE(run.logged(
      'W', "copyDiagLogToSdcard: can not create '" + kSdcard + "' : No such file or directory"));
  EXPECT_TRUE(run.logged('E', "Copy diag log to sdcard failed"));
}

TEST_F(DiagdataCopyTest, LinkInEarlierCopyStaysAndFailsTheRebuild) {
  if (!root_leaves_room_for_removal()) GTEST_SKIP() << "device root too long for this test";
  // Removal deletes f1 but keeps both links, so log and log/a remain and recreating the copy root
  // fails with EEXIST; the link targets outside are untouched.
  lay_out_sources();
  put(kSdcardLog + "/a/f1", "earlier log");
  fs::create_symlink(kOutside / "secret", kSdcardLog + "/a/link");
  fs::create_directory_symlink(kOutside, kSdcardLog + "/dirlink");
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(property(), "fail");
  EXPECT_TRUE(run.logged('E', "remove_dir: unknow file type!"));
  EXPECT_EQ(snapshot(kSdcard), (Tree{{"log", "<dir>"},
                                     {"log/a", "<dir>"},
                                     {"log/a/link", "-> " + (kOutside / "secret").string()},
                                     {"log/dirlink", "-> " + kOutside.string()}}));
  EXPECT_EQ(snapshot(kOutside), (Tree{{"secret", "private"}}));
  EXPECT_TRUE(
      run.logged('E', "copyDiagLogToSdcard: can not create '" + kSdcard + "' : File exists"));
  EXPECT_TRUE(run.logged('E', "Copy diag log to sdcard failed"));
}

// The two configured sources are fixed system paths that a device may
// provide as links; below them, links are never followed.
TEST_F(DiagdataCopyTest, ConfiguredSourcesAreReachedThroughLinksButNothingBelowThem) {
  // The log base and data file become links to real_log_base and real_data. The file link and
  // directory link inside the log base must be absent from the copy, so expected_copy matches
  // exactly.
  lay_out_sources();
  fs::create_symlink(kOutside / "secret", kLogBase + "/a/link");
  fs::create_directory_symlink(kOutside, kLogBase + "/dirlink");
  fs::rename(kLogBase, kRoot / "real_log_base");
  fs::create_directory_symlink(kRoot / "real_log_base", kLogBase);
  fs::rename(kDataFile, kRoot / "real_data");
  fs::create_symlink(kRoot / "real_data", kDataFile);
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(property(), "ok");
  EXPECT_EQ(snapshot(kSdcard), expected_copy());
  EXPECT_EQ(snapshot(kOutside), (Tree{{"secret", "private"}}));
}

TEST_F(DiagdataCopyTest, ALinkedDataFileThatIsNoRegularFileIsRefused) {
  // The data file is a link to a directory; it is refused only after the log copy has completed.
  lay_out_sources();
  fs::remove(kDataFile);
  fs::create_directory_symlink(kOutside, kDataFile);
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(property(), "fail");
  EXPECT_EQ(snapshot(kSdcard), expected_log_copy());
  EXPECT_TRUE(run.logged(
      'E', "copyDiagDataToSdcard: open file " + kDataFile + " failed, not a regular file"));
}

TEST_F(DiagdataCopyTest, PathsTooLongToCopyAreSkipped) {
  // Longest names whose source path fits in 255 characters but whose copy's
  // does not, and a name whose copy's path is exactly 255 characters.
  const std::string long_file(255 - kRootLength - std::string("/data/zvdiagnose/a/").size(), 'f');
  // With a root of 10 characters, long_file has 255 - 10 - 19 = 226 characters, so its source path
  // is 255 and its copy path 10 + 37 + 226 = 273. fitting has 255 - 47 = 208, making its copy path
  // exactly 255.
  const std::string long_dir(255 - kRootLength - std::string("/data/zvdiagnose/").size(), 'd');
  const std::string fitting(255 - (kSdcardLog + "/a/").size(), 'k');
  lay_out_sources();
  // The over-long file is skipped inside copy_folder and the over-long directory in the top-level
  // walk, each with its own log line, and the run still succeeds.
  put(kLogBase + "/a/" + long_file, "skipped");
  put(kLogBase + "/" + long_dir + "/x", "skipped");
  put(kLogBase + "/a/" + fitting, "copied");
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(property(), "ok");
  Tree expected = expected_copy();
  expected["log/a/" + fitting] = "copied";
  EXPECT_EQ(snapshot(kSdcard), expected);
  EXPECT_TRUE(run.logged(
      'E', "copy_folder: path '" + kSdcardLog + "/a/" + long_file + "' is too long, skip it"));
  EXPECT_TRUE(run.logged(
      'E', "copyDiagLogToSdcard: path '" + kSdcardLog + "/" + long_dir + "' is too long, skip it"));
}

TEST_F(DiagdataCopyTest, PathTooLongToRemoveIsLeftAndFailsTheRebuild) {
  if (!root_leaves_room_for_removal()) GTEST_SKIP() << "device root too long for this test";
  // dir is the root plus 36 characters; with a root of 10 it has 46, so too_long has 81 characters
  // and fitting 80, giving paths of 46 + 1 + 81 = 128 and 127.
  const std::string dir = kSdcardLog + "/a";
  const std::string too_long(127 - dir.size(), 'n');  // path of 128 characters
  const std::string fitting(126 - dir.size(), 'm');   // path of 127 characters
  lay_out_sources();
  put(dir + "/" + too_long, "left");
  put(dir + "/" + fitting, "removed");
  put(kSdcard + "/zvdiagnosedata", "removed");
  // The 127-character file and the earlier data file are removed; the 128-character file stays,
  // keeping log and log/a, so recreating the copy root fails with EEXIST.
  const CopierRun run = run_copier();

  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(property(), "fail");
  EXPECT_TRUE(
      run.logged('E', "remove_dir: path '" + dir + "/" + too_long + "' is too long, skip it"));
  EXPECT_TRUE(run.logged('I', "remove_dir: begin delete file " + dir + "/" + fitting));
  EXPECT_EQ(snapshot(kSdcard),
            (Tree{{"log", "<dir>"}, {"log/a", "<dir>"}, {"log/a/" + too_long, "left"}}));
  EXPECT_TRUE(
      run.logged('E', "copyDiagLogToSdcard: can not create '" + kSdcard + "' : File exists"));
}

// A log copy that cannot be written leaves the copies incomplete: the log
// stage fails there, and the data copy is not attempted.
TEST_F(DiagdataCopyTest, ALogCopyThatCannotBeWrittenFailsTheRun) {
  lay_out_sources();
  put(kDataFile, pattern(9000));
  // The 4000-byte limit lets f1 through but stops f2 at 5000 bytes; the 9000-byte data file is
  // never reached.
  const CopierRun run = run_copier({}, 4000);

  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(property(), "fail");
  EXPECT_TRUE(
      run.logged('E', "copy_file: write file " + kSdcardLog + "/a/f2 failed, File too large"));
  EXPECT_FALSE(run.logged('I', "copyDiagLogToSdcard: copy diag log to sdcard successfuly"));
  EXPECT_TRUE(run.logged('E', "Copy diag log to sdcard failed"));
  EXPECT_FALSE(run.logged_by("copyDiagDataToSdcard"));
}

TEST_F(DiagdataCopyTest, ADataCopyThatCannotBeWrittenFailsTheRun) {
  lay_out_sources();
  put(kDataFile, pattern(9000));
  // At 6000 bytes every log file fits, the largest being 5000, but the 9000-byte data file does
  // not.
  const CopierRun run = run_copier({}, 6000);

  EXPECT_EQ(run.status, 255);
  EXPECT_EQ(property(), "fail");
  // The snapshot is taken inside log, so it lacks the "log" entry itself: 7 - 1 = 6 entries means
  // the log copy is complete.
  EXPECT_EQ(snapshot(kSdcard / fs::path("log")).size(), expected_log_copy().size() - 1);
  EXPECT_TRUE(run.logged('I', "copyDiagLogToSdcard: copy diag log to sdcard successfuly"));
  EXPECT_TRUE(run.logged('E', "copyDiagDataToSdcard: write file " + kSdcard +
                                  "/zvdiagnosedata failed, File too large"));
  EXPECT_TRUE(run.logged('E', "Copy diag data to sdcard failed"));
}

// Files whose size limit is crossed only by the last, partial buffer: that
// buffer is written when the copy is flushed, not by any write of a chunk.
TEST_F(DiagdataCopyTest, ACopyCutShortAtItsLastPartialBufferFailsTheRun) {
  lay_out_sources();
  // 4500 is below f2's 5000 bytes, and the write that crosses it is the final flush described
  // above.
  const CopierRun log_run = run_copier({}, 4500);  // f2 has 5000 bytes
  EXPECT_EQ(log_run.status, 255);
  EXPECT_TRUE(
      log_run.logged('E', "copy_file: write file " + kSdcardLog + "/a/f2 failed, File too large"));
  EXPECT_TRUE(log_run.logged('E', "Copy diag log to sdcard failed"));

  put(kDataFile, pattern(7000));
  // This run reaches the data stage, so its log stage succeeds over the partial copy the first run
  // left; only the 7000-byte data file exceeds the 6000-byte limit.
  const CopierRun data_run = run_copier({}, 6000);
  EXPECT_EQ(data_run.status, 255);
  // property() reads the status left by this second run.
  EXPECT_EQ(property(), "fail");
  EXPECT_TRUE(data_run.logged('E', "copyDiagDataToSdcard: write file " + kSdcard +
                                       "/zvdiagnosedata failed, File too large"));
  EXPECT_TRUE(data_run.logged('E', "Copy diag data to sdcard failed"));
}

}  // namespace
}  // namespace diagcopy_e2e
