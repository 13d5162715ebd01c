/*
 * Parses the weights text into a NetParameter of two InnerProduct layers. parse_weights_text
 * checks the four header lines: the version, an axis line that is read but not checked, the layer
 * count and the layer sizes. It then reads fc1's weights, fc1's biases, out's weights and out's
 * bias in that order, one text line per blob row. read_weights_text adds the path to any
 * ModelFileError. is_weights_text looks only at the first line.
 */
#include "model/weights_text.h"

#include <fstream>
#include <locale>
#include <sstream>

namespace kelmo {
namespace {

// The network the weights text describes.
constexpr int kInputs = 120;
// These give the row shapes: fc1's weights are 84 rows of 120 values, its biases 84 rows of one.
constexpr int kHidden = 84;

// Reads `rows` lines of `columns` values each into `blob`, shaped
// (rows, columns), or (rows) when `columns` is 0.
void read_rows(std::istream& text, int rows, int columns, const std::string& what,
               caffe::BlobProto* blob) {
  blob->mutable_shape()->add_dim(rows);
  if (columns > 0) blob->mutable_shape()->add_dim(columns);
  const int per_row = columns > 0 ? columns : 1;
  for (int r = 0; r < rows; ++r) {
    std::string line;
    if (!std::getline(text, line)) {
      throw ModelFileError("the weights text ends inside " + what);
    }
    std::istringstream values(line);
    // The classic locale keeps '.' as the decimal point whatever the global locale is.
    values.imbue(std::locale::classic());
    int count = 0;
    float value = 0.0f;
    while (values >> value) {
      blob->add_data(value);
      ++count;
    }
    const std::string row = "row " + std::to_string(r + 1) + " of " + what;
    // Extraction stops at the end of the line or at text that is not a number; only the first sets
    // eof, so "0.5 x" is refused here.
    if (!values.eof()) throw ModelFileError(row + " holds text that is not a number");
    // An empty line reads 0 values and is refused here.
    if (count != per_row) {
      throw ModelFileError(row + " holds " + std::to_string(count) + " values instead of " +
                           std::to_string(per_row));
    }
  }
}

}  // namespace

caffe::NetParameter parse_weights_text(std::istream& text) {
  std::string line;
  std::getline(text, line);
  // rfind at position 0 is a prefix test; a missing first line leaves `line` empty and fails it.
  if (line.rfind("version=", 0) != 0) throw ModelFileError("no version line");
  std::getline(text, line);  // the axis order
  std::getline(text, line);
  if (line != "2") throw ModelFileError("not a network of two layers");
  std::getline(text, line);
  if (line != "84 120 1 84") throw ModelFileError("not the 120-84-1 network: " + line);

  caffe::NetParameter net;
  net.set_name("fc");
  caffe::LayerParameter* fc1 = net.add_layer();
  fc1->set_name("fc1");
  fc1->set_type("InnerProduct");
  caffe::LayerParameter* out = net.add_layer();
  out->set_name("out");
  out->set_type("InnerProduct");
  // The order matches format_weights_text, which writes each blob row by row and a one-axis blob
  // one value per line.
  read_rows(text, kHidden, kInputs, "fc1's weights", fc1->add_blobs());
  read_rows(text, kHidden, 0, "fc1's biases", fc1->add_blobs());
  read_rows(text, 1, kHidden, "out's weights", out->add_blobs());
  read_rows(text, 1, 0, "out's bias", out->add_blobs());
  return net;
}

caffe::NetParameter read_weights_text(const std::string& path) {
  std::ifstream in(path);
  if (!in.is_open()) throw ModelFileError(errno_message("cannot read", path));
  try {
    return parse_weights_text(in);
  } catch (const ModelFileError& error) {
    throw ModelFileError("'" + path + "': " + error.what());
  }
}

bool is_weights_text(const std::string& path) {
  std::ifstream in(path);
  std::string first;
  // An unreadable or empty file fails getline and gives false.
  return std::getline(in, first) && first.rfind("version=", 0) == 0;
}

}  // namespace kelmo
