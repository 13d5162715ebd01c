#include "util/db_lmdb.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "fatal.hpp"
#include "files/errno_message.h"

namespace caffe {
namespace db {

using internal::Die;

namespace {

// LMDB gives a failed system call's errno, which errno_message words as
// everywhere else in the program; its own conditions (MDB_MAP_FULL,
// MDB_INVALID, ...) are negative codes that only mdb_strerror knows.
std::string LmdbMessage(const std::string& what, const std::string& source, int rc) {
  if (rc > 0) return kelmo::errno_message(what, source, rc);
  return what + " '" + source + "': " + mdb_strerror(rc);
}

// Aborts the write transaction unless it was committed.
class WriteTxn {
 public:
  WriteTxn(MDB_env* env, const std::string& source) : txn_(nullptr) {
    const int rc = mdb_txn_begin(env, nullptr, 0, &txn_);
    if (rc != MDB_SUCCESS) Die(LmdbMessage("cannot write LMDB", source, rc));
  }
  ~WriteTxn() {
    if (txn_ != nullptr) mdb_txn_abort(txn_);
  }
  WriteTxn(const WriteTxn&) = delete;
  WriteTxn& operator=(const WriteTxn&) = delete;

  MDB_txn* get() const { return txn_; }
  // The transaction is gone afterwards whatever the result.
  int Commit() {
    const int rc = mdb_txn_commit(txn_);
    txn_ = nullptr;
    return rc;
  }

 private:
  MDB_txn* txn_;
};

MDB_val AsVal(const std::string& bytes) {
  MDB_val val;
  val.mv_size = bytes.size();
  val.mv_data = const_cast<char*>(bytes.data());
  return val;
}

}  // namespace

LMDBCursor::LMDBCursor(MDB_txn* txn, MDB_cursor* cursor, std::string source)
    : txn_(txn), cursor_(cursor), source_(std::move(source)), key_(), value_(), valid_(false) {
  SeekToFirst();
}

LMDBCursor::~LMDBCursor() {
  mdb_cursor_close(cursor_);
  mdb_txn_abort(txn_);
}

std::string_view LMDBCursor::key_view() const {
  if (!valid_) return std::string_view();
  return std::string_view(static_cast<const char*>(key_.mv_data), key_.mv_size);
}

std::string_view LMDBCursor::value_view() const {
  if (!valid_) return std::string_view();
  return std::string_view(static_cast<const char*>(value_.mv_data), value_.mv_size);
}

void LMDBCursor::Seek(MDB_cursor_op op) {
  const int rc = mdb_cursor_get(cursor_, &key_, &value_, op);
  if (rc == MDB_NOTFOUND) {
    valid_ = false;
  } else if (rc == MDB_SUCCESS) {
    valid_ = true;
  } else {
    Die(LmdbMessage("cannot read LMDB", source_, rc));
  }
}

void LMDBTransaction::Put(const string& key, const string& value) {
  keys_.push_back(key);
  values_.push_back(value);
}

void LMDBTransaction::Commit() {
  while (TryCommit() == MDB_MAP_FULL) DoubleMapSize();
  keys_.clear();
  values_.clear();
}

int LMDBTransaction::TryCommit() {
  WriteTxn txn(env_, source_);
  MDB_dbi dbi;
  int rc = mdb_dbi_open(txn.get(), nullptr, 0, &dbi);
  if (rc != MDB_SUCCESS) Die(LmdbMessage("cannot write LMDB", source_, rc));
  for (size_t i = 0; i < keys_.size(); ++i) {
    MDB_val key = AsVal(keys_[i]);
    MDB_val value = AsVal(values_[i]);
    rc = mdb_put(txn.get(), dbi, &key, &value, 0);
    if (rc == MDB_MAP_FULL) return rc;
    if (rc != MDB_SUCCESS) {
      Die(LmdbMessage("cannot write key '" + keys_[i] + "' to LMDB", source_, rc));
    }
  }
  rc = txn.Commit();
  if (rc == MDB_MAP_FULL) return rc;
  if (rc != MDB_SUCCESS) Die(LmdbMessage("cannot commit to LMDB", source_, rc));
  return MDB_SUCCESS;
}

void LMDBTransaction::DoubleMapSize() {
  MDB_envinfo info;
  int rc = mdb_env_info(env_, &info);
  if (rc == MDB_SUCCESS) rc = mdb_env_set_mapsize(env_, info.me_mapsize * 2);
  if (rc != MDB_SUCCESS) Die(LmdbMessage("cannot grow the map of LMDB", source_, rc));
}

void LMDB::Open(const string& source, Mode mode) {
  Close();
  source_ = source;
  if (mode == NEW && mkdir(source.c_str(), 0744) != 0) {
    Die(kelmo::errno_message("cannot create LMDB directory", source));
  }
  int rc = mdb_env_create(&env_);
  if (rc != MDB_SUCCESS) Die(LmdbMessage("cannot open LMDB", source, rc));
  // A database being made is of no use until it is whole: its commits need
  // not reach the disk one by one, and one flush when it is closed makes
  // all of it durable.
  flush_on_close_ = mode == NEW;
  const unsigned int flags =
      mode == READ ? MDB_RDONLY | MDB_NOTLS : (flush_on_close_ ? MDB_NOSYNC : 0);
  rc = mdb_env_open(env_, source.c_str(), flags, 0664);
  if (rc == EACCES && mode == READ) {
    // A database on read-only storage cannot take its lock file; reading
    // without the lock is safe when nothing writes to it.
    rc = mdb_env_open(env_, source.c_str(), flags | MDB_NOLOCK, 0664);
  }
  if (rc != MDB_SUCCESS) {
    mdb_env_close(env_);
    env_ = nullptr;
    Die(LmdbMessage("cannot open LMDB", source, rc));
  }
}

void LMDB::Close() {
  if (env_ == nullptr) return;
  const int rc = flush_on_close_ ? mdb_env_sync(env_, 1) : MDB_SUCCESS;
  mdb_env_close(env_);
  env_ = nullptr;
  flush_on_close_ = false;
  if (rc != MDB_SUCCESS) Die(LmdbMessage("cannot flush LMDB", source_, rc));
}

void LMDB::RequireOpen(const char* operation) const {
  if (env_ == nullptr) Die("cannot ", operation, ": the LMDB is not open");
}

std::unique_ptr<LMDBCursor> LMDB::OpenCursor() {
  RequireOpen("read");
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn);
  if (rc != MDB_SUCCESS) Die(LmdbMessage("cannot read LMDB", source_, rc));
  MDB_dbi dbi;
  MDB_cursor* cursor = nullptr;
  rc = mdb_dbi_open(txn, nullptr, 0, &dbi);
  if (rc == MDB_SUCCESS) rc = mdb_cursor_open(txn, dbi, &cursor);
  if (rc != MDB_SUCCESS) {
    mdb_txn_abort(txn);
    Die(LmdbMessage("cannot read LMDB", source_, rc));
  }
  return std::make_unique<LMDBCursor>(txn, cursor, source_);
}

LMDBTransaction* LMDB::NewTransaction() {
  RequireOpen("write");
  return new LMDBTransaction(env_, source_);
}

}  // namespace db
}  // namespace caffe
