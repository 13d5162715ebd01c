// The registration callback and the MO record it hands to the engine.
#include "tzr_mos_plugin.h"

#include "tzr/tzr_engine.h"
#include "tzr_mos_log.h"

namespace {

constexpr char kSource[] = "jni/tzrmos/mos/src/tzr_mos_plugin";
// Log point numbers, printed where the prefix has the line field. They are
// fixed for good: readers of device logs match lines on them, so they do
// not follow where the statements sit in this file. For the same reason
// the record's traces keep the step's first name ("prv_plugin_create" for
// plugin_create).
constexpr unsigned kCreateEntryLogPoint = 25;
constexpr unsigned kCreateExitLogPoint = 42;
constexpr unsigned kRegisterEntryLogPoint = 49;
constexpr unsigned kAddFailedLogPoint = 57;
constexpr unsigned kRegisterExitLogPoint = 63;

// The tree is always initialised at this location, whatever URI the
// record carries; it is also the record's URI when the engine gives none.
constexpr char kTreeLocation[] = "./ManagedObjects";

constexpr int kRegisterFailed = 16;

int init_tree(void* arg) {
  return tzr_tree_init(kTreeLocation, arg);
}

// Slot 72 is left as the allocator hands it over.
void fill_operations(TzrMoInterface* mo) {
  mo->init = init_tree;
  mo->close = tzr_tree_close;
  mo->is_node = tzr_tree_is_node;
  mo->find_urn = tzr_tree_findURN;
  mo->get = tzr_tree_get;
  mo->set = tzr_tree_set;
  mo->get_acl = tzr_tree_getNodeACL;
  mo->set_acl = tzr_tree_setNodeACL;
  mo->remove = tzr_tree_delete;
  mo->exec = tzr_tree_exec;
}

// Returns a filled record owned by the caller, or null when it or its URI
// copy cannot be allocated: a record without a URI is never offered.
TzrMoInterface* plugin_create(const char* uri) {
  tzr_mos::log_line(kSource, kCreateEntryLogPoint, "+prv_plugin_create");
  auto* mo = static_cast<TzrMoInterface*>(tzr_pl_malloc(sizeof(TzrMoInterface)));
  if (mo != nullptr) {
    mo->uri = tzr_pl_strdup(uri != nullptr ? uri : kTreeLocation);
    if (mo->uri != nullptr) {
      fill_operations(mo);
    } else {
      tzr_pl_free(mo);
      mo = nullptr;
    }
  }
  tzr_mos::log_line(kSource, kCreateExitLogPoint, "-prv_plugin_create");
  return mo;
}

void plugin_release(TzrMoInterface* mo) {
  if (mo->uri != nullptr) tzr_pl_free(mo->uri);
  tzr_pl_free(mo);
}

// Called by the engine with a session. A record the session takes belongs
// to the engine from then on.
int prv_mos_plugin_register(void* session, const char* uri) {
  tzr_mos::log_line(kSource, kRegisterEntryLogPoint, "+prv_mos_plugin_register");
  TzrMoInterface* mo = plugin_create(uri);
  if (mo != nullptr) {
    const int result = tzr_sml_session_add_mo(session, mo);
    if (result != 0) {
      tzr_mos::log_line(kSource, kAddFailedLogPoint, "Adding MOs plugin failed: %d\r\n", result);
      plugin_release(mo);
      return kRegisterFailed;
    }
  }
  tzr_mos::log_line(kSource, kRegisterExitLogPoint, "-prv_mos_plugin_register");
  return 0;
}

}  // namespace

extern "C" int omadm_mos_plugin_register(const char* rootUri) {
  return tzr_plugin_mgr_register(rootUri, prv_mos_plugin_register);
}
