#include "datum_decoder.hpp"

#include <cstdint>
#include <cstring>

#include "cpu_dispatch.hpp"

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

  uint8_t Peek() const { return *p_; }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Copies eight values of a run of unpacked floats (tag, 4 bytes, tag,
// 4 bytes, ...: 40 bytes at p) to out, or returns false when a tag is not
// a float tag. Three overlapping 16-byte loads and byte shuffles do what
// would otherwise be sixteen loads and stores of single values.
CAFFE_INLINE bool CopyEightFloats(const uint8_t* p, float* out) {
  using internal::vu16;
  const vu16 a = internal::Load16(p);       // bytes 0..15
  const vu16 b = internal::Load16(p + 16);  // bytes 16..31
  const vu16 c = internal::Load16(p + 24);  // bytes 24..39
  vu16 tags = Shuffle<0, 5, 10, 15, 20, 25, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0>(a, b);
  tags[7] = c[11];  // byte 35
  uint64_t tag_bytes;
  std::memcpy(&tag_bytes, &tags, sizeof(tag_bytes));
  if (tag_bytes != 0x3535353535353535ULL) return false;
  const vu16 lo = Shuffle<1, 2, 3, 4, 6, 7, 8, 9, 11, 12, 13, 14, 16, 17, 18, 19>(a, b);
  const vu16 hi = Shuffle<5, 6, 7, 8, 10, 11, 12, 13, 23, 24, 25, 26, 28, 29, 30, 31>(b, c);
  std::memcpy(out, &lo, sizeof(lo));
  std::memcpy(out + 4, &hi, sizeof(hi));
  return true;
}

// Copies a run of unpacked floats.
CAFFE_INLINE void CopyFloatRun(Reader* reader, float* values, int capacity, int* count) {
  const uint8_t* p = reader->here();
  const uint8_t* const end = p + reader->left();
  int n = *count;
  while (end - p >= 40 && n + 8 <= capacity && CopyEightFloats(p, values + n)) {
    n += 8;
    p += 40;
  }
  while (end - p >= 5 && *p == kFloat) {
    if (n < capacity) std::memcpy(values + n, p + 1, 4);
    ++n;
    p += 5;
  }
  reader->Skip(static_cast<size_t>(p - reader->here()));
  *count = n;
}

// What the fields read so far hold; the floats are already in `values`.
struct Fields {
  int float_count = 0;
  const uint8_t* data = nullptr;
  size_t data_size = 0;
};

// Reads the varint field `tag` (its tag already read) into `content`.
CAFFE_INLINE bool ReadNumberField(Reader* reader, uint8_t tag, DatumContent* content) {
  uint64_t value = 0;
  if (!reader->Varint(&value)) return false;
  const int32_t number = static_cast<int32_t>(static_cast<uint32_t>(value));
  if (tag == kChannels) content->channels = number;
  if (tag == kHeight) content->height = number;
  if (tag == kWidth) content->width = number;
  if (tag == kLabel) content->label = number;
  if (tag == kEncoded) content->encoded = value != 0;
  return true;
}

// Reads the length-delimited field `tag` (its tag already read): the data
// bytes, or a packed run of floats copied to `values`.
CAFFE_INLINE bool ReadBytesField(Reader* reader, uint8_t tag, float* values, int capacity,
                                 Fields* fields) {
  uint64_t value = 0;
  if (!reader->Varint(&value) || value > reader->left()) return false;
  const size_t size = static_cast<size_t>(value);
  if (tag == kData) {
    fields->data = reader->here();
    fields->data_size = size;
  } else {
    if (size % 4 != 0) return false;
    for (size_t i = 0; i < size; i += 4, ++fields->float_count) {
      if (fields->float_count < capacity) {
        std::memcpy(values + fields->float_count, reader->here() + i, 4);
      }
    }
  }
  reader->Skip(size);
  return true;
}

// Sets the value count; data bytes, which win over floats, become values.
CAFFE_INLINE bool FinishValues(const Fields& fields, float* values, int capacity,
                               DatumContent* content) {
  if (fields.data_size == 0) {
    content->value_count = fields.float_count;
    return true;
  }
  if (fields.data_size > static_cast<size_t>(INT32_MAX)) return false;
  content->value_count = static_cast<int>(fields.data_size);
  for (size_t i = 0; i < fields.data_size && i < static_cast<size_t>(capacity); ++i) {
    values[i] = static_cast<float>(fields.data[i]);
  }
  return true;
}

}  // namespace

CAFFE_KERNEL
bool DecodeDatumQuickly(std::string_view bytes, float* values, int capacity,
                        DatumContent* content) {
  *content = DatumContent();
  Reader reader(bytes);
  Fields fields;
  while (!reader.done()) {
    const uint8_t tag = reader.Peek();
    if (tag == kFloat) {
      CopyFloatRun(&reader, values, capacity, &fields.float_count);
      if (!reader.done() && reader.Peek() == kFloat) return false;  // cut short
      continue;
    }
    reader.Skip(1);
    switch (tag) {
      case kChannels:
      case kHeight:
      case kWidth:
      case kLabel:
      case kEncoded:
        if (!ReadNumberField(&reader, tag, content)) return false;
        break;
      case kData:
      case kPackedFloat:
        if (!ReadBytesField(&reader, tag, values, capacity, &fields)) return false;
        break;
      default:
        return false;
    }
  }
  return FinishValues(fields, values, capacity, content);
}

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
