// The readings of one event row as value texts, kept in the row's own text.
#ifndef KELMO_TRAINER_SAMPLES_VALUE_LIST_H_
#define KELMO_TRAINER_SAMPLES_VALUE_LIST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmo {

// A list of 3Q value texts in axis-major order (x0 .. x(Q-1), y0 ..,
// z0 ..). The values are slices of the sensor_data text, which the list
// owns, so a row costs its text plus eight bytes per value.
class ValueList {
 public:
  // Splits `sensor_data` into readings at every "\n" (the piece after the
  // last one is dropped) and each reading at ",". A reading without a comma
  // leaves its three values empty, a reading with two parts leaves z empty,
  // and parts after the third are ignored. Returns whether some reading
  // held a comma.
  [[nodiscard]] bool parse(std::string sensor_data);

  size_t size() const { return slots_.size(); }
  std::string_view operator[](size_t index) const {
    const Slot& slot = slots_[index];
    return std::string_view(text_.data() + slot.begin, slot.length);
  }

 private:
  struct Slot {
    uint32_t begin = 0;
    uint32_t length = 0;
  };

  std::string text_;
  std::vector<Slot> slots_;
};

}  // namespace kelmo

#endif  // KELMO_TRAINER_SAMPLES_VALUE_LIST_H_
