// State of the stand-in engine. It lives for the whole process, like the
// real engine's, and is shared by the allocator, the logger, the plug-in
// manager and the tree.
#ifndef DURNET_SRC_ENGINE_H_
#define DURNET_SRC_ENGINE_H_

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace durnet {

struct Session {
  unsigned id;
  std::vector<void*> records;
};

struct Rejection {
  unsigned session;
  void* record;
  const void* uri;
  int code;
};

struct TreeInit {
  std::string location;
  void* arg;
};

struct Engine {
  static Engine& Get();
  ~Engine();

  // Writes one finished line to the in-memory list and to the sink.
  void AddLogLine(std::string line);
  // Engine's own notes ("durnet: ..."), kept apart from callers' log lines.
  void AddEvent(std::string line);

  // Ends every session. The MO records a session accepted are the
  // engine's: each one, and the URI copy it starts with, is released if
  // the allocator handed it out.
  void EndSessions();

  // Allocator.
  std::set<const void*> live_blocks;
  std::size_t unknown_frees = 0;
  std::optional<std::size_t> failing_size;

  // Plug-in manager and sessions. A deque keeps session addresses stable.
  int reject_code = 0;
  unsigned last_session_id = 0;
  std::deque<Session> sessions;
  std::vector<Rejection> rejections;

  // Tree.
  std::vector<TreeInit> tree_inits;
  std::set<std::string> nodes;

  // Logger.
  std::string pending_prefix;
  std::vector<std::string> log_lines;
  std::vector<std::string> events;

 private:
  Engine();
  void WriteToSink(const std::string& line);
  void ReleaseBlock(void* block);

  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, FileCloser> log_file_;
};

std::string FormatV(const char* format, std::va_list args);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace durnet

#endif  // DURNET_SRC_ENGINE_H_
