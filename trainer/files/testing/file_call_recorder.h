// A recorder of the file-system calls that make a write durable, for
// tests. It is a shared library linked into the test program ahead of the
// C library, so that its open, write, fsync, rename, mkdir and unlink are
// the ones the trainer, Boost, Caffe's layer, LMDB and SQLite call. While
// a FileCallRecorder exists, every such call on a path under its root is
// recorded in order, and a chosen call can be made to fail with a chosen
// errno without reaching the file system. Calls on other paths go to the
// C library untouched and unrecorded.
//
// A step that leaves no visible trace when it is skipped (the flush of a
// file before the rename that publishes it, the flush of the directory
// after it) shows in the record; a failure that the disk can seldom be
// made to give (EIO from fsync, a rename refused) can be given on demand.
// Working inside the process, it needs no root and runs natively, under
// the sanitizers and under a user-mode emulator alike.
//
// Writes are write, pwrite and writev. Calls made on a descriptor (the
// writes, fsync, fdatasync, syncfs) are
// recorded under the path the descriptor was opened on, as /proc/self/fd
// shows it. Calls made with a path are recorded under that path made
// absolute, with "." parts and repeated "/" removed. Calls the C library
// makes to itself (fopen's open, remove's unlink) are not seen.
#ifndef KELMO_TRAINER_FILES_TESTING_FILE_CALL_RECORDER_H_
#define KELMO_TRAINER_FILES_TESTING_FILE_CALL_RECORDER_H_

#include <string>
#include <vector>

namespace kelmo {
namespace testing_support {

enum class FileOp { kOpen, kWrite, kFsync, kFdatasync, kSyncfs, kRename, kMkdir, kUnlink };

// "open", "write", ... as the C library names the call.
const char* file_op_name(FileOp op);

struct FileCall {
  FileOp op;
  std::string path;    // the file concerned (for a rename, the old name)
  std::string target;  // a rename's new name; empty for other calls
  int error = 0;       // the errno the call failed with, 0 when it succeeded
};

class FileCallRecorder {
 public:
  // Starts recording calls on `root` and every path below it. At most one
  // recorder exists at a time; error() says why recording did not start.
  explicit FileCallRecorder(const std::string& root);
  // Stops recording and failing calls.
  ~FileCallRecorder();
  FileCallRecorder(const FileCallRecorder&) = delete;
  FileCallRecorder& operator=(const FileCallRecorder&) = delete;

  // The `nth` call (counted from 1) of `op` on a recorded path that
  // contains `path_part` fails with `error`; with `and_later`, every later
  // such call fails too. Each failure set counts its calls on its own.
  void fail(FileOp op, unsigned nth, int error, const std::string& path_part = std::string(),
            bool and_later = false);

  std::vector<FileCall> calls() const;
  void clear();
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool active_ = false;
};

// The position of the first call of `op` on `path` (for a rename: from
// `path`) at or after `from`; -1 when there is none.
int find_call(const std::vector<FileCall>& calls, FileOp op, const std::string& path,
              size_t from = 0);

// The position of the first rename to `target` at or after `from`; -1
// when there is none.
int find_rename_to(const std::vector<FileCall>& calls, const std::string& target, size_t from = 0);

// What is missing for `path` to have been published durably: its last
// rename onto `path`, an fsync or fdatasync of the renamed file after its
// last write and before the rename (following earlier renames back), and an fsync of the directory
// of `path` after it. Empty when nothing is missing; otherwise a sentence followed by the calls
// made.
std::string missing_durable_steps(const std::vector<FileCall>& calls, const std::string& path);

// One line per call ("fsync '/a/b'", "rename '/a/.t' -> '/a/b': No space
// left on device", the reason worded by errno_message), for the messages
// of failed expectations.
std::string describe(const std::vector<FileCall>& calls);

// `path` made absolute, with "." parts, repeated "/" and a trailing "/"
// removed, as the recorder stores it.
std::string normal_path(const std::string& path);

}  // namespace testing_support
}  // namespace kelmo

#endif  // KELMO_TRAINER_FILES_TESTING_FILE_CALL_RECORDER_H_
