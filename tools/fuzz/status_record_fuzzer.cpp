// The status record reader on arbitrary file content: it must survive
// anything, and whatever it makes of a file must come back unchanged
// through the writer's text and a second read.
#include <cstdint>
#include <string>

#include "base/status_record.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path =
      kelmo_fuzz::write_scratch_file("training_status", kelmo_fuzz::as_view(data, size));
  const kelmo::StatusRecord record = kelmo::read_status(path);

  kelmo_fuzz::write_scratch_file("training_status", kelmo::format_status(record));
  const kelmo::StatusRecord again = kelmo::read_status(path);
  if (!(again == record)) kelmo_fuzz::fail("status: the record changed through write and read");
  return 0;
}
