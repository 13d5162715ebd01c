// The copier's operations as tests and fuzz targets call them.
#ifndef DIAGCOPY_TESTING_PATH_FORMS_H_
#define DIAGCOPY_TESTING_PATH_FORMS_H_

#include "diag_copy.h"

namespace diagcopy::test_support {

// The path forms, which ship with the copier (diag_copy.h).
using diagcopy::copy_file;
using diagcopy::copy_folder;
using diagcopy::remove_dir;

// The data stage on a shared storage opened for this call alone; the
// program opens it once for both stages.
int copyDiagDataToSdcard();

}  // namespace diagcopy::test_support

#endif  // DIAGCOPY_TESTING_PATH_FORMS_H_
