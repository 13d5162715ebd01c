// Replacing a file so that readers, and the next run after a crash, see
// either the old content or the new one, never a part of it.
#ifndef KELMO_TRAINER_ATOMIC_FILE_H_
#define KELMO_TRAINER_ATOMIC_FILE_H_

#include <string>

namespace kelmo {

// Writes the new content to a temporary file in the destination's
// directory; commit() flushes it to disk and renames it over the
// destination. Without a successful commit() the temporary file is removed
// and the destination stays untouched.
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

  bool is_open() const { return fd_ >= 0; }
  bool append(const char* data, size_t size);
  bool commit();
  // The errno of the first failure (0 while there is none), for messages.
  int error() const { return error_; }

 private:
  void fail();
  void discard();

  std::string destination_;
  std::string directory_;
  std::string temporary_;
  int fd_ = -1;
  bool failed_ = false;
  int error_ = 0;
};

// Whether `file_name` (without directory) is a writer's temporary file,
// which a crash can leave behind and which is nobody's content.
bool is_pending_file(const std::string& file_name);

// Replaces the file at `path` with `contents`; false, with errno telling
// why, when it could not.
bool replace_file_contents(const std::string& path, const std::string& contents);

}  // namespace kelmo

#endif  // KELMO_TRAINER_ATOMIC_FILE_H_
