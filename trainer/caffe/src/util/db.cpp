/*
 * Picks the database backend by enum or by name. Only LMDB exists, and any other choice ends the
 * process with a message naming LMDB. Callers own the returned object.
 */
#include "caffe/util/db.hpp"

#include "fatal.hpp"
#include "util/db_lmdb.hpp"

namespace caffe {
namespace db {

DB* GetDB(DataParameter::DB backend) {
  if (backend == DataParameter_DB_LMDB) return new LMDB();
  internal::Die("database backend ", DataParameter_DB_Name(backend), " is not available; use LMDB");
}

DB* GetDB(const string& backend) {
  if (backend == "lmdb") return new LMDB();
  internal::Die("database backend '", backend, "' is not available; use \"lmdb\"");
}

}  // namespace db
}  // namespace caffe
