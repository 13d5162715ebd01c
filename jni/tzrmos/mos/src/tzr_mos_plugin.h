// Registration of the managed-object plug-in with the engine, and the MO
// interface record that the plug-in hands to an engine session.
#ifndef TZR_MOS_PLUGIN_H_
#define TZR_MOS_PLUGIN_H_

#include <cstddef>

#include "tzr/tzr_engine.h"
#include "tzr_mos_export.h"

// The engine's MO interface: twelve 8-byte slots. Apart from the URI and
// init, every operation is one of the engine's own tree functions.
struct TzrMoInterface {
  char* uri;  // owned copy, from tzr_pl_strdup
  int (*init)(void* arg);
  decltype(&tzr_tree_close) close;
  decltype(&tzr_tree_is_node) is_node;
  decltype(&tzr_tree_findURN) find_urn;
  decltype(&tzr_tree_get) get;
  decltype(&tzr_tree_set) set;
  decltype(&tzr_tree_getNodeACL) get_acl;
  decltype(&tzr_tree_setNodeACL) set_acl;
  void* unnamed_operation;  // the plug-in never writes this slot
  decltype(&tzr_tree_delete) remove;
  decltype(&tzr_tree_exec) exec;
};

static_assert(sizeof(TzrMoInterface) == 96, "the engine expects a 96-byte record");
static_assert(offsetof(TzrMoInterface, uri) == 0);
static_assert(offsetof(TzrMoInterface, init) == 8);
static_assert(offsetof(TzrMoInterface, close) == 16);
static_assert(offsetof(TzrMoInterface, is_node) == 24);
static_assert(offsetof(TzrMoInterface, find_urn) == 32);
static_assert(offsetof(TzrMoInterface, get) == 40);
static_assert(offsetof(TzrMoInterface, set) == 48);
static_assert(offsetof(TzrMoInterface, get_acl) == 56);
static_assert(offsetof(TzrMoInterface, set_acl) == 64);
static_assert(offsetof(TzrMoInterface, unnamed_operation) == 72);
static_assert(offsetof(TzrMoInterface, remove) == 80);
static_assert(offsetof(TzrMoInterface, exec) == 88);

extern "C" {

// Registers the plug-in with the engine's plug-in manager. The engine
// later calls back with a session, to which the plug-in adds one record.
// Returns the plug-in manager's result.
TZR_MOS_EXPORT int omadm_mos_plugin_register(const char* rootUri);

}  // extern "C"

#endif  // TZR_MOS_PLUGIN_H_
