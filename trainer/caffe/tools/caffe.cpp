// caffe: the command-line front end of the library.
//
//   caffe train --solver=FILE [--snapshot=STATE | --weights=MODEL[,MODEL...]]
//
// Paths are taken from the working directory, as are the paths inside the
// descriptions. Progress goes to standard error; failures end with a
// message and status 1.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "caffe/caffe.hpp"

namespace {

const char kUsage[] =
    "usage: caffe <command> <args>\n"
    "\n"
    "commands:\n"
    "  train           train or finetune a model\n"
    "\n"
    "flags of train:\n"
    "  --solver=FILE     the solver description (required)\n"
    "  --snapshot=FILE   resume from this .solverstate\n"
    "  --weights=FILES   start from these .caffemodel files (comma-separated);\n"
    "                    not together with --snapshot\n";

// Returns 1, so callers can return its result directly as the exit status.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "caffe: %s\n\n%s", message.c_str(), kUsage);
  return 1;
}

// Accepts --name=value, -name=value, --name value and -name value.
[[nodiscard]] bool ParseFlags(int argc, char** argv, std::map<std::string, std::string>* flags,
                              std::string* error) {
  static const char* const kKnown[] = {"solver", "snapshot", "weights"};
  // main passes argv shifted past the program and the command, so index 0 is the first flag.
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    // A lone "-" and any word that does not start with '-' are rejected.
    if (arg.size() < 2 || arg[0] != '-') {
      *error = "unexpected argument '" + arg + "'";
      return false;
    }
    // One or two leading dashes are stripped, so "--solver=s.prototxt" becomes the name "solver"
    // and the value "s.prototxt" below.
    arg.erase(0, arg[1] == '-' ? 2 : 1);
    std::string value;
    const size_t equals = arg.find('=');
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
      arg.erase(equals);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      *error = "flag --" + arg + " needs a value";
      return false;
    }
    bool known = false;
    for (const char* name : kKnown) known = known || arg == name;
    if (!known) {
      *error = "unknown flag --" + arg;
      return false;
    }
    (*flags)[arg] = value;
  }
  return true;
}

// Empty parts are dropped, so "a,,b," yields {a, b} and an empty string yields nothing.
std::vector<std::string> SplitAtCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, ',')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

int Train(const std::map<std::string, std::string>& flags) {
  // A missing flag reads as an empty string, so "--snapshot=" is treated the same as no
  // --snapshot.
  const auto flag = [&flags](const char* name) {
    const auto found = flags.find(name);
    return found == flags.end() ? std::string() : found->second;
  };
  const std::string solver_file = flag("solver");
  const std::string snapshot = flag("snapshot");
  const std::string weights = flag("weights");
  if (solver_file.empty()) return UsageError("train needs a solver description (--solver)");
  if (!snapshot.empty() && !weights.empty()) {
    return UsageError("give --snapshot to resume training or --weights to finetune, not both");
  }

  caffe::SolverParameter solver_param;
  caffe::ReadSolverParamsFromTextFileOrDie(solver_file, &solver_param);
  // A GPU request is refused before any solver is created.
  if (solver_param.has_solver_mode() &&
      solver_param.solver_mode() == caffe::SolverParameter_SolverMode_GPU) {
    std::fprintf(stderr,
                 "caffe: error: '%s' asks for solver_mode GPU; this build has only the CPU\n",
                 solver_file.c_str());
    return 1;
  }
  caffe::Caffe::set_mode(caffe::Caffe::CPU);

  std::unique_ptr<caffe::Solver<float> > solver(
      caffe::SolverRegistry<float>::CreateSolver(solver_param));
  // A snapshot resumes training from saved state; otherwise each weights file is copied into the
  // net in the order given, and with no weights the net keeps its starting values.
  if (!snapshot.empty()) {
    std::fprintf(stderr, "Resuming from %s\n", snapshot.c_str());
    solver->Restore(snapshot.c_str());
  } else {
    for (const std::string& model : SplitAtCommas(weights)) {
      solver->net()->CopyTrainedLayersFrom(model);
    }
  }
  solver->Solve();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // argv[1] must be the command; the flags follow it.
  if (argc < 2) return UsageError("no command given");
  const std::string command = argv[1];
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::map<std::string, std::string> flags;
  std::string error;
  // Flags are parsed before the command is checked, so a bad flag is reported even when the
  // command is unknown.
  if (!ParseFlags(argc - 2, argv + 2, &flags, &error)) return UsageError(error);
  if (command == "train") return Train(flags);
  return UsageError("unknown command '" + command + "'");
}
