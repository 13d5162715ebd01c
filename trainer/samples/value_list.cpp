/*
 * Parses one event row. It counts the line feeds to size the slot table, then records up to three
 * comma-separated parts of each reading. Each part is stored as an offset and length into the
 * owned text, at index axis * readings + reading.
 */
#include "samples/value_list.h"

#include <algorithm>

namespace kelmo {

bool ValueList::parse(std::string sensor_data) {
  text_ = std::move(sensor_data);
  const size_t readings = static_cast<size_t>(std::count(text_.begin(), text_.end(), '\n'));
  slots_.assign(3 * readings, Slot{});

  bool has_comma = false;
  size_t line_begin = 0;
  for (size_t reading = 0; reading < readings; ++reading) {
    const size_t line_end = text_.find('\n', line_begin);
    const size_t first_comma = text_.find(',', line_begin);
    if (first_comma < line_end) {
      has_comma = true;
      // Up to three parts: [line_begin, c1), [c1+1, c2), [c2+1, c3 or end).
      size_t part_begin = line_begin;
      // The loop stops once a part has ended at the line feed. For "1,2\n", part_begin passes
      // line_end after y is stored, so z keeps its empty slot.
      for (size_t axis = 0; axis < 3 && part_begin <= line_end; ++axis) {
        size_t part_end = text_.find(',', part_begin);
        if (part_end > line_end) part_end = line_end;
        slots_[axis * readings + reading] =
            Slot{static_cast<uint32_t>(part_begin), static_cast<uint32_t>(part_end - part_begin)};
        part_begin = part_end + 1;
      }
    }
    line_begin = line_end + 1;
  }
  return has_comma;
}

}  // namespace kelmo
