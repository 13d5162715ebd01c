// Reading and writing protocol-buffer messages as text descriptions and as
// binary files (.caffemodel, .solverstate).
#ifndef CAFFE_UTIL_IO_HPP_
#define CAFFE_UTIL_IO_HPP_

#include <google/protobuf/message.h>

#include <string>

#include "caffe/common.hpp"
#include "caffe/proto/caffe.pb.h"

namespace caffe {

using ::google::protobuf::Message;

// The plain readers print what is wrong to standard error and return
// false; the "OrDie" readers end the process with that message instead.
bool ReadProtoFromTextFile(const char* filename, Message* proto);

inline bool ReadProtoFromTextFile(const string& filename, Message* proto) {
  return ReadProtoFromTextFile(filename.c_str(), proto);
}

void ReadProtoFromTextFileOrDie(const char* filename, Message* proto);

inline void ReadProtoFromTextFileOrDie(const string& filename, Message* proto) {
  ReadProtoFromTextFileOrDie(filename.c_str(), proto);
}

bool ReadProtoFromBinaryFile(const char* filename, Message* proto);

inline bool ReadProtoFromBinaryFile(const string& filename, Message* proto) {
  return ReadProtoFromBinaryFile(filename.c_str(), proto);
}

void ReadProtoFromBinaryFileOrDie(const char* filename, Message* proto);

inline void ReadProtoFromBinaryFileOrDie(const string& filename, Message* proto) {
  ReadProtoFromBinaryFileOrDie(filename.c_str(), proto);
}

// The writers replace the file in one step: the content goes to a
// temporary file beside it, which is then renamed over the target, so the
// target is never seen half-written. A write that fails ends the process.
void WriteProtoToTextFile(const Message& proto, const char* filename);

inline void WriteProtoToTextFile(const Message& proto, const string& filename) {
  WriteProtoToTextFile(proto, filename.c_str());
}

void WriteProtoToBinaryFile(const Message& proto, const char* filename);

inline void WriteProtoToBinaryFile(const Message& proto, const string& filename) {
  WriteProtoToBinaryFile(proto, filename.c_str());
}

}  // namespace caffe

#endif  // CAFFE_UTIL_IO_HPP_
