#include "samples/sample_file.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "base/file_util.h"
#include "caffe/proto/caffe.pb.h"

namespace kelmo {
namespace {

constexpr size_t kColumns = 6;

// A window file is about 1 KiB; longer files are read in pieces of this.
constexpr size_t kReadSize = 4096;

// The whitespace that stream extraction skips before a number.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The C locale, whatever the process's locale is: a decimal comma would
// split every value in two.
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// The characters a float extraction of the standard stream takes, in the
// classic locale: an optional sign, digits with at most one point, then
// "e" or "E" (after a digit only) with an optional sign and digits. The
// extraction stops at the first character that does not fit.
struct NumberText {
  const char* end = nullptr;
  bool negative = false;
  bool well_formed = false;  // digits in the mantissa and, after "e", in the exponent
  // The value as mantissa / 10^scale when the mantissa has at most 24 bits.
  uint32_t mantissa = 0;
  int scale = 0;
  bool small = true;
};

NumberText scan_number(const char* p, const char* end) {
  NumberText number;
  if (p != end && (*p == '+' || *p == '-')) number.negative = *p++ == '-';
  bool digits = false;
  bool point = false;
  for (; p != end; ++p) {
    if (is_digit(*p)) {
      digits = true;
      const uint32_t next = number.mantissa * 10 + static_cast<uint32_t>(*p - '0');
      if (number.mantissa > 1677721 || next > (1u << 24)) number.small = false;
      number.mantissa = next;
      if (point) ++number.scale;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  number.well_formed = digits;
  if (digits && p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    const char* exponent = p;
    while (p != end && is_digit(*p)) ++p;
    number.well_formed = p != exponent;
    number.small = false;
  }
  number.end = p;
  return number;
}

// Converts what scan_number took as the stream would: the value rounded to
// the nearest float, or nothing for a malformed text or one beyond the
// float range. A mantissa of at most 24 bits over at most 10^10 divides
// exactly into one correctly rounded float division; the others go through
// strtof.
bool convert_number(const char* begin, const NumberText& number, float& value) {
  static const float kPowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                       1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  if (!number.well_formed) return false;
  if (number.small && number.scale <= 10) {
    const float magnitude = static_cast<float>(number.mantissa) / kPowersOfTen[number.scale];
    value = number.negative ? -magnitude : magnitude;
    return true;
  }
  const std::string text(begin, number.end);
  char* parsed_end = nullptr;
  value = strtof_l(text.c_str(), &parsed_end, c_locale());
  return parsed_end == text.c_str() + text.size() && !std::isinf(value);
}

// Appends the numbers of one line: each after optional whitespace and
// followed by an optional ","; the line ends at the first text that is not
// a number.
void read_line_values(const char* p, const char* end, std::vector<float>& values) {
  for (;;) {
    while (p != end && is_blank(*p)) ++p;
    if (p == end) return;
    const NumberText number = scan_number(p, end);
    float value;
    if (!convert_number(p, number, value)) return;
    values.push_back(value);
    p = number.end;
    if (p != end && *p == ',') ++p;
  }
}

// Reads the file's lines into `flat` with one open, one status, as few
// reads as its size allows, and one close. Only a regular file is read:
// the status of the open descriptor is the file that is read, and opening
// without blocking keeps a FIFO from holding the run. A file that cannot
// be opened gives nothing; a read that fails ends the file where it
// stopped.
void read_flat_values(int dir_fd, const std::string& name, std::vector<float>& flat) {
  const UniqueFd file(::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) return;
  struct stat info;
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  const off_t size = info.st_size;
  char buffer[kReadSize];
  std::string carried;  // a line that runs over the end of a piece
  off_t total = 0;
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += got;
    const char* p = buffer;
    const char* end = buffer + got;
    const char* newline;
    while ((newline = static_cast<const char*>(std::memchr(p, '\n', end - p))) != nullptr) {
      if (carried.empty()) {
        read_line_values(p, newline, flat);
      } else {
        carried.append(p, newline);
        read_line_values(carried.data(), carried.data() + carried.size(), flat);
        carried.clear();
      }
      p = newline + 1;
    }
    carried.append(p, end);
    // A short read that reaches the size the file had is its end.
    if (total >= size && static_cast<size_t>(got) < sizeof buffer) break;
  }
  read_line_values(carried.data(), carried.data() + carried.size(), flat);
}

// max - min of values[first, last).
float span(const SampleVector& values, size_t first, size_t last) {
  const auto range = std::minmax_element(values.begin() + first, values.begin() + last);
  return *range.second - *range.first;
}

}  // namespace

SampleVector read_sample_file(const std::string& path) {
  return read_sample_file_at(AT_FDCWD, path);
}

SampleVector read_sample_file_at(int dir_fd, const std::string& name) {
  std::vector<float> flat;
  flat.reserve(kSampleValues);
  read_flat_values(dir_fd, name, flat);

  SampleVector columns;
  columns.reserve(flat.size());
  for (size_t column = 0; column < kColumns; ++column) {
    for (size_t i = column; i < flat.size(); i += kColumns) columns.push_back(flat[i]);
  }
  return columns;
}

bool reject_positive_sample(const SampleVector& v) {
  // Accelerometer y must not climb more than 3 over the window.
  if (v[20] - v[39] < -3.0f) return true;
  // A phone being raised toward the user never starts with y below zero.
  if (v[20] < 0.0f || v[21] < 0.0f || v[22] < 0.0f) return true;
  // A pick-up moves y or z by at least 5 within the first 19 samples.
  return span(v, 20, 39) < 5.0f && span(v, 40, 59) < 5.0f;
}

bool load_sample_datum(const std::string& path, int32_t label, bool check_positive,
                       caffe::Datum& datum) {
  return load_sample_datum_at(AT_FDCWD, path, label, check_positive, datum);
}

bool load_sample_datum_at(int dir_fd, const std::string& name, int32_t label, bool check_positive,
                          caffe::Datum& datum) {
  const SampleVector values = read_sample_file_at(dir_fd, name);
  if (values.size() != kSampleValues) return false;
  if (label == 1 && check_positive && reject_positive_sample(values)) return false;
  datum.set_channels(1);
  datum.set_height(1);
  datum.set_width(static_cast<int>(kSampleValues));
  auto* data = datum.mutable_float_data();
  data->Reserve(data->size() + static_cast<int>(kSampleValues));
  for (const float value : values) data->Add(value);
  datum.set_label(label);
  return true;
}

}  // namespace kelmo
