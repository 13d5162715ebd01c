// Allocation and logging services of the stand-in engine.
//
// Every block is tracked so that tests can tell a released block from a
// leaked one, and a free of a block the allocator never handed out is
// counted and ignored instead of corrupting the heap. New blocks are
// filled with a marker byte so that untouched bytes can be recognised.
#include <cstdlib>
#include <cstring>

#include "durnet_testing.h"
#include "engine.h"
#include "tzr/tzr_engine.h"

using durnet::Engine;

extern "C" void* tzr_pl_malloc(size_t size) {
  Engine& engine = Engine::Get();
  if (engine.failing_size && *engine.failing_size == size) return nullptr;
  // A zero-size request still yields a distinct block: callers use it as
  // an identity.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) return nullptr;
  std::memset(block, durnet_testing::kFreshBlockByte, size);
  engine.live_blocks.insert(block);
  return block;
}

extern "C" void tzr_pl_free(void* block) {
  if (block == nullptr) return;
  Engine& engine = Engine::Get();
  if (engine.live_blocks.erase(block) == 0) {
    ++engine.unknown_frees;
    engine.AddEvent("durnet: free of unknown block");
    return;
  }
  std::free(block);
}

extern "C" char* tzr_pl_strdup(const char* s) {
  if (s == nullptr) return nullptr;
  const size_t size = std::strlen(s) + 1;
  auto* copy = static_cast<char*>(tzr_pl_malloc(size));
  if (copy != nullptr) std::memcpy(copy, s, size);
  return copy;
}

extern "C" size_t tzr_pl_strlen(const char* s) {
  return s == nullptr ? 0 : std::strlen(s);
}

// The level is accepted for compatibility and not filtered on: every
// line is kept.
extern "C" void tzr_pl_logPrefix(int /*level*/, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  Engine::Get().pending_prefix = durnet::FormatV(format, args);
  va_end(args);
}

extern "C" void tzr_pl_logMsg(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string message = durnet::FormatV(format, args);
  va_end(args);
  Engine& engine = Engine::Get();
  std::string line = std::move(engine.pending_prefix);
  engine.pending_prefix.clear();
  engine.AddLogLine(line + message);
}
