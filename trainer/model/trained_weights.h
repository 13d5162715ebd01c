// Loading a weights file into a network without letting a bad file end
// the process: Caffe's file loader stops the program on a file it cannot
// read, so the file is read and checked here first.
#ifndef KELMO_TRAINER_MODEL_TRAINED_WEIGHTS_H_
#define KELMO_TRAINER_MODEL_TRAINED_WEIGHTS_H_

#include <string>

#include "caffe/net.hpp"
#include "caffe/proto/caffe.pb.h"

namespace kelmo {

// Reads the binary message at `path` (a weights file or a solver state).
// Returns an empty text on success, otherwise what is wrong with the file.
std::string read_binary_proto(const std::string& path, google::protobuf::Message& message);

// Whether `param` can be copied into `net`: every stored layer that the
// network also has holds blobs of the network's shapes, and at least one
// of the network's parameters is filled. Returns an empty text when it
// can, otherwise the reason.
std::string check_trained_weights(const caffe::NetParameter& param, caffe::Net<float>& net);

// Reads, checks and copies the weights at `path` into `net`. Returns an
// empty text on success; otherwise the network is left as it was.
std::string load_trained_weights(const std::string& path, caffe::Net<float>& net);

}  // namespace kelmo

#endif  // KELMO_TRAINER_MODEL_TRAINED_WEIGHTS_H_
