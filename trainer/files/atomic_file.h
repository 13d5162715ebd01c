// Replacing a file so that readers, and the next run after a crash or a
// power cut, see either the old content or the new one, never a part of it.
// The program's one way to do so: the trainer's records and lists and the
// Caffe layer's snapshots and descriptions are all written through here,
// so one temporary name, which is_pending_file() knows, is all a crash
// can leave behind.
#ifndef KELMO_TRAINER_FILES_ATOMIC_FILE_H_
#define KELMO_TRAINER_FILES_ATOMIC_FILE_H_

#include <string>

#include "files/unique_fd.h"

namespace kelmo {

// Writes the new content to a temporary file in the destination's
// directory; commit() flushes it to disk, renames it over the destination
// and flushes the directory, so the new content is on disk before any
// name points at it. Without a successful commit() the temporary file is
// removed and the destination stays untouched.
//
// The replacement keeps what readers of the old file rely on: its mode,
// its owner (where this process may give files away) and its SELinux
// label. A destination that is a symbolic link is written through: the
// file it points at is replaced and the link stays.
//
// Where no file may be created in the directory (the destination is
// writable but its directory is not), the destination is rewritten in
// place and flushed; that is not atomic, but it is the only write the
// directory allows.
//
// Closing and removing the temporary file of a writer that goes without
// a commit keeps errno, so a caller's message still names the failure.
//
// The temporary file has one fixed name per directory without "_" in it,
// so a leftover of an interrupted run is never taken for a scored
// candidate, and the next replacement in that directory reuses it.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(const std::string& destination);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  bool is_open() const { return fd_.get() >= 0; }
  [[nodiscard]] bool append(const char* data, size_t size);
  [[nodiscard]] bool commit();
  // The errno of the first failure (0 while there is none), for messages.
  int error() const { return error_; }

 private:
  void open_temporary();
  void open_in_place();
  void fail();
  void discard();

  std::string destination_;
  std::string directory_;
  std::string temporary_;
  UniqueFd fd_;
  bool in_place_ = false;
  bool failed_ = false;
  int error_ = 0;
};

// Whether `file_name` (without directory) is a writer's temporary file,
// which a crash can leave behind and which is nobody's content.
bool is_pending_file(const std::string& file_name);

// Replaces the file at `path` with `contents`; false, with errno telling
// why, when it could not.
[[nodiscard]] bool replace_file_contents(const std::string& path, const std::string& contents);

// Adds `line` and a line feed to the end of the file at `path` (created
// if missing) by replacing the file whole, so a cut leaves either the old
// lines or all of them. False, with errno telling why, when it could not.
[[nodiscard]] bool append_line_durably(const std::string& path, const std::string& line);

// Flushes the file or directory at `path` to disk; false, with errno set,
// when it cannot be opened (as a directory, when `directory` is set) or
// flushed.
[[nodiscard]] bool sync_path(const std::string& path, bool directory);

// Flushes the entries of `directory` (creations, renames, removals) to
// disk; false, with errno telling why, when it could not.
[[nodiscard]] bool sync_directory(const std::string& directory);

// The directory part of `path` ("." when there is none).
std::string directory_of(const std::string& path);

}  // namespace kelmo

#endif  // KELMO_TRAINER_FILES_ATOMIC_FILE_H_
