// Key/value databases of serialised records. Only the "lmdb" backend exists.
#ifndef CAFFE_UTIL_DB_HPP_
#define CAFFE_UTIL_DB_HPP_

#include <string>

#include "caffe/common.hpp"
#include "caffe/proto/caffe.pb.h"

namespace caffe {
namespace db {

// READ opens an existing database read-only; WRITE opens an existing one
// for writing; NEW creates the directory, which must not exist yet. The
// commits to a NEW database reach the disk together when it is closed; in
// WRITE mode each commit does.
enum Mode { READ, WRITE, NEW };

// Walks the records in key order. It starts on the first record.
class Cursor {
 public:
  Cursor() {}
  virtual ~Cursor() {}
  virtual void SeekToFirst() = 0;
  virtual void Next() = 0;
  virtual string key() = 0;
  virtual string value() = 0;
  virtual bool valid() = 0;

  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
};

// Collects puts in memory; Commit writes them all in one database
// transaction and leaves the object empty for further puts. Puts not
// committed when the object is deleted are dropped.
class Transaction {
 public:
  Transaction() {}
  virtual ~Transaction() {}
  virtual void Put(const string& key, const string& value) = 0;
  virtual void Commit() = 0;

  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
};

// Cursors and transactions must be deleted before their database.
// Failures (a database that cannot be opened, created or written) end the
// process with a message naming the database.
class DB {
 public:
  DB() {}
  virtual ~DB() {}
  virtual void Open(const string& source, Mode mode) = 0;
  virtual void Close() = 0;
  // The caller owns the returned objects.
  virtual Cursor* NewCursor() = 0;
  virtual Transaction* NewTransaction() = 0;

  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;
};

// The caller owns the returned object. An unknown backend ends the process.
DB* GetDB(DataParameter::DB backend);
DB* GetDB(const string& backend);

}  // namespace db
}  // namespace caffe

#endif  // CAFFE_UTIL_DB_HPP_
