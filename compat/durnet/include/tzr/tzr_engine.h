/*
 * Public interface of the device-management engine: plug-in manager,
 * sessions, the generic management tree, allocation and logging.
 */
#ifndef TZR_TZR_ENGINE_H_
#define TZR_TZR_ENGINE_H_

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Plug-in manager and sessions. */
typedef int (*tzr_plugin_register_cb)(void* session, const char* uri);
int tzr_plugin_mgr_register(const char* root_uri, tzr_plugin_register_cb callback);
int tzr_sml_session_add_mo(void* session, void* mo_record);

/* Generic management tree. */
int tzr_tree_init(const char* location, void* arg);
int tzr_tree_close(void* data);
int tzr_tree_is_node(const char* uri, void* data);
int tzr_tree_findURN(const char* urn, char*** uri_list, void* data);
int tzr_tree_get(const char* uri, char** value, void* data);
int tzr_tree_set(const char* uri, const char* value, void* data);
int tzr_tree_getNodeACL(const char* uri, char** acl, void* data);
int tzr_tree_setNodeACL(const char* uri, const char* acl, void* data);
int tzr_tree_delete(const char* uri, void* data);
int tzr_tree_exec(const char* uri, const char* cmd_data, const char* correlator, void* data);

/* Platform services. */
void* tzr_pl_malloc(size_t size);
void tzr_pl_free(void* block);
char* tzr_pl_strdup(const char* s);
size_t tzr_pl_strlen(const char* s);
void tzr_pl_logPrefix(int level, const char* format, ...);
void tzr_pl_logMsg(const char* format, ...);

#ifdef __cplusplus
}
#endif

#endif /* TZR_TZR_ENGINE_H_ */
