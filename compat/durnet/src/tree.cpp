// The generic management tree of the stand-in engine. It knows only the
// locations it was initialised with, as interior nodes without values:
// reads of them succeed with empty results, anything else is not found.
#include "engine.h"
#include "tzr/tzr_engine.h"

using durnet::Engine;

namespace {

constexpr int kOk = 0;
constexpr int kNotFound = -1;
constexpr int kNotAllowed = -2;

bool IsKnown(const char* uri) {
  return uri != nullptr && Engine::Get().nodes.count(uri) != 0;
}

}  // namespace

extern "C" int tzr_tree_init(const char* location, void* arg) {
  if (location == nullptr) return kNotFound;
  Engine& engine = Engine::Get();
  engine.tree_inits.push_back({location, arg});
  engine.nodes.insert(location);
  return kOk;
}

extern "C" int tzr_tree_close(void* /*data*/) {
  return kOk;
}

extern "C" int tzr_tree_is_node(const char* uri, void* /*data*/) {
  return IsKnown(uri) ? 1 : 0;
}

extern "C" int tzr_tree_findURN(const char* /*urn*/, char*** uri_list, void* /*data*/) {
  if (uri_list != nullptr) *uri_list = nullptr;
  return kOk;
}

extern "C" int tzr_tree_get(const char* uri, char** value, void* /*data*/) {
  if (value != nullptr) *value = nullptr;
  if (!IsKnown(uri)) return kNotFound;
  if (value != nullptr) *value = tzr_pl_strdup("");
  return kOk;
}

extern "C" int tzr_tree_set(const char* uri, const char* /*value*/, void* /*data*/) {
  return IsKnown(uri) ? kNotAllowed : kNotFound;
}

extern "C" int tzr_tree_getNodeACL(const char* uri, char** acl, void* /*data*/) {
  if (acl != nullptr) *acl = nullptr;
  if (!IsKnown(uri)) return kNotFound;
  if (acl != nullptr) *acl = tzr_pl_strdup("Get=*");
  return kOk;
}

extern "C" int tzr_tree_setNodeACL(const char* uri, const char* /*acl*/, void* /*data*/) {
  return IsKnown(uri) ? kNotAllowed : kNotFound;
}

extern "C" int tzr_tree_delete(const char* uri, void* /*data*/) {
  if (!IsKnown(uri)) return kNotFound;
  Engine::Get().nodes.erase(uri);
  return kOk;
}

extern "C" int tzr_tree_exec(const char* uri, const char* /*cmd_data*/, const char* /*correlator*/,
                             void* /*data*/) {
  return IsKnown(uri) ? kNotAllowed : kNotFound;
}
