// The byte copy used for every model file and for the sensor hub's file.
#ifndef KELMO_TRAINER_BASE_FILE_COPY_H_
#define KELMO_TRAINER_BASE_FILE_COPY_H_

#include <string>

namespace kelmo {

// Copies `source` to `destination` byte for byte. The destination is
// replaced whole (see AtomicFileWriter): when the source cannot be read or
// the copy cannot be written, "Error" is printed and the destination keeps
// its old content. Returns whether the copy was made; false leaves errno
// telling why.
[[nodiscard]] bool copy_whole_file(const std::string& source, const std::string& destination);

// The same for a copy the run cannot go on without: a failed copy throws
// Error("cannot copy '<source>' to '<destination>': <reason>").
void copy_file_or_throw(const std::string& source, const std::string& destination);

}  // namespace kelmo

#endif  // KELMO_TRAINER_BASE_FILE_COPY_H_
