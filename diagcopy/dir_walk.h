// The loop both copy steps run over a source directory.
#ifndef DIAGCOPY_DIR_WALK_H_
#define DIAGCOPY_DIR_WALK_H_

#include <dirent.h>
#include <sys/types.h>

#include <functional>

namespace diagcopy {

// An entry handed to a visitor: its name under the open directory
// `dir_fd`, and its paths under the source and the destination directory.
struct WalkEntry {
  int dir_fd;
  const char* name;
  const char* src;
  const char* dst;
};

enum class WalkEnd {
  kDone,        // every entry was read
  kUnexamined,  // an entry could not be examined (logged)
  kStopped,     // the visitor returned non-zero
};

// Reads every entry of `dir`, logging each name as "<op>: d->d_name <name>",
// and examines each but "." and ".." without following a link. Entries of
// the file type `type` (S_IFDIR or S_IFREG) whose paths "src_dir/name" and
// "dst_dir/name" both fit kPathBufferSize go to `visit`; one whose path
// does not fit is logged and skipped, other types are skipped silently.
WalkEnd walk_entries(const char* op, DIR* dir, mode_t type, const char* src_dir,
                     const char* dst_dir, const std::function<int(const WalkEntry&)>& visit);

}  // namespace diagcopy

#endif  // DIAGCOPY_DIR_WALK_H_
