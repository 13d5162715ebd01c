// Small file helpers. They return false (or nothing) on failure and leave
// errno telling why; the caller decides what the failure means.
#ifndef KELMO_TRAINER_BASE_FILE_UTIL_H_
#define KELMO_TRAINER_BASE_FILE_UTIL_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// The descriptor owner and write_all, which the callers of these helpers
// use beside them.
#include "files/unique_fd.h"

namespace kelmo {

// Removes the file at `path`; one that is not there counts as removed.
// False, with errno set, when it could not be removed.
[[nodiscard]] bool remove_if_present(const std::string& path);

// The same, printing the reason when the file stays: for files whose
// removal only saves space.
void remove_or_report(const std::string& path);

// Removes `path` and, when it is a directory, everything below it; a path
// that is not there counts as removed. False, with errno set, when
// something could not be removed (what could be is gone).
[[nodiscard]] bool remove_tree(const std::string& path);

// Creates the directory `path` (one level); a directory already there
// counts as created. False, with errno set, when it could not be created.
[[nodiscard]] bool make_directory(const std::string& path);

// The same three for steps that cannot go on without them: each throws
// Error ("cannot remove '<path>': <reason>", "cannot create directory
// ...") when it fails.
void remove_file_or_throw(const std::string& path);
void remove_tree_or_throw(const std::string& path);
void make_directory_or_throw(const std::string& path);

// Whether `path` exists. A path that cannot be examined counts as absent.
bool path_exists(const std::string& path);

// The paths of the entries of `directory` (directory + name), in the order
// the directory yields them. False, with errno set, when the directory
// cannot be opened; an error part way stops the listing with the entries
// read so far.
[[nodiscard]] bool list_directory(const std::string& directory, std::vector<std::string>& paths);

// The names of the regular files of `directory` (symbolic links
// followed), in directory order; none when it cannot be listed.
std::vector<std::string> regular_file_names_in(const std::string& directory);
// The same, telling a directory that cannot be opened: false, with errno
// set, and `names` left empty.
[[nodiscard]] bool regular_file_names_in(const std::string& directory,
                                         std::vector<std::string>& names);
// The same as paths: each name joined to `directory` (see below).
std::vector<std::string> regular_files_in(const std::string& directory);
// What a name is appended to, to join it to `directory` as a path is:
// `directory` with a "/" added unless it ends with one.
std::string joined_path_prefix(const std::string& directory);

// Calls `take` with the first two whitespace-separated words of every line
// of the file at `path` that has two; other lines are skipped. A file that
// cannot be read has no lines.
void for_each_key_value_line(
    const std::string& path,
    const std::function<void(const std::string& key, const std::string& value)>& take);

// The whole content of the file at `path`; false when it cannot be read.
[[nodiscard]] bool read_whole_file(const std::string& path, std::string& contents);

}  // namespace kelmo

#endif  // KELMO_TRAINER_BASE_FILE_UTIL_H_
