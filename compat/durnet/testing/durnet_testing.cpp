/*
 * Implements the test controls and observations by reading and writing fields of the single engine
 * object returned by Engine::Get, the same object the tzr_ functions in tree.cpp use. The
 * observers return vectors by value, so a test keeps a snapshot that later engine calls do not
 * change.
 */
#include "durnet_testing.h"

#include "engine.h"

using durnet::Engine;

namespace durnet_testing {

// live_blocks is left as it is, so blocks handed out before the reset still count in
// LiveBlockCount unless ending the sessions releases them.
void Reset() {
  Engine& engine = Engine::Get();
  engine.failing_size.reset();
  engine.reject_code = 0;
  engine.unknown_frees = 0;
  engine.EndSessions();
  engine.last_session_id = 0;
  engine.rejections.clear();
  engine.tree_inits.clear();
  engine.nodes.clear();
  engine.pending_prefix.clear();
  engine.log_lines.clear();
  engine.events.clear();
}

void RejectRecords(int code) {
  Engine::Get().reject_code = code;
}

void FailAllocationsOfSize(std::size_t size) {
  Engine::Get().failing_size = size;
}

void AllowAllAllocations() {
  Engine::Get().failing_size.reset();
}

std::vector<std::string> LogLines() {
  return Engine::Get().log_lines;
}

std::vector<std::string> Events() {
  return Engine::Get().events;
}

std::vector<AcceptedRecord> AcceptedRecords() {
  std::vector<AcceptedRecord> accepted;
  // One entry per accepted record, in session order and then record order; a session with no
  // records adds nothing.
  for (const durnet::Session& session : Engine::Get().sessions) {
    for (void* record : session.records) accepted.push_back({session.id, record});
  }
  return accepted;
}

std::vector<RejectedRecord> RejectedRecords() {
  std::vector<RejectedRecord> rejected;
  for (const durnet::Rejection& r : Engine::Get().rejections) {
    rejected.push_back({r.session, r.record, r.uri, r.code});
  }
  return rejected;
}

std::vector<TreeInit> TreeInits() {
  std::vector<TreeInit> inits;
  for (const durnet::TreeInit& init : Engine::Get().tree_inits) {
    inits.push_back({init.location, init.arg});
  }
  return inits;
}

bool IsLiveBlock(const void* block) {
  return Engine::Get().live_blocks.count(block) != 0;
}

std::size_t LiveBlockCount() {
  return Engine::Get().live_blocks.size();
}

std::size_t UnknownFrees() {
  return Engine::Get().unknown_frees;
}

}  // namespace durnet_testing
