// "Data": batches of Datum records read from an LMDB in key order. After
// the last record it goes on with the first, also within a batch. It reads
// on the caller's thread, one batch per forward pass.
#ifndef CAFFE_SRC_LAYERS_DATA_LAYER_HPP_
#define CAFFE_SRC_LAYERS_DATA_LAYER_HPP_

#include <memory>
#include <string_view>
#include <vector>

#include "caffe/layer.hpp"
#include "datum_decoder.hpp"
#include "util/db_lmdb.hpp"

namespace caffe {

class DataLayer : public Layer<float> {
 public:
  explicit DataLayer(const LayerParameter& param);
  ~DataLayer() override;

  void LayerSetUp(const vector<Blob<float>*>& bottom, const vector<Blob<float>*>& top) override;
  // The batch shape is fixed at set-up: every record must match the first.
  void Reshape(const vector<Blob<float>*>&, const vector<Blob<float>*>&) override {}

  const char* type() const override { return "Data"; }
  int ExactNumBottomBlobs() const override { return 0; }
  int MinTopBlobs() const override { return 1; }
  int MaxTopBlobs() const override { return 2; }

 protected:
  void Forward_cpu(const vector<Blob<float>*>& bottom, const vector<Blob<float>*>& top) override;
  void Backward_cpu(const vector<Blob<float>*>&, const vector<bool>&,
                    const vector<Blob<float>*>&) override {}

 private:
  struct Record {
    std::string_view key;
    std::string_view value;
  };

  void CheckParameters() const;
  // Decodes a record into row (item_size_ values; none when row is null).
  internal::DatumContent Decode(const Record& record, float* row);
  void CheckRecord(const Record& record, const internal::DatumContent& content) const;
  void Advance();

  std::unique_ptr<db::LMDB> db_;
  std::unique_ptr<db::LMDBCursor> cursor_;
  Datum scratch_;  // only for records in an unusual wire form
  std::vector<Record> batch_;
  int batch_size_ = 0;
  int channels_ = 0;
  int height_ = 0;
  int width_ = 0;
  int item_size_ = 0;
  float scale_ = 1;
};

}  // namespace caffe

#endif  // CAFFE_SRC_LAYERS_DATA_LAYER_HPP_
