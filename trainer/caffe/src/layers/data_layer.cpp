/*
 * Reads batches of Datum records from an LMDB through one cursor that wraps back to the first
 * record at the end. LayerSetUp validates the parameters, opens the database and takes the item
 * shape from the first record; every later record must match that shape. Forward_cpu first
 * collects views of a whole batch's records and prefetches their bytes. It then decodes each
 * record into its row of the top blob, scales it, and writes the label when a second top exists.
 */
#include "layers/data_layer.hpp"

#include <climits>

#include "fatal.hpp"
#include "filler.hpp"

namespace caffe {

using internal::DatumContent;
using internal::Die;

DataLayer::DataLayer(const LayerParameter& param) : Layer<float>(param) {}

DataLayer::~DataLayer() {
  cursor_.reset();  // the cursor's transaction must end before the database
  db_.reset();
}

void DataLayer::CheckParameters() const {
  const std::string& name = layer_param_.name();
  const DataParameter& data = layer_param_.data_param();
  // batch_size is unsigned, so values above INT_MAX are rejected before the int cast in LayerSetUp
  // could make them negative.
  if (data.batch_size() == 0 || data.batch_size() > static_cast<uint32_t>(INT_MAX)) {
    Die("layer '", name, "': data_param needs a positive batch_size");
  }
  if (data.backend() != DataParameter_DB_LMDB) {
    Die("layer '", name, "': database backend ", DataParameter_DB_Name(data.backend()),
        " is not available; use backend: LMDB");
  }
  // Every other data_param field, including a nonzero rand_skip, is rejected rather than ignored.
  if (data.has_scale() || data.has_mean_file() || data.has_crop_size() || data.has_mirror() ||
      data.rand_skip() != 0) {
    Die("layer '", name,
        "': only source, batch_size and backend are supported in data_param; give scaling in "
        "transform_param");
  }
  const TransformationParameter& transform = layer_param_.transform_param();
  if (transform.mirror() || transform.crop_size() != 0 || transform.has_mean_file() ||
      transform.mean_value_size() > 0) {
    Die("layer '", name, "': only scale is supported in transform_param");
  }
}

void DataLayer::LayerSetUp(const vector<Blob<float>*>& /*bottom*/,
                           const vector<Blob<float>*>& top) {
  CheckParameters();
  const DataParameter& data = layer_param_.data_param();
  batch_size_ = static_cast<int>(data.batch_size());
  scale_ = layer_param_.transform_param().scale();
  db_ = std::make_unique<db::LMDB>();
  db_->Open(data.source(), db::READ);
  cursor_ = db_->OpenCursor();
  // An empty database is fatal here, so after this point Advance always has a record to wrap back
  // to.
  if (!cursor_->valid()) Die("LMDB '", data.source(), "' holds no records");

  const Record record{cursor_->key_view(), cursor_->value_view()};
  // With a null row no values are written; the result only supplies the shape that fixes the batch
  // layout.
  const DatumContent first = Decode(record, nullptr);
  // Dividing INT_MAX instead of multiplying checks that channels*height*width fits in an int
  // without overflowing. For example, 3 x 256 x 256 gives INT_MAX/256/256 = 32767, which is at
  // least 3, so it passes.
  if (first.channels <= 0 || first.height <= 0 || first.width <= 0 ||
      first.channels > INT_MAX / first.height / first.width) {
    Die("record '", record.key, "' of LMDB '", data.source(), "' has an unusable shape ",
        first.channels, " x ", first.height, " x ", first.width);
  }
  channels_ = first.channels;
  height_ = first.height;
  width_ = first.width;
  item_size_ = channels_ * height_ * width_;
  // The first record goes through the same check as every later one, so an encoded first record is
  // rejected here.
  CheckRecord(record, first);
  batch_.resize(batch_size_);
  // Caffe's data layer draws a seed for its reading thread here; drawing
  // it too keeps the initial weights of a seeded run the same as Caffe's.
  internal::RandomUint();

  top[0]->Reshape(vector<int>{batch_size_, channels_, height_, width_});
  // The optional second top holds one label per item.
  if (top.size() > 1) top[1]->Reshape(vector<int>{batch_size_});
}

DatumContent DataLayer::Decode(const Record& record, float* row) {
  // A capacity of 0 tells the decoders there is nowhere to write values.
  const int capacity = row != nullptr ? item_size_ : 0;
  DatumContent content;
  // The fast decoder is tried first, and the record is parsed through the scratch Datum only when
  // it gives up. If both fail, the process ends.
  if (!internal::DecodeDatumQuickly(record.value, row, capacity, &content) &&
      !internal::DecodeDatumSlowly(record.value, &scratch_, row, capacity, &content)) {
    Die("record '", record.key, "' of LMDB '", cursor_->source(),
        "' is not a Datum (truncated or corrupt)");
  }
  return content;
}

void DataLayer::CheckRecord(const Record& record, const DatumContent& content) const {
  if (content.encoded) {
    Die("record '", record.key, "' of LMDB '", cursor_->source(),
        "' holds an encoded image, which cannot be read");
  }
  // value_count is compared too, so a record with the right dimensions but a different number of
  // values is rejected.
  if (content.channels != channels_ || content.height != height_ || content.width != width_ ||
      content.value_count != item_size_) {
    Die("record '", record.key, "' of LMDB '", cursor_->source(), "' has shape ", content.channels,
        " x ", content.height, " x ", content.width, " and ", content.value_count,
        " values; every record must have the first record's shape ", channels_, " x ", height_,
        " x ", width_);
  }
}

void DataLayer::Advance() {
  cursor_->Next();
  // Wrapping here means a batch larger than the database repeats records: with 3 records and batch
  // 5, the reads are 0, 1, 2, 0, 1.
  if (!cursor_->valid()) cursor_->SeekToFirst();
}

void DataLayer::Forward_cpu(const vector<Blob<float>*>& /*bottom*/,
                            const vector<Blob<float>*>& top) {
  // Walk the whole batch first and ask for the records' memory, so that
  // decoding does not wait for each record in turn. The views stay valid
  // while the cursor's read transaction lives.
  for (Record& record : batch_) {
    record = Record{cursor_->key_view(), cursor_->value_view()};
    // Touches the value in 64-byte steps, one prefetch per common cache-line size.
    for (size_t offset = 0; offset < record.value.size(); offset += 64) {
      __builtin_prefetch(record.value.data() + offset);
    }
    Advance();
  }
  float* data = top[0]->mutable_cpu_data();
  float* labels = top.size() > 1 ? top[1]->mutable_cpu_data() : nullptr;
  for (int item = 0; item < batch_size_; ++item) {
    // The size_t cast keeps item * item_size_ from overflowing int on large batches.
    float* row = data + static_cast<size_t>(item) * item_size_;
    const DatumContent content = Decode(batch_[item], row);
    CheckRecord(batch_[item], content);
    // Skipping the multiply for a scale of 1 leaves the decoded values exactly as read.
    if (scale_ != 1.0f) {
      for (int i = 0; i < item_size_; ++i) row[i] *= scale_;
    }
    if (labels != nullptr) labels[item] = static_cast<float>(content.label);
  }
}

}  // namespace caffe
