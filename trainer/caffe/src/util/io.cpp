/*
 * Provides the public message-file helpers on top of the internal parse and atomic-write
 * functions. The plain readers print the failure reason to standard error and return false. The
 * OrDie readers and both writers pass the reason to Die instead. Each writer formats the whole
 * message in memory before touching the disk, so a formatting failure leaves the target file as it
 * was.
 */
#include "caffe/util/io.hpp"

#include <google/protobuf/text_format.h>

#include <cstdio>

#include "fatal.hpp"
#include "util/proto_files.hpp"

namespace caffe {

using internal::Die;

namespace {

// Prints why a read failed; returns whether it succeeded.
[[nodiscard]] bool Reported(bool read, const std::string& error) {
  // The reason already names the file, so only the "caffe: " prefix is added.
  if (!read) std::fprintf(stderr, "caffe: %s\n", error.c_str());
  return read;
}

}  // namespace

bool ReadProtoFromTextFile(const char* filename, Message* proto) {
  std::string error;
  return Reported(internal::ParseTextProtoFile(filename, proto, &error), error);
}

void ReadProtoFromTextFileOrDie(const char* filename, Message* proto) {
  std::string error;
  if (!internal::ParseTextProtoFile(filename, proto, &error)) Die(error);
}

bool ReadProtoFromBinaryFile(const char* filename, Message* proto) {
  std::string error;
  return Reported(internal::ParseBinaryProtoFile(filename, proto, &error), error);
}

void ReadProtoFromBinaryFileOrDie(const char* filename, Message* proto) {
  std::string error;
  if (!internal::ParseBinaryProtoFile(filename, proto, &error)) Die(error);
}

void WriteProtoToTextFile(const Message& proto, const char* filename) {
  std::string text;
  // Formatting comes before the write, so the target file is never touched when formatting fails.
  if (!google::protobuf::TextFormat::PrintToString(proto, &text)) {
    Die("cannot format ", proto.GetTypeName(), " for '", filename, "'");
  }
  std::string error;
  // The write goes through the atomic writer, so the old file survives any failure here.
  if (!internal::WriteFileAtomically(filename, text, &error)) Die(error);
}

void WriteProtoToBinaryFile(const Message& proto, const char* filename) {
  std::string bytes;
  if (!proto.SerializeToString(&bytes)) {
    Die("cannot serialise ", proto.GetTypeName(), " for '", filename, "'");
  }
  std::string error;
  if (!internal::WriteFileAtomically(filename, bytes, &error)) Die(error);
}

}  // namespace caffe
