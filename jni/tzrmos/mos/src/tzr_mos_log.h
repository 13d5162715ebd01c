// Log lines of the library, written through the engine's two-call logger.
#ifndef TZR_MOS_LOG_H_
#define TZR_MOS_LOG_H_

#include <cstddef>

#include "tzr/tzr_engine.h"

namespace tzr_mos {

constexpr int kLogLevel = 5;
constexpr int kLogModule = 1;
constexpr std::size_t kMaxLogSourceName = 20;

// Long source names keep only their tail, where the file name is.
inline const char* log_source_name(const char* source) {
  const std::size_t length = tzr_pl_strlen(source);
  return length > kMaxLogSourceName ? source + (length - kMaxLogSourceName) : source;
}

// Writes one line: the prefix names the module, `source` and the log
// point's fixed number `log_point` (in the place of a line number),
// followed by the printf-style message.
template <typename... Args>
void log_line(const char* source, unsigned log_point, const char* format, Args... args) {
  tzr_pl_logPrefix(kLogLevel, "[%02d] %s.%5u: ", kLogModule, log_source_name(source), log_point);
  tzr_pl_logMsg(format, args...);
}

}  // namespace tzr_mos

#endif  // TZR_MOS_LOG_H_
