// Unpacking a chunk archive so that its directory appears whole or not at
// all. The cycle takes an existing chunk directory as unpacked and never
// unpacks it again, so a directory cut short by a power cut or a full
// disk must never appear under the chunk's name.
#ifndef KELMO_TRAINER_CYCLE_CHUNK_UNPACK_H_
#define KELMO_TRAINER_CYCLE_CHUNK_UNPACK_H_

#include <functional>
#include <string>

namespace kelmo {

// Unpacks into a staging directory below `data_dir` (which ends in "/"),
// flushes every file and directory of `chunk_name` there to disk (with
// one syncfs of the file system; file by file on FUSE and on kernels
// whose syncfs does not report write-back errors), renames
// it to `data_dir` + `chunk_name` and flushes `data_dir`. `unpack_into`
// unpacks the archive into the directory it is given and says whether it
// succeeded; a failed or partial unpack is removed, and so are the staging
// directories that earlier runs left. Returns whether the chunk directory
// now stands; a reason is printed when it does not.
[[nodiscard]] bool unpack_chunk_whole(const std::string& data_dir, const std::string& chunk_name,
                                      const std::function<bool(const std::string&)>& unpack_into);

// Whether the chunk directory `chunk_dir` (ending in "/") was cut short
// by a power cut before it was unpacked whole (as a build without the
// staging directory could leave it): a negative window that the chunk's
// negative list names is there but empty. Such a directory is unpacked
// again; one that merely lacks listed windows is taken as it stands.
bool chunk_cut_short(const std::string& chunk_dir, const std::string& negative_list_path);

// Whether syncfs reports write-back errors on a kernel of release
// `kernel_release` (as uname gives it, "5.10.66-android12-9" say): Linux
// does from 5.8 on; before, syncfs succeeds whatever was lost.
bool syncfs_reports_errors(const std::string& kernel_release);

// Flushes every regular file and directory in the tree at `root` (and
// `root` itself) to disk, one at a time; false, with errno telling why,
// on the first failure.
[[nodiscard]] bool sync_tree(const std::string& root);

}  // namespace kelmo

#endif  // KELMO_TRAINER_CYCLE_CHUNK_UNPACK_H_
