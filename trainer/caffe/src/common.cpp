/*
 * Caffe is a process-wide singleton holding the compute mode and a lazily created random stream.
 * RNG wraps a Mersenne Twister behind a shared pointer, so copies of an RNG draw from one
 * generator. Seeding builds a new RNG, either from a given seed or from the system.
 */
#include "caffe/common.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/make_shared.hpp>
#include <cstdint>
#include <ctime>

#include "caffe/util/rng.hpp"
#include "files/unique_fd.h"

namespace caffe {
namespace {

// A seed from the system's entropy source, or from the clock and the
// process id when that source cannot be read.
uint64_t SystemSeed() {
  uint64_t seed = 0;
  const kelmo::UniqueFd fd(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  // Only a full eight-byte read is used. A failed open or a short read falls back to the clock.
  if (fd.get() >= 0 && read(fd.get(), &seed, sizeof(seed)) == static_cast<ssize_t>(sizeof(seed))) {
    return seed;
  }
  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  const uint64_t pid = static_cast<uint64_t>(getpid());
  // The products wrap in 64 bits (pid - 83 wraps for small pids), and the remainder keeps fallback
  // seeds below 104729.
  return (now * 181) * ((pid - 83) * 359) % 104729;
}

}  // namespace

void GlobalInit(int* /*pargc*/, char*** /*pargv*/) {}

class Caffe::RNG::Generator {
 public:
  // Only the low 32 bits of the system seed reach the generator.
  Generator() : rng_(static_cast<uint32_t>(SystemSeed())) {}
  explicit Generator(unsigned int seed) : rng_(seed) {}
  rng_t* rng() { return &rng_; }

 private:
  rng_t rng_;
};

Caffe::RNG::RNG() : generator_(boost::make_shared<Generator>()) {}

Caffe::RNG::RNG(unsigned int seed) : generator_(boost::make_shared<Generator>(seed)) {}

// Copies share the generator, so drawing from a copy also advances the original's stream.
Caffe::RNG::RNG(const RNG& other) : generator_(other.generator_) {}

Caffe::RNG& Caffe::RNG::operator=(const RNG& other) {
  generator_ = other.generator_;
  return *this;
}

void* Caffe::RNG::generator() {
  return static_cast<void*>(generator_->rng());
}

Caffe::Caffe() : mode_(Caffe::CPU) {}

Caffe::~Caffe() = default;

Caffe& Caffe::Get() {
  static Caffe instance;
  return instance;
}

Caffe::RNG& Caffe::rng_stream() {
  Caffe& caffe = Get();
  // Created on first use with a system seed unless set_random_seed ran earlier.
  if (!caffe.random_generator_) caffe.random_generator_ = boost::make_shared<RNG>();
  return *caffe.random_generator_;
}

void Caffe::set_random_seed(const unsigned int seed) {
  // RNG copies taken earlier keep the old generator. Only later rng_stream calls see the new seed.
  Get().random_generator_ = boost::make_shared<RNG>(seed);
}

}  // namespace caffe
