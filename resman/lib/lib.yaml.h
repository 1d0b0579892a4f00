// lib.yaml.h: the YAML configuration store: schemas, loading, writing and its overrides of the
// library environment.
#pragma once

#include "vorn.h"

#include <cstdarg>
#include <cyaml/cyaml.h>
#include <string>

// The libcyaml log function of every YAML file of the system: "YAML: " and the message,
// without its line end, through vvnSysLog. A warning sets the store's warning flag to -2,
// an error to -1.
void sysLogYaml(cyaml_log_t level, void *ctx, const char *fmt, va_list args);

// libcyaml, opened at the first YAML document (lib.dl.h).
struct VnCyaml_ {
  void *lib;
  decltype(&::cyaml_load_data) cyaml_load_data;
  decltype(&::cyaml_load_file) cyaml_load_file;
  decltype(&::cyaml_save_data) cyaml_save_data;
  decltype(&::cyaml_free) cyaml_free;
  decltype(&::cyaml_strerror) cyaml_strerror;
  decltype(&::cyaml_mem) cyaml_mem;
};
const VnCyaml_ &vnCyaml_();
// libcyaml's default allocator, through the opened library: the mem_fn of a configuration.
void *vnCyamlMem_(void *ctx, void *ptr, size_t size);

// The libcyaml configuration of the store: sysLogYaml, the default allocator, warnings
// and errors, unknown keys skipped.
extern const cyaml_config_t vnYamlConfig_;

// Schemas of the store's documents (top-level pointers to the record).
extern const cyaml_schema_value_t vornConfSchema_;
extern const cyaml_schema_value_t qConfSchema_;
extern const cyaml_schema_value_t ugConfSchema_;
extern const cyaml_schema_value_t uConfSchema_;
extern const cyaml_schema_value_t hgConfSchema_;
extern const cyaml_schema_value_t limitConfSchema_;
extern const cyaml_schema_value_t paramsConfSchema_;
extern const cyaml_schema_value_t powerConfSchema_;
extern const cyaml_schema_value_t scaleConfSchema_;
extern const cyaml_schema_value_t ressResourcesSchema_;
extern const cyaml_schema_value_t sharedResSchema_;

// List entries and field tables of the sections, for the schemas above.
extern const cyaml_schema_value_t vnHostEntry_;
extern const cyaml_schema_value_t vnQueueEntry_;
extern const cyaml_schema_value_t vnUgroupEntry_;
extern const cyaml_schema_value_t vnUserEntry_;
extern const cyaml_schema_value_t vnHgroupEntry_;
extern const cyaml_schema_value_t vnLimitEntry_;
extern const cyaml_schema_value_t vnAppProfileEntry_;
extern const cyaml_schema_field_t vnParamsFields_[];
extern const cyaml_schema_field_t vnPowerFields_[];
extern const cyaml_schema_field_t vnScaleFields_[];

// Loads one YAML document of the store from bytes: the format rules that libcyaml does
// not check itself (strict numbers, enumerations given as numbers, repeated unknown keys,
// the warning for an unknown key) are checked first, then libcyaml loads it. Returns
// CYAML_OK with *out set (null for an empty document) or libcyaml's error.
cyaml_err_t vnYamlLoadData_(const char *data, size_t len, const cyaml_schema_value_t *schema,
                            void **out);
// The same for a file; *missing is set when the file does not exist (nothing logged).
cyaml_err_t vnYamlLoadFile_(const char *path, const cyaml_schema_value_t *schema, void **out,
                            bool *missing);
// Releases a document loaded or built for a schema; null does nothing.
cyaml_err_t vnYamlFree_(const cyaml_schema_value_t *schema, void *doc);
// Releases the texts and lists inside one record of a mapping, leaving its numbers.
void vnYamlFreeFields_(const cyaml_schema_field_t *fields, void *record);
// Releases a list of count entries of the entry schema; *array becomes null, *count 0.
void vnYamlFreeList_(const cyaml_schema_value_t *entry, void **array, int *count);

// Field shorthands of the store's schemas: a text with an upper length (CYAML_UNLIMITED
// for none), an integer, and a list of texts with its X_count member.
#define VN_YAML_TEXT(key, type, member, max)                                                       \
  CYAML_FIELD_STRING_PTR(key, CYAML_FLAG_POINTER, type, member, 0, max)
#define VN_YAML_OTEXT(key, type, member, max)                                                      \
  CYAML_FIELD_STRING_PTR(key, CYAML_FLAG_POINTER | CYAML_FLAG_OPTIONAL, type, member, 0, max)
#define VN_YAML_OINT(key, type, member) CYAML_FIELD_INT(key, CYAML_FLAG_OPTIONAL, type, member)
#define VN_YAML_OLIST(key, type, member, entry, max)                                               \
  CYAML_FIELD_SEQUENCE_COUNT(key, CYAML_FLAG_POINTER | CYAML_FLAG_OPTIONAL, type, member,          \
                             member##_count, entry, 0, max)
// A list entry that is a text without bound.
extern const cyaml_schema_value_t vnYamlTextEntry_;
// The "%s/%s" path of a store file; false when it would not fit the 4096-byte bound.
bool vnYamlPath_(const char *dir, const char *file, std::string &path);

// Host name ranges: node[01-12] stands for node01 ... node12.
// Expands one word into a library buffer (valid until the next call) of names joined by
// single blanks; returns the number of names (1 for a word that is no range).
int expandHostList(const char *inname, char **outname);
// Expands every blank-separated word of str, which it releases; returns a new text, or
// null when str is null or holds no word.
char *expandHostListReplace(char *str);
// Expands the names of the cluster's host entries in place: one entry per name.
void expandHostStruct(struct cluster *cluster);
char *dup_name(const char *name);
char **dup_namelist(char **names, int count);

// Writer steps.
// Keeps a copy of confPath/confFile as confPath/history/confFile.<stamp>.<ms> and prunes
// copies of the same file older than 31 days; 0 when saved or nothing to save.
int confSaveHistory(const char *confPath, const char *confFile);
// Saves a sub-file document through its schema (history copy, then an atomic replace).
int writeConfFile(const char *confPath, const char *filename, const void *conf,
                  const cyaml_schema_value_t *schema);

// Configuration-store overrides of the library environment.
// The floating client host name ("ip-a-b-c-d"), or null.
extern char *myIPHostname;
// Sets the CGROUP_* switches named by the words of cgroupStr.
void setCgroup(const char *cgroupStr);
// True when the store says that a caller list's built-in default of key must not be
// filled: VN_ROOT_REX when general.rootcanrun is "no". The defaults step asks it for each
// key before it fills the built-in default.
bool initenvStoreSkipsDefault_(const char *key);
// The local host name and the IPv4 resolver of the floating-client rule; tests replace
// them. A null member restores the system's.
struct vnEnvHostFns_ {
  int (*hostName)(char *buf, size_t len);
  bool (*resolve)(const char *name, unsigned char addr[4]);
};
void vnSetEnvHostFns_(vnEnvHostFns_ fns);
