/*
 * Shapes the tops once at set-up from input_param and leaves their values to the caller.
 */
#include "layers/input_layer.hpp"

#include "fatal.hpp"

namespace caffe {

void InputLayer::LayerSetUp(const vector<Blob<float>*>& /*bottom*/,
                            const vector<Blob<float>*>& top) {
  const InputParameter& param = layer_param_.input_param();
  const int shapes = param.shape_size();
  const int tops = static_cast<int>(top.size());
  // A single shape applies to every top, and no shape leaves the tops as they are; for example, 2
  // tops accept 0, 1 or 2 shapes.
  if (shapes != 0 && shapes != 1 && shapes != tops) {
    internal::Die("layer '", layer_param_.name(), "': give input_param shape once, once per top ",
                  "or not at all (", tops, " tops, ", shapes, " shapes)");
  }
  if (shapes == 0) return;
  for (int i = 0; i < tops; ++i) top[i]->Reshape(param.shape(shapes == 1 ? 0 : i));
}

}  // namespace caffe
