// Reads a serialised Datum straight from the database's bytes into a batch
// row, without building a Datum message. The data layer decodes every
// record once per pass, so this is where training spends much of its time.
#ifndef CAFFE_SRC_DATUM_DECODER_HPP_
#define CAFFE_SRC_DATUM_DECODER_HPP_

#include <string_view>

#include "caffe/proto/caffe.pb.h"

namespace caffe {
namespace internal {

struct DatumContent {
  int channels = 0;
  int height = 0;
  int width = 0;
  int label = 0;
  bool encoded = false;
  // Number of values the record holds: the bytes of `data` when that is
  // not empty, else the entries of `float_data`.
  int value_count = 0;
};

// Decodes the common wire form of a Datum: fields 1 to 7 only. Writes the
// first `capacity` values to `values` (values may be null with capacity 0
// to only count) and fills `content`. Returns false for anything else,
// including malformed bytes; the caller then parses with DecodeDatumSlowly.
[[nodiscard]] bool DecodeDatumQuickly(std::string_view bytes, float* values, int capacity,
                                      DatumContent* content);

// Parses with protobuf into `scratch` (reused to keep its storage) and does
// what DecodeDatumQuickly does. Returns false when the bytes are not a Datum.
[[nodiscard]] bool DecodeDatumSlowly(std::string_view bytes, Datum* scratch, float* values,
                                     int capacity, DatumContent* content);

}  // namespace internal
}  // namespace caffe

#endif  // CAFFE_SRC_DATUM_DECODER_HPP_
