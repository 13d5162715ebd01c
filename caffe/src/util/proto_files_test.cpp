/*
 * Tests the internal message-file helpers in a scratch directory, checking both the returned flag
 * and the exact error text. The write test makes writes fail by putting a directory where the
 * temporary belongs and by naming a missing parent directory. It then checks that a successful
 * write leaves no temporary behind.
 */
#include "util/proto_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "caffe/proto/caffe.pb.h"
#include "scratch_dir.hpp"

namespace caffe {
namespace internal {
namespace {

using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

// A write that cannot finish leaves the file it was to replace as it was,
// and says so: it must never pass for a success.
TEST(CaffeProtoFilesTest, AWriteThatFailsKeepsTheOldFileAndSaysWhy) {
  ScratchDir dir;
  WriteFile("state", "old");
  std::filesystem::create_directory("state.tmp");  // the temporary cannot be created
  std::string error;
  EXPECT_FALSE(WriteFileAtomically("state", "new", &error));
  // rfind at position 0 is a prefix test: only the part before the strerror text is compared.
  EXPECT_EQ(error.rfind("cannot create 'state.tmp': ", 0), 0u) << error;
  EXPECT_EQ(ReadFile("state"), "old");

  error.clear();
  EXPECT_FALSE(WriteFileAtomically("no/such/dir/state", "new", &error));
  EXPECT_EQ(error, "cannot create 'no/such/dir/state.tmp': No such file or directory");

  EXPECT_TRUE(WriteFileAtomically("fresh", "bytes", &error));
  EXPECT_EQ(ReadFile("fresh"), "bytes");
  EXPECT_FALSE(std::filesystem::exists("fresh.tmp"));
}

TEST(CaffeProtoFilesTest, ParseFailuresNameTheFileAndWhere) {
  ScratchDir dir;
  NetParameter net;
  std::string error;
  WriteFile("typo.prototxt", "name: \"n\"\nlayer { nme: \"x\" }\n");
  EXPECT_FALSE(ParseTextProtoFile("typo.prototxt", &net, &error));
  EXPECT_NE(error.find("cannot parse 'typo.prototxt' as a text caffe.NetParameter: line 2"),
            std::string::npos)
      << error;

  WriteFile("ok.prototxt", "name: \"n\"\n");
  EXPECT_TRUE(ParseTextProtoFile("ok.prototxt", &net, &error));
  EXPECT_EQ(net.name(), "n");

  std::filesystem::create_directory("folder");
  EXPECT_FALSE(ParseBinaryProtoFile("folder", &net, &error));
  // Opening a directory read-only succeeds, so this sentence comes from the directory check that
  // follows the fstat.
  EXPECT_EQ(error, "cannot read 'folder': it is a directory");
  EXPECT_FALSE(ParseBinaryProtoFile("missing", &net, &error));
  EXPECT_EQ(error, "cannot open 'missing': No such file or directory");
}

}  // namespace
}  // namespace internal
}  // namespace caffe
