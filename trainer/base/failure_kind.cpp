#include "base/failure_kind.h"

#include <sqlite3.h>

#include <cerrno>

namespace kelmo {

FailureKind classify_errno(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
    case EIO:
    case EINTR:
    case EAGAIN:
    case ENOMEM:
      return FailureKind::kTransient;
    default:
      return FailureKind::kLasting;
  }
}

FailureKind classify_sqlite(int result) {
  // The primary code sits in the low byte of an extended one.
  switch (result & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
      return FailureKind::kTransient;
    default:
      return FailureKind::kLasting;
  }
}

}  // namespace kelmo
