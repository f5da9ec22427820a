// Host stand-in for the device's system-property store.
// On Linux the store lives in the process; it can be seeded from a file of "key=value" lines named by
// the environment variable ZELO_PROPERTIES_FILE (read once, at the first property access).
#ifndef ZELO_PLATFORM_SYSTEM_PROPERTIES_H
#define ZELO_PLATFORM_SYSTEM_PROPERTIES_H

#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the value of `name` (at most PROP_VALUE_MAX - 1 bytes and a terminator) into `value`;
   returns its length, 0 when the property is unset (then `value` is the empty string). */
int __system_property_get(const char* name, char* value);
/* Sets `name` to `value`; an empty value removes it. Returns 0, or -1 for a null or over-long name
   or value. */
int __system_property_set(const char* name, const char* value);

/* Test hooks: remove every property (the seed file is not read again). */
void zeloPlatformPropertiesClear(void);

#ifdef __cplusplus
}
#endif

#endif
