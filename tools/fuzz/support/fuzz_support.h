// Helpers shared by the fuzz targets: a scratch directory of the process,
// input files written into it, and splitting one input into fields.
#ifndef KELMO_TOOLS_FUZZ_SUPPORT_FUZZ_SUPPORT_H_
#define KELMO_TOOLS_FUZZ_SUPPORT_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmo_fuzz {

// A directory of this process under $TMPDIR (or /tmp), created on first
// use and removed with its content when the process exits. Ends in "/".
const std::string& scratch_dir();

// Writes `bytes` to scratch_dir() + name, replacing the file, and returns
// the path. Aborts when it cannot: a target that cannot set up its input
// would otherwise report nothing.
std::string write_scratch_file(const std::string& name, std::string_view bytes);

// Sends standard output to /dev/null: the components print progress
// lines there, and libFuzzer reports on standard error.
void silence_stdout();

// Ends the run with a message on standard error; a property a target
// checks did not hold, which libFuzzer then reports as a crash.
[[noreturn]] void fail(const std::string& what);

inline std::string_view as_view(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

// Splits `input` at every occurrence of `separator` into at most
// `max_parts` parts (the last one keeps the rest). Lets one input carry
// several files or fields while single-file seeds stay readable.
std::vector<std::string_view> split_input(std::string_view input, std::string_view separator,
                                          size_t max_parts);

}  // namespace kelmo_fuzz

#endif  // KELMO_TOOLS_FUZZ_SUPPORT_FUZZ_SUPPORT_H_
