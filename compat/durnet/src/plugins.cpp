// Plug-in manager and sessions of the stand-in engine.
//
// A registered callback is called at once, before tzr_plugin_mgr_register
// returns, with a new session of its own. A session keeps every MO record
// it accepts until the process ends.
#include "engine.h"
#include "tzr/tzr_engine.h"

using durnet::Engine;

namespace {

const char* Printable(const char* text) {
  return text != nullptr ? text : "(null)";
}

// An MO record starts with its URI; the rest of it is the tree's business.
const char* RecordUri(const void* record) {
  return *static_cast<const char* const*>(record);
}

durnet::Session* FindSession(Engine& engine, const void* handle) {
  for (durnet::Session& session : engine.sessions) {
    if (&session == handle) return &session;
  }
  return nullptr;
}

}  // namespace

extern "C" int tzr_plugin_mgr_register(const char* root_uri, tzr_plugin_register_cb callback) {
  if (callback == nullptr) return -1;
  Engine& engine = Engine::Get();
  engine.AddEvent(durnet::Format("durnet: registered plug-in %s", Printable(root_uri)));
  durnet::Session& session =
      engine.sessions.emplace_back(durnet::Session{++engine.last_session_id, {}});
  return callback(&session, root_uri);
}

extern "C" int tzr_sml_session_add_mo(void* session_handle, void* mo_record) {
  Engine& engine = Engine::Get();
  durnet::Session* session = FindSession(engine, session_handle);
  if (session == nullptr || mo_record == nullptr) return -1;
  const char* uri = RecordUri(mo_record);
  if (engine.reject_code != 0) {
    engine.rejections.push_back({session->id, mo_record, uri, engine.reject_code});
    engine.AddEvent(durnet::Format("durnet: session %u rejected MO %s with %d", session->id,
                                   Printable(uri), engine.reject_code));
    return engine.reject_code;
  }
  session->records.push_back(mo_record);
  engine.AddEvent(durnet::Format("durnet: session %u accepted MO %s", session->id, Printable(uri)));
  return 0;
}
