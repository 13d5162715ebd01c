// The managed-object plug-in on the root URIs it may be given: instance
// creation (which logs the URI and registers the plug-in), the engine's
// registration callback building the MO record, its acceptance or
// rejection, and the instance's release. The URI must reach the log and
// the record unchanged (never read as a format), a rejected record must
// be released whole, and nothing else may stay allocated.
//
// Input: byte 0 holds flags (kFlag*), byte 1 the engine's rejection code,
// the rest is the URI up to its first NUL.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "durnet_testing.h"
#include "fuzz_support.h"
#include "tzr_mos.h"
#include "tzr_mos_plugin.h"

namespace {

constexpr uint8_t kFlagNullUri = 1;
constexpr uint8_t kFlagReject = 2;
constexpr uint8_t kFlagFailRecord = 4;   // the 96-byte record cannot be allocated
constexpr uint8_t kFlagFailUriCopy = 8;  // the URI copy cannot be allocated
constexpr char kDefaultUri[] = "./ManagedObjects";

bool logged(const std::string& line) {
  for (const std::string& logged_line : durnet_testing::LogLines()) {
    const size_t at = logged_line.find(": ");
    if (at != std::string::npos && logged_line.compare(at + 2, std::string::npos, line) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("DURNET_LOG_FILE", "/dev/null", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t flags = data[0];
  const int reject_code = data[1] == 0 ? 3 : data[1];
  const std::string text(reinterpret_cast<const char*>(data + 2),
                         strnlen(reinterpret_cast<const char*>(data + 2), size - 2));
  const char* uri = (flags & kFlagNullUri) ? nullptr : text.c_str();
  const std::string record_uri = uri != nullptr ? text : kDefaultUri;

  durnet_testing::Reset();
  if (flags & kFlagReject) durnet_testing::RejectRecords(reject_code);
  if (flags & kFlagFailRecord) durnet_testing::FailAllocationsOfSize(sizeof(TzrMoInterface));
  if (flags & kFlagFailUriCopy) durnet_testing::FailAllocationsOfSize(record_uri.size() + 1);

  void* instance = tzr_mos_createInstance(uri);
  durnet_testing::AllowAllAllocations();
  if (!logged("tzr_mos_createInstance: inMosRootURI= " + (uri != nullptr ? text : "(null)"))) {
    kelmo_fuzz::fail("plugin: the URI was not logged as it is");
  }

  for (const auto& accepted : durnet_testing::AcceptedRecords()) {
    auto* mo = static_cast<TzrMoInterface*>(accepted.record);
    if (mo->uri == nullptr || record_uri != mo->uri) {
      kelmo_fuzz::fail("plugin: the record does not carry the URI");
    }
    if (mo->init(nullptr) != 0) kelmo_fuzz::fail("plugin: the record's init failed");
    // The engine owns accepted records; here they are released for it.
    tzr_pl_free(mo->uri);
    tzr_pl_free(mo);
  }
  tzr_mos_destroyInstance(instance);
  durnet_testing::Reset();

  if (durnet_testing::LiveBlockCount() != 0) kelmo_fuzz::fail("plugin: a block was leaked");
  if (durnet_testing::UnknownFrees() != 0) kelmo_fuzz::fail("plugin: a block was freed twice");
  return 0;
}
