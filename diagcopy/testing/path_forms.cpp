/*
 * Runs the data stage on shared storage opened for that call and closed after it.
 */
#include "testing/path_forms.h"

namespace diagcopy::test_support {

int copyDiagDataToSdcard() {
  return diagcopy::copyDiagDataToSdcard(open_shared_storage());
}

}  // namespace diagcopy::test_support
