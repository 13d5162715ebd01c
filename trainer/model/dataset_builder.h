// The training dataset: the chunk's samples merged into an LMDB database.
#ifndef KELMO_TRAINER_MODEL_DATASET_BUILDER_H_
#define KELMO_TRAINER_MODEL_DATASET_BUILDER_H_

#include <cstdint>
#include <string>

namespace kelmo {

// Rebuilds the dataset from the positive list and the chunk's negative
// list, aiming at `neg_per_pos` negatives per positive. Returns the number
// of records stored, or -1 when none was.
int32_t build_lmdb_dataset(const std::string& sample_dir, int32_t neg_per_pos,
                           const std::string& negative_list_path);

}  // namespace kelmo

#endif  // KELMO_TRAINER_MODEL_DATASET_BUILDER_H_
