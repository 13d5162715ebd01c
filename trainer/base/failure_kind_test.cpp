#include "base/failure_kind.h"

#include <sqlite3.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace kelmo {
namespace {

TEST(FailureKind, ErrnoThatMayPassIsTransient) {
  for (int error : {ENOSPC, EDQUOT, EIO, EINTR, EAGAIN, ENOMEM}) {
    EXPECT_EQ(classify_errno(error), FailureKind::kTransient) << error;
  }
}

// Paths that are missing or of the wrong kind, and refusals, are met again
// on every run until someone changes the device.
TEST(FailureKind, ErrnoOfPathsAndRefusalsLasts) {
  for (int error :
       {ENOENT, ENOTDIR, EISDIR, ENAMETOOLONG, ELOOP, EACCES, EPERM, EROFS, EINVAL, EEXIST, 0}) {
    EXPECT_EQ(classify_errno(error), FailureKind::kLasting) << error;
  }
}

TEST(FailureKind, SqliteBusyFullAndIoErrorsAreTransientWithExtendedCodes) {
  for (int result :
       {SQLITE_BUSY, SQLITE_LOCKED, SQLITE_FULL, SQLITE_IOERR, SQLITE_NOMEM, SQLITE_BUSY_SNAPSHOT,
        SQLITE_LOCKED_SHAREDCACHE, SQLITE_IOERR_WRITE, SQLITE_IOERR_FSYNC}) {
    EXPECT_EQ(classify_sqlite(result), FailureKind::kTransient) << result;
  }
}

// A corrupt file or one that is no database stays so; so does a missing
// table or a refusal.
TEST(FailureKind, SqliteCorruptMissingTableAndRefusalsLast) {
  for (int result : {SQLITE_CORRUPT, SQLITE_NOTADB, SQLITE_ERROR, SQLITE_MISMATCH,
                     SQLITE_CONSTRAINT, SQLITE_READONLY, SQLITE_READONLY_DBMOVED, SQLITE_AUTH,
                     SQLITE_PERM, SQLITE_CANTOPEN, SQLITE_CORRUPT_VTAB, SQLITE_FORMAT}) {
    EXPECT_EQ(classify_sqlite(result), FailureKind::kLasting) << result;
  }
}

}  // namespace
}  // namespace kelmo
