// An instance table with a short range of handles, so that tests reach
// its wrap-around without 2^31 creates.
#ifndef TZR_MOS_TESTING_BOUNDED_INSTANCE_TABLE_H_
#define TZR_MOS_TESTING_BOUNDED_INSTANCE_TABLE_H_

#include <cstdint>

#include "tzr_mos_handles.h"

namespace tzr_mos::test_support {

class BoundedInstanceTable : public InstanceTable {
 public:
  BoundedInstanceTable(int32_t first_handle, int32_t last_handle)
      : InstanceTable(first_handle, last_handle) {}
};

}  // namespace tzr_mos::test_support

#endif  // TZR_MOS_TESTING_BOUNDED_INSTANCE_TABLE_H_
