/*
 * Reads whole files for text and binary message parsing, and replaces files by way of a temporary,
 * turning each failure into a sentence that names the file. ReadFileBytes feeds both parsers,
 * UniqueFd closes descriptors on every early return, and Fail stores the sentence and yields false
 * so that each check is one return. WriteFileAtomically writes path.tmp, syncs and closes it,
 * renames it over path and then syncs the directory.
 */
#include "util/proto_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <google/protobuf/io/tokenizer.h>
#include <google/protobuf/text_format.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <utility>

#include "errno_message.hpp"
#include "fatal.hpp"

namespace caffe {
namespace internal {
namespace {

// Closes its descriptor on destruction unless Close() has already run; a negative value means
// there is nothing to close.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  // Closes now, reporting the result (a delayed write error shows here).
  int Close() {
    const int result = close(fd_);
    // Marks the descriptor as gone so that the destructor does not close it a second time.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Sets *error to `message`; returns false for the caller to return.
bool Fail(std::string* error, std::string message) {
  *error = std::move(message);
  return false;
}

// Reads the whole file; false with *error set on failure.
bool ReadFileBytes(const std::string& path, std::string* bytes, std::string* error) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Fail(error, ErrnoMessage("cannot open", path));
  struct stat info;
  if (fstat(fd.get(), &info) != 0) return Fail(error, ErrnoMessage("cannot read", path));
  if (S_ISDIR(info.st_mode))
    return Fail(error, Concat("cannot read '", path, "': it is a directory"));
  // Checked up front so that an oversized file fails at once; the loop checks again because the
  // file can grow while it is read.
  if (info.st_size > INT_MAX)
    return Fail(error, Concat("cannot read '", path, "': larger than 2 GiB"));
  bytes->clear();
  bytes->reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd.get(), buffer, sizeof(buffer));
    if (got < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      return Fail(error, ErrnoMessage("cannot read", path));
    }
    if (got == 0) break;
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
    // If the parser fails without reporting an error, the sentence falls back to "malformed text".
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
  // ParseFromString gives no reason, so the sentence names the likely causes.
  if (!proto->ParseFromString(bytes)) {
    return Fail(error, Concat("cannot parse '", path, "' as a binary ", proto->GetTypeName(),
                              ": the file is truncated or is not such a file"));
  }
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes, std::string* error) {
  // The temporary sits in the target's own directory, so the rename never crosses file systems.
  const std::string temporary = path + ".tmp";
  UniqueFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return Fail(error, ErrnoMessage("cannot create", temporary));
  std::string failure;
  size_t written = 0;
  // write may put fewer bytes than asked; the loop resumes at `written` until every byte is out or
  // a failure is recorded.
  while (written < bytes.size() && failure.empty()) {
    const ssize_t put = write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      failure = ErrnoMessage("cannot write", temporary);
    } else {
      written += static_cast<size_t>(put);
    }
  }
  // The rename must not publish a file whose blocks are not yet on disk.
  if (failure.empty() && fsync(fd.get()) != 0) failure = ErrnoMessage("cannot write", temporary);
  // Close runs even after a failure, but its error is kept only if nothing failed before, so the
  // first cause is the one reported.
  if (fd.Close() != 0 && failure.empty()) failure = ErrnoMessage("cannot write", temporary);
  if (failure.empty() && std::rename(temporary.c_str(), path.c_str()) != 0) {
    failure = ErrnoMessage(Concat("cannot rename '", temporary, "' to"), path);
  }
  if (!failure.empty()) {
    // On any failure the temporary is removed, so path keeps its old contents.
    unlink(temporary.c_str());
    return Fail(error, failure);
  }
  // The rename itself reaches the disk only with its directory.
  const std::string::size_type slash = path.rfind('/');
  // For example, "a/b" gives "a", "/x" gives "/" and "x" gives ".".
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  UniqueFd dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // This failure is reported even though path already holds the new contents.
  if (dir.get() < 0 || fsync(dir.get()) != 0)
    return Fail(error, ErrnoMessage("cannot write", path));
  return true;
}

}  // namespace internal
}  // namespace caffe
