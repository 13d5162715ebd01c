#include "util/proto_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "caffe/proto/caffe.pb.h"
#include "scratch_dir.hpp"

namespace caffe {
namespace internal {
namespace {

using testing::ReadFile;
using testing::ScratchDir;
using testing::WriteFile;

// A write that cannot finish leaves the file it was to replace as it was,
// and says so: it must never pass for a success. Whatever the outcome, no
// temporary file stays.
TEST(CaffeProtoFilesTest, AWriteThatFailsKeepsTheOldFileAndSaysWhy) {
  ScratchDir dir;
  std::filesystem::create_directory("out");
  WriteFile("out/state", "old");
  std::filesystem::create_directory("out/blocked");
  WriteFile("out/blocked/inside", "");
  std::string error;
  // The new content cannot be renamed over a directory that holds files.
  EXPECT_FALSE(WriteFileAtomically("out/blocked", "new", &error));
  EXPECT_EQ(error.rfind("cannot write 'out/blocked': ", 0), 0u) << error;
  EXPECT_EQ(ReadFile("out/blocked/inside"), "");

  error.clear();
  EXPECT_FALSE(WriteFileAtomically("no/such/dir/state", "new", &error));
  EXPECT_EQ(error, "cannot write 'no/such/dir/state': No such file or directory");

  EXPECT_TRUE(WriteFileAtomically("out/state", "new", &error));
  EXPECT_EQ(ReadFile("out/state"), "new");
  EXPECT_TRUE(WriteFileAtomically("out/fresh", "bytes", &error));
  EXPECT_EQ(ReadFile("out/fresh"), "bytes");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("out")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"blocked", "fresh", "state"}));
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
  EXPECT_EQ(error, "cannot read 'folder': it is a directory");
  EXPECT_FALSE(ParseBinaryProtoFile("missing", &net, &error));
  EXPECT_EQ(error, "cannot open 'missing': No such file or directory");
}

}  // namespace
}  // namespace internal
}  // namespace caffe
