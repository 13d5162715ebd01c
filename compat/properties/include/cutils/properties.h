// System properties, as declared by the platform's <cutils/properties.h>.
// This host has no property service; properties.cpp stands in for it.
#ifndef CUTILS_PROPERTIES_H_
#define CUTILS_PROPERTIES_H_

#ifdef __cplusplus
extern "C" {
#endif

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

// Copies the value of `key` into `value` (PROPERTY_VALUE_MAX bytes) and
// returns its length. An unset property yields `default_value` (or "" when
// it is null).
int property_get(const char* key, char* value, const char* default_value);

// Sets `key` to `value`. Returns 0, or -1 when the value is longer than
// PROPERTY_VALUE_MAX - 1 characters or the property cannot be stored.
int property_set(const char* key, const char* value);

#ifdef __cplusplus
}
#endif

#endif  // CUTILS_PROPERTIES_H_
