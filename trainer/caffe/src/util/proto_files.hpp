// Message files with the reason of a failure as text, so that every reader
// can say which file is wrong and how.
#ifndef CAFFE_SRC_UTIL_PROTO_FILES_HPP_
#define CAFFE_SRC_UTIL_PROTO_FILES_HPP_

#include <google/protobuf/message.h>

#include <string>

namespace caffe {
namespace internal {

// Each returns true on success; on failure it returns false and sets
// *error to a sentence that names the file and what is wrong with it.
[[nodiscard]] bool ParseTextProtoFile(const std::string& path, google::protobuf::Message* proto,
                                      std::string* error);
[[nodiscard]] bool ParseBinaryProtoFile(const std::string& path, google::protobuf::Message* proto,
                                        std::string* error);
// Replaces `path` whole by `bytes` through the program's atomic writer
// (files/atomic_file.h): written to its temporary file in the same
// directory, flushed, renamed over `path`, and the directory flushed, so
// a crash leaves the old file or the new one. On failure *error is
// "cannot write '<path>': <reason>" and `path` is as it was.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, const std::string& bytes,
                                       std::string* error);

}  // namespace internal
}  // namespace caffe

#endif  // CAFFE_SRC_UTIL_PROTO_FILES_HPP_
