// Process-wide settings shared by every part of the library: the compute
// mode and the random generator that fillers and shuffles draw from.
#ifndef CAFFE_COMMON_HPP_
#define CAFFE_COMMON_HPP_

#include <boost/shared_ptr.hpp>

#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace caffe {

using boost::shared_ptr;

using std::make_pair;
using std::map;
using std::ostringstream;
using std::pair;
using std::set;
using std::string;
using std::stringstream;
using std::vector;

// Parses nothing and sets nothing up: there are no command-line flags or
// log files to initialise. Kept so that programs written for Caffe build.
void GlobalInit(int* pargc, char*** pargv);

class Caffe {
 public:
  ~Caffe();

  // The single instance of the process.
  static Caffe& Get();

  enum Brew { CPU, GPU };

  // A random generator. Copies share one underlying generator.
  class RNG {
   public:
    RNG();  // seeded from the system's entropy source
    explicit RNG(unsigned int seed);
    explicit RNG(const RNG&);
    RNG& operator=(const RNG&);
    // Points to the caffe::rng_t (see caffe/util/rng.hpp).
    void* generator();

   private:
    class Generator;
    shared_ptr<Generator> generator_;
  };

  // The process-wide generator, created with a system seed on first use
  // unless set_random_seed came first.
  static RNG& rng_stream();

  static Brew mode() { return Get().mode_; }
  // Only CPU computation exists; GPU is remembered but computes on the CPU.
  static void set_mode(Brew mode) { Get().mode_ = mode; }
  static void set_random_seed(const unsigned int seed);

  static int solver_count() { return 1; }
  static int solver_rank() { return 0; }
  static bool multiprocess() { return false; }
  static bool root_solver() { return true; }

  Caffe(const Caffe&) = delete;
  Caffe& operator=(const Caffe&) = delete;

 private:
  Caffe();

  shared_ptr<RNG> random_generator_;
  Brew mode_;
};

}  // namespace caffe

#endif  // CAFFE_COMMON_HPP_
