// Loading a weights file into a network without letting a bad file end
// the process: Caffe's file loader stops the program on a file it cannot
// read, so the file is read and checked here first.
#ifndef KELMO_TRAINER_MODEL_TRAINED_WEIGHTS_H_
#define KELMO_TRAINER_MODEL_TRAINED_WEIGHTS_H_

#include <string>

#include "base/error.h"
#include "caffe/net.hpp"
#include "caffe/proto/caffe.pb.h"

namespace kelmo {

// A weights file or a solver state that cannot be used; what() says why.
class ModelFileError : public Error {
 public:
  using Error::Error;
};

// Reads the binary message at `path` (a weights file or a solver state).
// Throws ModelFileError, naming the file, when it cannot.
void read_binary_proto(const std::string& path, google::protobuf::Message& message);

// Whether Caffe can load `stored` into `target` without ending the
// process: the same shape, as many values, and a gradient ("diff"), when
// the file holds one, of as many values too.
bool stored_blob_fits(const caffe::BlobProto& stored, caffe::Blob<float>& target);

// Whether `param` can be copied into `net`: every stored layer that the
// network also has holds blobs of the network's shapes, and at least one
// of the network's parameters is filled. Throws ModelFileError with the
// reason when it cannot.
void check_trained_weights(const caffe::NetParameter& param, caffe::Net<float>& net);

// Reads, checks and copies the weights at `path` into `net`. Throws
// ModelFileError, naming the file, when it cannot; the network is then
// left as it was.
void load_trained_weights(const std::string& path, caffe::Net<float>& net);

}  // namespace kelmo

#endif  // KELMO_TRAINER_MODEL_TRAINED_WEIGHTS_H_
