// Path forms of the copier's operations, for tests and fuzz targets: the
// program itself always works under descriptors of open directories.
#ifndef DIAGCOPY_TESTING_PATH_FORMS_H_
#define DIAGCOPY_TESTING_PATH_FORMS_H_

#include "diag_copy.h"

namespace diagcopy::test_support {

// The entry `path` looked up whole from the working directory.
PathAt path_at(const char* path);

int copy_file(const char* src, const char* dst);
int remove_dir(const char* path);

// Opens the directory `dst` (never through a link) and copies into it as
// copy_folder does; -1 when `dst` cannot be opened.
int copy_folder(const char* src, const char* dst);

// The data stage on a shared storage opened for this call alone.
int copy_diag_data_to_sdcard();

}  // namespace diagcopy::test_support

#endif  // DIAGCOPY_TESTING_PATH_FORMS_H_
