/*
 * Tests the LMDB backend of caffe::db through the generic DB, Cursor and Transaction interfaces.
 * The tests cover batched writes read back in key order, replacing a record, growing a full map,
 * reading a reference database, and the messages that end the process on failure. Each test runs
 * inside a ScratchDir, so relative paths such as "new_db" or "data/tiny_lmdb" resolve inside a
 * private copy of the test data.
 */
#include "caffe/util/db.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "scratch_dir.hpp"

namespace caffe {
namespace {

using ::testing::ExitedWithCode;
using testing::ScratchDir;

// Opens the database read-only and collects every record as a key and value pair. The loop never
// calls SeekToFirst, so it relies on a new cursor already resting on the first record.
std::vector<std::pair<std::string, std::string>> ReadAll(const std::string& source) {
  std::unique_ptr<db::DB> db(db::GetDB("lmdb"));
  db->Open(source, db::READ);
  std::unique_ptr<db::Cursor> cursor(db->NewCursor());
  std::vector<std::pair<std::string, std::string>> records;
  for (; cursor->valid(); cursor->Next()) records.emplace_back(cursor->key(), cursor->value());
  return records;
}

// The puts arrive out of key order, and the read-back must still come out sorted by key.
TEST(CaffeLmdbTest, WritesInBatchesAndReadsBackInKeyOrder) {
  ScratchDir dir;
  {
    // GetDB takes the enum form here and the string form "lmdb" elsewhere; both give the same
    // backend.
    std::unique_ptr<db::DB> db(db::GetDB(DataParameter_DB_LMDB));
    db->Open("new_db", db::NEW);
    std::unique_ptr<db::Transaction> txn(db->NewTransaction());
    txn->Put("2_b", "second");
    txn->Put("10_a", "first");
    txn->Commit();
    // The transaction is empty again after a commit and takes more puts.
    txn->Put("3_c", "third");
    txn->Commit();
    // The transaction is destroyed at the closing brace without a Commit, so this record must not
    // appear in ReadAll below.
    txn->Put("4_lost", "never committed");
  }
  // Keys compare byte by byte, so "10_a" sorts before "2_b" because '1' < '2'.
  EXPECT_EQ(ReadAll("new_db"), (std::vector<std::pair<std::string, std::string>>{
                                   {"10_a", "first"}, {"2_b", "second"}, {"3_c", "third"}}));

  std::unique_ptr<db::DB> db(db::GetDB("lmdb"));
  db->Open("new_db", db::WRITE);
  std::unique_ptr<db::Transaction> txn(db->NewTransaction());
  txn->Put("2_b", "replaced");
  txn->Commit();
  // The transaction and the environment are released before ReadAll opens the same directory
  // again.
  txn.reset();
  db.reset();
  // Index 1 is the "2_b" record in byte order, so a Put on an existing key under WRITE must have
  // replaced its value.
  EXPECT_EQ(ReadAll("new_db")[1].second, "replaced");
}

TEST(CaffeLmdbTest, GrowsAFullMapAndKeepsEveryRecord) {
  ScratchDir dir;
  // Several times LMDB's initial 1 MiB map, in one commit and in many.
  const std::string value(4000, 'v');
  std::unique_ptr<db::DB> db(db::GetDB("lmdb"));
  db->Open("big", db::NEW);
  std::unique_ptr<db::Transaction> txn(db->NewTransaction());
  // 1500 values of 4000 bytes make 6,000,000 bytes in one commit.
  for (int i = 0; i < 1500; ++i) txn->Put("one_" + std::to_string(i), value);
  txn->Commit();
  for (int i = 0; i < 1500; ++i) {
    txn->Put("many_" + std::to_string(i), value);
    // This commits at i = 99, 199, …, 1499, which is 15 commits of 100 records each, so no put is
    // left pending after the loop.
    if (i % 100 == 99) txn->Commit();
  }
  txn.reset();
  db.reset();
  const auto records = ReadAll("big");
  ASSERT_EQ(records.size(), 3000u);
  for (const auto& record : records) ASSERT_EQ(record.second, value);
}

TEST(CaffeLmdbTest, ReadsTheReferenceDatabase) {
  ScratchDir dir;
  // The keys are zero-padded, so byte order matches numeric order from the first key to the last.
  const auto records = ReadAll("data/tiny_lmdb");
  ASSERT_EQ(records.size(), 5000u);
  EXPECT_EQ(records.front().first, "00000000_rec");
  EXPECT_EQ(records.back().first, "00004999_rec");
}

// Each EXPECT_EXIT runs its block in a child process, which must exit with status 1 and a message
// that names the database.
TEST(CaffeLmdbDeathTest, FailuresNameTheDatabase) {
  ScratchDir dir;
  EXPECT_EXIT(
      {
        std::unique_ptr<db::DB> db(db::GetDB("lmdb"));
        db->Open("no_such_db", db::READ);
      },
      ExitedWithCode(1), "cannot open LMDB 'no_such_db': No such file or directory");
  EXPECT_EXIT(
      {
        std::unique_ptr<db::DB> db(db::GetDB("lmdb"));
        db->Open("data/tiny_lmdb", db::NEW);
      },
      ExitedWithCode(1), "cannot create LMDB directory 'data/tiny_lmdb': File exists");
  std::filesystem::create_directory("not_a_db");
  // 8192 bytes of 'x' where the data file belongs, so the open reaches LMDB and fails inside it.
  testing::WriteFile("not_a_db/data.mdb", std::string(8192, 'x'));
  EXPECT_EXIT(
      {
        std::unique_ptr<db::DB> db(db::GetDB("lmdb"));
        db->Open("not_a_db", db::READ);
      },
      // LMDB's own condition, in LMDB's words.
      ExitedWithCode(1), "cannot open LMDB 'not_a_db': MDB_INVALID");
  EXPECT_EXIT(delete db::GetDB("leveldb"), ExitedWithCode(1), "backend 'leveldb' is not available");
}

}  // namespace
}  // namespace caffe
