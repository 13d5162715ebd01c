// The one place in the program where errno becomes text: the trainer's
// errors and printed lines and the Caffe layer's messages all take it
// from here, so one failure reads the same wherever it is reported.
#ifndef KELMO_TRAINER_FILES_ERRNO_MESSAGE_H_
#define KELMO_TRAINER_FILES_ERRNO_MESSAGE_H_

#include <cerrno>
#include <string>

namespace kelmo {

// "<what> '<path>': <reason>", the reason being the text errno `error`
// stands for, e.g. "cannot open '/a/b': No such file or directory".
std::string errno_message(const std::string& what, const std::string& path, int error = errno);

}  // namespace kelmo

#endif  // KELMO_TRAINER_FILES_ERRNO_MESSAGE_H_
