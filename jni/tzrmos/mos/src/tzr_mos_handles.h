// Maps the 32-bit handles that Java holds to live instances: an instance
// address does not fit in a Java int.
#ifndef TZR_MOS_HANDLES_H_
#define TZR_MOS_HANDLES_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>

namespace tzr_mos {

// Handles are positive and count up, skipping those still in use when
// they wrap, so a stale handle does not name a newer instance until some
// 2^31 creates later. 0 names no instance.
class InstanceTable {
 public:
  // Hands out every positive int.
  InstanceTable() : InstanceTable(1, std::numeric_limits<int32_t>::max()) {}
  InstanceTable(const InstanceTable&) = delete;
  InstanceTable& operator=(const InstanceTable&) = delete;

  // Returns the new handle of `instance`, or 0 when `instance` is null or
  // it cannot be entered.
  int32_t add(void* instance) noexcept;

  // Removes the instance that `handle` names and returns it; null when
  // the handle names no live instance.
  void* take(int32_t handle) noexcept;

  std::size_t size() const { return instances_.size(); }

 protected:
  // Hands out first_handle to last_handle only; tests reach the wrap with
  // it (testing/bounded_instance_table.h).
  InstanceTable(int32_t first_handle, int32_t last_handle);

 private:
  int32_t next_free_handle();

  std::map<int32_t, void*> instances_;
  const int32_t last_;
  int32_t next_;
};

// Enters `instance`, just made by tzr_mos_createInstance, in `table` and
// returns the handle Java is to hold. An instance the table cannot take
// (every handle is live, or memory ran out) is destroyed at once, since
// no handle could ever name it for a destroy, and 0 is returned: the
// handle of no instance. A null instance gets 0 as well.
int32_t hand_out_handle(InstanceTable& table, void* instance);

}  // namespace tzr_mos

#endif  // TZR_MOS_HANDLES_H_
