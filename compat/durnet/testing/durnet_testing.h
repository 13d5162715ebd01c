// Controls and observations of the stand-in engine, for tests only.
//
// The same controls are read once from the environment when the engine
// first runs, for test programs that cannot call these functions:
//   DURNET_REJECT_CODE      sessions reject every MO record with this code
//   DURNET_FAIL_ALLOC_SIZE  allocations of exactly this many bytes fail
//   DURNET_LOG_FILE         log lines and engine notes go to this file
//                           (truncated at start) instead of standard error
#ifndef DURNET_TESTING_DURNET_TESTING_H_
#define DURNET_TESTING_DURNET_TESTING_H_

#include <cstddef>
#include <string>
#include <vector>

namespace durnet_testing {

// Every byte of a new block from tzr_pl_malloc holds this value.
constexpr unsigned char kFreshBlockByte = 0xA5;

// Clears the controls, the log, the notes, the tree and the rejections,
// and ends the sessions, releasing the records they accepted. Other blocks
// already handed out stay live.
void Reset();

// Sessions reject every MO record with `code` from now on; 0 accepts.
void RejectRecords(int code);
// tzr_pl_malloc fails for requests of exactly `size` bytes from now on.
void FailAllocationsOfSize(std::size_t size);
void AllowAllAllocations();

// Lines made by tzr_pl_logPrefix + tzr_pl_logMsg, exactly as formatted.
std::vector<std::string> LogLines();
// The engine's own notes ("durnet: registered plug-in ./x", ...).
std::vector<std::string> Events();

struct AcceptedRecord {
  unsigned session;
  void* record;
};
std::vector<AcceptedRecord> AcceptedRecords();

struct RejectedRecord {
  unsigned session;
  void* record;
  const void* uri;  // the URI slot as it was when the record was offered
  int code;
};
std::vector<RejectedRecord> RejectedRecords();

struct TreeInit {
  std::string location;
  void* arg;
};
std::vector<TreeInit> TreeInits();

bool IsLiveBlock(const void* block);
std::size_t LiveBlockCount();
// Calls of tzr_pl_free with a block the allocator does not hold.
std::size_t UnknownFrees();

}  // namespace durnet_testing

#endif  // DURNET_TESTING_DURNET_TESTING_H_
