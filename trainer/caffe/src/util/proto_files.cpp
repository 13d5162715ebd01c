/*
 * Holds the internal file helpers behind the message readers and writers. ReadFileBytes loads a
 * whole file into a string, rejecting directories and sizes above INT_MAX; the text or binary
 * parse then runs on that string. The text parse keeps only the first parser error, with a 1-based
 * line and column. Every failure goes through Fail, which stores a sentence naming the path in
 * *error and returns false.
 */
#include "util/proto_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "fatal.hpp"
#include "files/atomic_file.h"
#include "files/errno_message.h"
#include "files/unique_fd.h"

namespace caffe {
namespace internal {
namespace {

using kelmo::errno_message;

// Sets *error to `message`; returns false for the caller to return.
[[nodiscard]] bool Fail(std::string* error, std::string message) {
  *error = std::move(message);
  return false;
}

// Reads the whole file; false with *error set on failure.
[[nodiscard]] bool ReadFileBytes(const std::string& path, std::string* bytes, std::string* error) {
  // UniqueFd closes the descriptor on every return below. O_CLOEXEC keeps it from being inherited
  // across exec.
  const kelmo::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(error, errno_message("cannot open", path));
  struct stat info;
  if (fstat(fd.get(), &info) != 0) return Fail(error, errno_message("cannot read", path));
  // An O_RDONLY open succeeds on a directory, so fstat is used to catch it here with a clear
  // message.
  if (S_ISDIR(info.st_mode))
    return Fail(error, Concat("cannot read '", path, "': it is a directory"));
  // The size is checked before reserve, so an oversized file fails before any allocation.
  if (info.st_size > INT_MAX)
    return Fail(error, Concat("cannot read '", path, "': larger than 2 GiB"));
  bytes->clear();
  // The reserve is only a hint; the loop reads until end of file whatever the size turns out to
  // be.
  bytes->reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd.get(), buffer, sizeof(buffer));
    if (got < 0) {
      // A read interrupted by a signal is retried rather than reported as a failure.
      if (errno == EINTR) continue;
      return Fail(error, errno_message("cannot read", path));
    }
    if (got == 0) break;
    // The size is checked again here because the file can grow after fstat.
    if (bytes->size() + static_cast<size_t>(got) > static_cast<size_t>(INT_MAX)) {
      return Fail(error, Concat("cannot read '", path, "': larger than 2 GiB"));
    }
    bytes->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

// Keeps the first error of a text parse, with its position.
class FirstErrorCollector : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int line, google::protobuf::io::ColumnNumber column,
                const std::string& message) override {
    if (!error_.empty()) return;
    error_ = Concat("line ", line + 1, ", column ", column + 1, ": ", message);
  }
  void AddWarning(int, google::protobuf::io::ColumnNumber, const std::string&) override {}

  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

}  // namespace

bool ParseTextProtoFile(const std::string& path, google::protobuf::Message* proto,
                        std::string* error) {
  std::string text;
  if (!ReadFileBytes(path, &text, error)) return false;
  FirstErrorCollector errors;
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(&errors);
  if (!parser.ParseFromString(text, proto)) {
    // The parser can fail without recording an error, so "malformed text" serves as a fallback
    // reason.
    return Fail(error,
                Concat("cannot parse '", path, "' as a text ", proto->GetTypeName(), ": ",
                       errors.error().empty() ? std::string("malformed text") : errors.error()));
  }
  return true;
}

bool ParseBinaryProtoFile(const std::string& path, google::protobuf::Message* proto,
                          std::string* error) {
  std::string bytes;
  if (!ReadFileBytes(path, &bytes, error)) return false;
  // The binary parse gives no position, so one message covers both truncated and foreign files.
  if (!proto->ParseFromString(bytes)) {
    return Fail(error, Concat("cannot parse '", path, "' as a binary ", proto->GetTypeName(),
                              ": the file is truncated or is not such a file"));
  }
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error) {
  kelmo::AtomicFileWriter writer(path);
  // commit runs only if append succeeded. writer.error() supplies the reason appended to the
  // message.
  if (writer.append(bytes.data(), bytes.size()) && writer.commit()) return true;
  return Fail(error, errno_message("cannot write", path, writer.error()));
}

}  // namespace internal
}  // namespace caffe
