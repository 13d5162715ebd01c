/*
 * Checks that the quick decoder and the protobuf decoder agree, first on every record of a small
 * LMDB and then on hand-built Datums. DecodeBoth runs both paths on the same bytes, compares them
 * only when the quick path accepts, and hands back the protobuf result. The other cases cover byte
 * data taking precedence over float_data, a count-only call and a row too short for the record.
 * They also show the quick path giving up on an unknown field or cut bytes.
 */
#include "datum_decoder.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "caffe/util/db.hpp"
#include "scratch_dir.hpp"

namespace caffe {
namespace internal {
namespace {

// Decodes with both paths and checks that they agree.
DatumContent DecodeBoth(const std::string& bytes, std::vector<float>* values) {
  // Both buffers take the caller's size, so the two paths get the same capacity.
  std::vector<float> quick(values->size()), slow(values->size());
  DatumContent quick_content, slow_content;
  Datum scratch;
  const bool quick_ok =
      DecodeDatumQuickly(bytes, quick.data(), static_cast<int>(quick.size()), &quick_content);
  EXPECT_TRUE(DecodeDatumSlowly(bytes, &scratch, slow.data(), static_cast<int>(slow.size()),
                                &slow_content));
  // The quick path may decline bytes that are still a valid Datum, so its output is compared only
  // when it accepted them.
  if (quick_ok) {
    EXPECT_EQ(quick, slow);
    EXPECT_EQ(quick_content.channels, slow_content.channels);
    EXPECT_EQ(quick_content.height, slow_content.height);
    EXPECT_EQ(quick_content.width, slow_content.width);
    EXPECT_EQ(quick_content.label, slow_content.label);
    EXPECT_EQ(quick_content.encoded, slow_content.encoded);
    EXPECT_EQ(quick_content.value_count, slow_content.value_count);
  }
  *values = slow;
  return slow_content;
}

TEST(CaffeDatumTest, RecordsRebuiltFromTheirValuesMatchTheStoredBytes) {
  testing::ScratchDir dir;
  std::unique_ptr<db::DB> db(db::GetDB("lmdb"));
  db->Open("data/tiny_lmdb", db::READ);
  std::unique_ptr<db::Cursor> cursor(db->NewCursor());
  int records = 0;
  // records counts the loop passes, and the label check below expects them to alternate 0, 1, 0, …
  // by position.
  for (; cursor->valid(); cursor->Next(), ++records) {
    const std::string stored = cursor->value();
    std::vector<float> values(120);
    const DatumContent content = DecodeBoth(stored, &values);
    ASSERT_EQ(content.value_count, 120);
    EXPECT_EQ(content.label, records % 2);
    // Rebuilding the record from the decoded values and re-serialising it must give the stored
    // bytes exactly. That holds only if every float came back bit for bit and the record carries
    // nothing else.
    Datum datum;
    datum.set_channels(1);
    datum.set_height(1);
    datum.set_width(120);
    for (const float value : values) datum.add_float_data(value);
    datum.set_label(content.label);
    ASSERT_EQ(datum.SerializeAsString(), stored) << "record " << cursor->key();
    ASSERT_EQ(stored.size(), 608u);
  }
  EXPECT_EQ(records, 5000);
}

TEST(CaffeDatumTest, QuickDecoderAgreesWithProtobufOnOtherForms) {
  Datum datum;
  datum.set_channels(2);
  datum.set_height(1);
  datum.set_width(3);
  datum.set_label(-7);
  for (int i = 0; i < 6; ++i) datum.add_float_data(0.5f * i - 1);
  std::vector<float> values(6);
  // Value i is 0.5 * i - 1, so i = 0 gives -1 and i = 5 gives 1.5.
  EXPECT_EQ(DecodeBoth(datum.SerializeAsString(), &values).label, -7);
  EXPECT_EQ(values, (std::vector<float>{-1, -0.5f, 0, 0.5f, 1, 1.5f}));

  // Byte data wins over float_data, as in Caffe's transformer.
  datum.set_data(std::string("\x01\xff\x10\x00\x02\x03", 6));
  // With both data and float_data present, the count comes from data's bytes. Each byte is read
  // unsigned, which is why 255 is expected and not -1.
  DatumContent content = DecodeBoth(datum.SerializeAsString(), &values);
  EXPECT_EQ(content.value_count, 6);
  EXPECT_EQ(values, (std::vector<float>{1, 255, 16, 0, 2, 3}));

  // A packed float run (as another writer may produce) and a count-only call.
  const std::string packed = std::string("\x08\x01\x10\x01\x18\x02\x32\x08", 8) +
                             std::string("\x00\x00\x80\x3f\x00\x00\x00\x40", 8);
  values.assign(2, 0);
  EXPECT_EQ(DecodeBoth(packed, &values).value_count, 2);
  EXPECT_EQ(values, (std::vector<float>{1, 2}));
  // A null row with capacity 0 makes the call only count the values.
  EXPECT_TRUE(DecodeDatumQuickly(packed, nullptr, 0, &content));
  EXPECT_EQ(content.value_count, 2);

  // More values than the row holds are counted, not written past it.
  values.assign(1, 0);
  // With capacity 1 and two values stored, one value is written and 2 is still reported, so a
  // caller must compare value_count with its row size.
  EXPECT_TRUE(DecodeDatumQuickly(packed, values.data(), 1, &content));
  EXPECT_EQ(content.value_count, 2);

  datum.set_encoded(true);
  EXPECT_TRUE(DecodeBoth(datum.SerializeAsString(), &values).encoded);
}

TEST(CaffeDatumTest, UnusualOrBrokenBytesLeaveTheQuickPath) {
  Datum datum;
  datum.set_channels(1);
  datum.add_float_data(3);
  std::string bytes = datum.SerializeAsString();
  DatumContent content;
  float value = 0;
  Datum scratch;
  // An unknown field: protobuf skips it.
  const std::string with_unknown = bytes + std::string("\x48\x05", 2);
  // The same content and value are reused across these calls; each call overwrites them.
  EXPECT_FALSE(DecodeDatumQuickly(with_unknown, &value, 1, &content));
  EXPECT_TRUE(DecodeDatumSlowly(with_unknown, &scratch, &value, 1, &content));
  // The protobuf path skips the unknown field and still yields the single float_data value.
  EXPECT_EQ(value, 3);
  // Cut inside the last float: neither path accepts it.
  const std::string cut = bytes.substr(0, bytes.size() - 2);
  EXPECT_FALSE(DecodeDatumQuickly(cut, &value, 1, &content));
  EXPECT_FALSE(DecodeDatumSlowly(cut, &scratch, &value, 1, &content));
  // A length running past the end.
  EXPECT_FALSE(DecodeDatumQuickly(std::string("\x22\x09\x01", 3), &value, 1, &content));
}

}  // namespace
}  // namespace internal
}  // namespace caffe
