/*
 * Holds the process-wide engine state. Its constructor reads test settings from the environment,
 * and its log sink is either a file or stderr. Sessions are torn down at exit, and releasing their
 * records goes through the block tracker. printf-style helpers build the log strings.
 */
#include "engine.h"

#include <cstdlib>

namespace durnet {
namespace {

// Returns a value only for a non-empty variable that is wholly a base-10 number, so "12x" or ""
// gives nullopt.
std::optional<long long> EnvNumber(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (*end != '\0') return std::nullopt;
  return value;
}

}  // namespace

// Test runs that cannot reach the control functions (a Java program)
// steer the engine through the environment.
Engine::Engine() {
  // Any number is taken, zero included, which leaves rejection off.
  if (auto code = EnvNumber("DURNET_REJECT_CODE")) reject_code = static_cast<int>(*code);
  // A negative size is ignored, so no allocation size is made to fail.
  if (auto size = EnvNumber("DURNET_FAIL_ALLOC_SIZE"); size && *size >= 0) {
    failing_size = static_cast<std::size_t>(*size);
  }
  if (const char* path = std::getenv("DURNET_LOG_FILE"); path != nullptr && *path != '\0') {
    // The file is truncated on open. If it cannot be opened, log_file_ stays empty and WriteToSink
    // falls back to stderr.
    log_file_.reset(std::fopen(path, "w"));
    if (!log_file_) std::fprintf(stderr, "durnet: cannot open log file %s\n", path);
  }
}

// The engine lives until the process ends, and so do the sessions.
Engine::~Engine() {
  EndSessions();
}

// Built on the first call and destroyed at process exit.
Engine& Engine::Get() {
  static Engine engine;
  return engine;
}

void Engine::AddLogLine(std::string line) {
  WriteToSink(line);
  log_lines.push_back(std::move(line));
}

void Engine::AddEvent(std::string line) {
  WriteToSink(line);
  events.push_back(std::move(line));
}

void Engine::EndSessions() {
  for (Session& session : sessions) {
    for (void* record : session.records) {
      // The URI pointer is read out of the record before the record itself is freed, so this order
      // matters.
      if (live_blocks.count(record) != 0) ReleaseBlock(*static_cast<char**>(record));
      ReleaseBlock(record);
    }
  }
  sessions.clear();
}

void Engine::ReleaseBlock(void* block) {
  // Untracked blocks are skipped silently here, unlike in tzr_pl_free, which counts them.
  if (live_blocks.erase(block) != 0) std::free(block);
}

void Engine::WriteToSink(const std::string& line) {
  std::FILE* out = log_file_ ? log_file_.get() : stderr;
  std::fputs(line.c_str(), out);
  // Adds a newline only when the line lacks one, and flushes so output survives an abrupt exit.
  if (line.empty() || line.back() != '\n') std::fputc('\n', out);
  std::fflush(out);
}

std::string FormatV(const char* format, std::va_list args) {
  std::va_list copy;
  // The measuring call uses up its va_list, so it gets a copy and args stay fresh for the second
  // call.
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A format error (negative) or an empty result gives an empty string.
  if (size <= 0) return {};
  // The extra byte holds vsnprintf's terminator, and the resize below drops it.
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(size));
  return text;
}

std::string Format(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

}  // namespace durnet
