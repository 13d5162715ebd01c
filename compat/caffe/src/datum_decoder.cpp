/*
 * Decodes a serialized Datum into a row of floats plus its shape, label and encoded flag, in two
 * ways. DecodeDatumQuickly walks the protobuf wire bytes itself with Reader and CopyFloatRun, and
 * it accepts only one-byte tags of the known fields. DecodeDatumSlowly parses into a
 * caller-supplied Datum message. Both write at most capacity values but report the full count in
 * value_count, and raw data bytes win over float values when a Datum carries both.
 */
#include "datum_decoder.hpp"

#include <cstdint>
#include <cstring>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the wire's little-endian floats are copied as they are");

namespace caffe {
namespace internal {
namespace {

// Field tags: (field number << 3) | wire type.
constexpr uint8_t kChannels = 0x08;
constexpr uint8_t kHeight = 0x10;
constexpr uint8_t kWidth = 0x18;
constexpr uint8_t kData = 0x22;
constexpr uint8_t kLabel = 0x28;
constexpr uint8_t kFloat = 0x35;        // fixed32, one per value
constexpr uint8_t kPackedFloat = 0x32;  // length-delimited run
constexpr uint8_t kEncoded = 0x38;

class Reader {
 public:
  explicit Reader(std::string_view bytes)
      : p_(reinterpret_cast<const uint8_t*>(bytes.data())), end_(p_ + bytes.size()) {}

  bool done() const { return p_ == end_; }
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  const uint8_t* here() const { return p_; }
  void Skip(size_t n) { p_ += n; }

  // Reads at most ten bytes (shift 0 to 63). It fails if the input ends before a byte with a clear
  // high bit, or if ten bytes all have it set.
  bool Varint(uint64_t* value) {
    uint64_t result = 0;
    for (int shift = 0; shift < 70 && p_ < end_; shift += 7) {
      const uint8_t byte = *p_++;
      result |= static_cast<uint64_t>(byte & 0x7f) << shift;
      if ((byte & 0x80) == 0) {
        *value = result;
        return true;
      }
    }
    return false;
  }

  // Only valid when done() is false.
  uint8_t Peek() const { return *p_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Copies a run of unpacked floats (tag, 4 bytes, tag, 4 bytes, ...).
void CopyFloatRun(Reader* reader, float* values, int capacity, int* count) {
  // Eight at a time while the tags line up and the row has room.
  while (reader->left() >= 40 && *count + 8 <= capacity) {
    // The fast path needs 40 bytes, which is eight 5-byte entries of one tag byte and four float
    // bytes. It checks every eighth tag at offsets 0, 5, …, 35 with one OR so a single branch
    // decides the block.
    const uint8_t* p = reader->here();
    if (((p[0] ^ kFloat) | (p[5] ^ kFloat) | (p[10] ^ kFloat) | (p[15] ^ kFloat) |
         (p[20] ^ kFloat) | (p[25] ^ kFloat) | (p[30] ^ kFloat) | (p[35] ^ kFloat)) != 0) {
      break;
    }
    float* out = values + *count;
    for (int i = 0; i < 8; ++i) std::memcpy(out + i, p + 5 * i + 1, 4);
    *count += 8;
    reader->Skip(40);
  }
  // Past capacity the count still grows but nothing is written, so the caller sees the true number
  // of values.
  while (reader->left() >= 5 && reader->Peek() == kFloat) {
    if (*count < capacity) std::memcpy(values + *count, reader->here() + 1, 4);
    ++*count;
    reader->Skip(5);
  }
}

}  // namespace

bool DecodeDatumQuickly(std::string_view bytes, float* values, int capacity,
                        DatumContent* content) {
  *content = DatumContent();
  Reader reader(bytes);
  int float_count = 0;
  const uint8_t* data = nullptr;
  size_t data_size = 0;
  while (!reader.done()) {
    const uint8_t tag = reader.Peek();
    if (tag == kFloat) {
      CopyFloatRun(&reader, values, capacity, &float_count);
      // A kFloat byte left after the run means fewer than 5 bytes remain, so the last float is
      // truncated.
      if (!reader.done() && reader.Peek() == kFloat) return false;  // cut short
      continue;
    }
    reader.Skip(1);
    uint64_t value = 0;
    switch (tag) {
      case kChannels:
      case kHeight:
      case kWidth:
      case kLabel:
      case kEncoded: {
        if (!reader.Varint(&value)) return false;
        // Keeps the low 32 bits as a signed value, so a negative int32 sent as a ten-byte varint
        // of all ones comes back as -1.
        const int32_t number = static_cast<int32_t>(static_cast<uint32_t>(value));
        if (tag == kChannels) content->channels = number;
        if (tag == kHeight) content->height = number;
        if (tag == kWidth) content->width = number;
        if (tag == kLabel) content->label = number;
        // Any nonzero varint counts as true.
        if (tag == kEncoded) content->encoded = value != 0;
        break;
      }
      case kData:
      case kPackedFloat: {
        // The length must fit in the bytes left, which keeps the Skip below inside the buffer.
        if (!reader.Varint(&value) || value > reader.left()) return false;
        const size_t size = static_cast<size_t>(value);
        if (tag == kData) {
          // A later data field replaces an earlier one, and the bytes are only pointed to and read
          // after the loop.
          data = reader.here();
          data_size = size;
        } else {
          if (size % 4 != 0) return false;
          // Packed values are appended after any unpacked ones already counted.
          for (size_t i = 0; i < size; i += 4, ++float_count) {
            if (float_count < capacity) std::memcpy(values + float_count, reader.here() + i, 4);
          }
        }
        reader.Skip(size);
        break;
      }
      default:
        // Any other tag, including a multi-byte one or an unknown field, makes the fast decoder
        // give up.
        return false;
    }
  }
  if (data_size > 0) {
    // value_count is an int, so a larger data field cannot be reported.
    if (data_size > static_cast<size_t>(INT32_MAX)) return false;
    content->value_count = static_cast<int>(data_size);
    for (size_t i = 0; i < data_size && i < static_cast<size_t>(capacity); ++i) {
      // Each byte becomes a float in the range 0 to 255.
      values[i] = static_cast<float>(data[i]);
    }
  } else {
    content->value_count = float_count;
  }
  return true;
}

// Follows the same rules as DecodeDatumQuickly, with parsing left to the protobuf message in
// scratch.
bool DecodeDatumSlowly(std::string_view bytes, Datum* scratch, float* values, int capacity,
                       DatumContent* content) {
  *content = DatumContent();
  if (!scratch->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return false;
  content->channels = scratch->channels();
  content->height = scratch->height();
  content->width = scratch->width();
  content->label = scratch->label();
  content->encoded = scratch->encoded();
  const std::string& data = scratch->data();
  if (!data.empty()) {
    content->value_count = static_cast<int>(data.size());
    for (size_t i = 0; i < data.size() && i < static_cast<size_t>(capacity); ++i) {
      // Goes through uint8_t so bytes above 127 map to 128–255 and not to negative values.
      values[i] = static_cast<float>(static_cast<uint8_t>(data[i]));
    }
  } else {
    content->value_count = scratch->float_data_size();
    for (int i = 0; i < scratch->float_data_size() && i < capacity; ++i) {
      values[i] = scratch->float_data(i);
    }
  }
  return true;
}

}  // namespace internal
}  // namespace caffe
