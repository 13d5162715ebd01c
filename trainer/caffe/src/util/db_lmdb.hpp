// The LMDB backend of caffe::db.
#ifndef CAFFE_SRC_UTIL_DB_LMDB_HPP_
#define CAFFE_SRC_UTIL_DB_LMDB_HPP_

#include <lmdb.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "caffe/util/db.hpp"

namespace caffe {
namespace db {

class LMDBCursor : public Cursor {
 public:
  // Takes ownership of the read-only transaction and its cursor.
  LMDBCursor(MDB_txn* txn, MDB_cursor* cursor, std::string source);
  ~LMDBCursor() override;

  void SeekToFirst() override { Seek(MDB_FIRST); }
  void Next() override { Seek(MDB_NEXT); }
  string key() override { return string(key_view()); }
  string value() override { return string(value_view()); }
  bool valid() override { return valid_; }

  // The current record in place, valid until the cursor moves or is deleted.
  std::string_view key_view() const;
  std::string_view value_view() const;
  const std::string& source() const { return source_; }

 private:
  void Seek(MDB_cursor_op op);

  MDB_txn* txn_;
  MDB_cursor* cursor_;
  std::string source_;
  MDB_val key_;
  MDB_val value_;
  bool valid_;
};

class LMDBTransaction : public Transaction {
 public:
  LMDBTransaction(MDB_env* env, std::string source) : env_(env), source_(std::move(source)) {}

  void Put(const string& key, const string& value) override;
  // A map that fills up is doubled and the commit tried again.
  void Commit() override;

 private:
  // MDB_MAP_FULL when the map is too small, else MDB_SUCCESS; other
  // failures end the process.
  [[nodiscard]] int TryCommit();
  void DoubleMapSize();

  MDB_env* env_;
  std::string source_;
  std::vector<std::string> keys_;
  std::vector<std::string> values_;
};

class LMDB : public DB {
 public:
  LMDB() : env_(nullptr) {}
  ~LMDB() override { Close(); }

  void Open(const string& source, Mode mode) override;
  void Close() override;
  LMDBCursor* NewCursor() override { return OpenCursor().release(); }
  LMDBTransaction* NewTransaction() override;

  std::unique_ptr<LMDBCursor> OpenCursor();

 private:
  void RequireOpen(const char* operation) const;

  MDB_env* env_;
  std::string source_;
  // A NEW database is flushed once, when it is closed, not at each commit.
  bool flush_on_close_ = false;
};

}  // namespace db
}  // namespace caffe

#endif  // CAFFE_SRC_UTIL_DB_LMDB_HPP_
