// Message files with the reason of a failure as text, so that every reader
// can say which file is wrong and how.
#ifndef CAFFE_SRC_UTIL_PROTO_FILES_HPP_
#define CAFFE_SRC_UTIL_PROTO_FILES_HPP_

#include <google/protobuf/message.h>

#include <string>

namespace caffe {
namespace internal {

// Each returns an empty string on success, else a sentence that names the
// file and what is wrong with it.
std::string ParseTextProtoFile(const std::string& path, google::protobuf::Message* proto);
std::string ParseBinaryProtoFile(const std::string& path, google::protobuf::Message* proto);
std::string WriteFileAtomically(const std::string& path, const std::string& bytes);

}  // namespace internal
}  // namespace caffe

#endif  // CAFFE_SRC_UTIL_PROTO_FILES_HPP_
