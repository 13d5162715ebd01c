/*
 * Maps instance pointers to positive handles for Java. Handles are given in turn from next_ up to
 * last_, wrap to 1 and skip any still in use, so a handle is reused only after take.
 * hand_out_handle frees an instance the table cannot hold.
 */
#include "tzr_mos_handles.h"

#include <algorithm>
#include <new>

#include "tzr_mos.h"

namespace tzr_mos {

InstanceTable::InstanceTable(int32_t first_handle, int32_t last_handle)
    : last_(std::max<int32_t>(last_handle, 1)),
      next_(std::clamp<int32_t>(first_handle, 1, last_)) {}

int32_t InstanceTable::next_free_handle() {
  for (;;) {
    const int32_t handle = next_;
    next_ = handle == last_ ? 1 : handle + 1;
    if (instances_.count(handle) == 0) return handle;
  }
}

int32_t InstanceTable::add(void* instance) noexcept {
  // While fewer than last_ handles are in use, one of 1..last_ is free, so next_free_handle's loop
  // ends, and 0 is never a handle.
  if (instance == nullptr || instances_.size() >= static_cast<std::size_t>(last_)) return 0;
  const int32_t handle = next_free_handle();
  try {
    instances_.emplace(handle, instance);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return handle;
}

void* InstanceTable::take(int32_t handle) noexcept {
  auto it = instances_.find(handle);
  if (it == instances_.end()) return nullptr;
  void* instance = it->second;
  instances_.erase(it);
  return instance;
}

int32_t hand_out_handle(InstanceTable& table, void* instance) {
  const int32_t handle = table.add(instance);
  if (handle == 0 && instance != nullptr) tzr_mos_destroyInstance(instance);
  return handle;
}

}  // namespace tzr_mos
