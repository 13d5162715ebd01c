// Whether a failure goes away by itself. Every run of the trainer either
// records its cycle, or ends for a reason that goes away by itself (a full
// disk, a busy database, an I/O error), or for a reason a person must fix,
// which the run reports by name. A failure is sorted here, once for errno
// and once for SQLite's result codes, so that no stage retries forever on
// a failure that will be met again on every later day.
#ifndef KELMO_TRAINER_BASE_FAILURE_KIND_H_
#define KELMO_TRAINER_BASE_FAILURE_KIND_H_

namespace kelmo {

enum class FailureKind {
  // May pass without anyone acting: the cycle is worth repeating.
  kTransient,
  // Met again on every repeat until a person acts.
  kLasting,
};

// Transient: ENOSPC, EDQUOT, EIO, EINTR, EAGAIN, ENOMEM. Everything else
// (a missing or odd path, a refusal, a read-only file system, ...) lasts.
FailureKind classify_errno(int error);

// Transient: SQLITE_BUSY, SQLITE_LOCKED, SQLITE_FULL, SQLITE_IOERR,
// SQLITE_NOMEM, with any of their extended codes. Everything else (a
// missing table, a corrupt file, a refusal, ...) lasts.
FailureKind classify_sqlite(int result);

}  // namespace kelmo

#endif  // KELMO_TRAINER_BASE_FAILURE_KIND_H_
