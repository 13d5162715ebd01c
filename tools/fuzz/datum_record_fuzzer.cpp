// A record value of the training LMDB as the data layer decodes it: the
// fast decoder of the common wire form and the protobuf parse it falls
// back to. Whatever the fast decoder accepts, protobuf must read the same
// way: same shape, label, count and values.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "caffe/proto/caffe.pb.h"
#include "datum_decoder.hpp"
#include "fuzz_support.h"

namespace {

using caffe::internal::DatumContent;

bool same_content(const DatumContent& a, const DatumContent& b) {
  return a.channels == b.channels && a.height == b.height && a.width == b.width &&
         a.label == b.label && a.encoded == b.encoded && a.value_count == b.value_count;
}

void decode_with_capacity(std::string_view bytes, int capacity) {
  std::vector<float> quick(static_cast<size_t>(capacity) + 1, -1.0f);
  std::vector<float> slow(static_cast<size_t>(capacity) + 1, -1.0f);
  DatumContent quick_content;
  DatumContent slow_content;
  caffe::Datum scratch;
  const bool quick_ok =
      caffe::internal::DecodeDatumQuickly(bytes, quick.data(), capacity, &quick_content);
  const bool slow_ok =
      caffe::internal::DecodeDatumSlowly(bytes, &scratch, slow.data(), capacity, &slow_content);
  if (!quick_ok) return;
  if (!slow_ok) kelmo_fuzz::fail("datum: the fast decoder took what protobuf refuses");
  if (!same_content(quick_content, slow_content)) {
    kelmo_fuzz::fail("datum: the decoders disagree on shape, label or count");
  }
  // The record's values, compared as bits (NaN payloads must survive too);
  // the rest of the row is the caller's business (a record of another size
  // is refused), but nothing may be written past the capacity.
  const size_t compared = static_cast<size_t>(std::clamp(quick_content.value_count, 0, capacity));
  if (std::memcmp(quick.data(), slow.data(), compared * sizeof(float)) != 0) {
    kelmo_fuzz::fail("datum: the decoders disagree on the values");
  }
  const float untouched = -1.0f;
  if (std::memcmp(&quick[static_cast<size_t>(capacity)], &untouched, sizeof(float)) != 0 ||
      std::memcmp(&slow[static_cast<size_t>(capacity)], &untouched, sizeof(float)) != 0) {
    kelmo_fuzz::fail("datum: a decoder wrote past its capacity");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes = kelmo_fuzz::as_view(data, size);
  decode_with_capacity(bytes, 0);
  decode_with_capacity(bytes, 120);
  decode_with_capacity(bytes, 7);
  return 0;
}
