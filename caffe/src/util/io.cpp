/*
 * Public readers and writers of message files, built on internal helpers that return an error
 * sentence, empty on success. The plain readers print that sentence to standard error with a
 * "caffe:" prefix and return false. The OrDie readers and both writers pass any error to Die. The
 * writers format or serialise the message in memory first and hand the finished bytes to
 * WriteFileAtomically.
 */
#include "caffe/util/io.hpp"

#include <google/protobuf/text_format.h>

#include <cstdio>

#include "fatal.hpp"
#include "util/proto_files.hpp"

namespace caffe {

using internal::Die;

namespace {

// An empty sentence means success; anything else is printed once and turned into false.
bool ReportFailure(const std::string& error) {
  if (error.empty()) return true;
  std::fprintf(stderr, "caffe: %s\n", error.c_str());
  return false;
}

}  // namespace

bool ReadProtoFromTextFile(const char* filename, Message* proto) {
  return ReportFailure(internal::ParseTextProtoFile(filename, proto));
}

void ReadProtoFromTextFileOrDie(const char* filename, Message* proto) {
  const std::string error = internal::ParseTextProtoFile(filename, proto);
  if (!error.empty()) Die(error);
}

bool ReadProtoFromBinaryFile(const char* filename, Message* proto) {
  return ReportFailure(internal::ParseBinaryProtoFile(filename, proto));
}

void ReadProtoFromBinaryFileOrDie(const char* filename, Message* proto) {
  const std::string error = internal::ParseBinaryProtoFile(filename, proto);
  if (!error.empty()) Die(error);
}

void WriteProtoToTextFile(const Message& proto, const char* filename) {
  std::string text;
  if (!google::protobuf::TextFormat::PrintToString(proto, &text)) {
    Die("cannot format ", proto.GetTypeName(), " for '", filename, "'");
  }
  const std::string error = internal::WriteFileAtomically(filename, text);
  if (!error.empty()) Die(error);
}

void WriteProtoToBinaryFile(const Message& proto, const char* filename) {
  std::string bytes;
  if (!proto.SerializeToString(&bytes)) {
    Die("cannot serialise ", proto.GetTypeName(), " for '", filename, "'");
  }
  const std::string error = internal::WriteFileAtomically(filename, bytes);
  if (!error.empty()) Die(error);
}

}  // namespace caffe
