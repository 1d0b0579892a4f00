// lib.h: the library's internal calls and state, shared by its own source files and
// by the services; user programs use vorn.h only.
#pragma once

#include "vorn.h"

// The version every log line and banner carries.
#define VN_VERSION "10.25.0.260"
#define VN_BANNER "TrevaneZEL " VN_VERSION ", Jun 28 2026"

// ---- clock --------------------------------------------------------------------------

// Every rule with a time window (repeat suppression, negative caches, history pruning)
// reads the time from here, so tests can set it.
using vnClockFn = time_t (*)();
time_t vnTime_();
// Installs a clock; null restores the system clock. Returns the previous one.
vnClockFn vnSetClock_(vnClockFn fn);

// ---- error numbers and messages -----------------------------------------------------

// Expands the first of the library's log directives ("%M", else "%m", else "%k") of fmt
// into buf (4096 bytes); returns fmt itself when it holds none. errnum is the system
// error number saved by the caller at entry.
const char *err_str_(int errnum, const char *fmt, char *buf);

inline constexpr size_t VN_ERR_FMT_BUF = 4096;

// ---- library environment ----------------------------------------------------------

// Indexes of genParams_, the library's own parameter list (32 keys and the end entry).
enum vnGenParamIndex {
  VN_CONFDIR,
  VN_SERVERDIR,
  VN_LS_DEBUG,
  VN_EXE_DEBUG,
  VN_STRIP_DOMAIN,
  VN_LS_PORT,
  VN_EXE_PORT,
  VN_LOG_MASK,
  VN_SERVER_HOSTS,
  VN_AUTH,
  VN_USE_HOSTEQUIV,
  VN_ID_PORT,
  VN_EXE_TIMEOUT,
  VN_API_CONNTIMEOUT,
  VN_API_RECVTIMEOUT,
  VN_AM_OPTIONS,
  VN_TMPDIR,
  VN_LOGDIR,
  VN_INTERACTIVE_STDERR,
  NO_HOSTS_FILE,
  VN_SHAREDIR,
  CGROUP_ROOT,
  CGROUP_CPU,
  CGROUP_MEM,
  CGROUP_GPU,
  TT_RWAIT_SELECT,
  VN_NORESREQ_CHECK,
  VN_ENV_PREFIX,
  VN_PORTS,
  CGROUP_ACCT,
  VN_LIMIT_VIEW,
  VN_SIMULATE_NUMA,
  VN_GEN_PARAM_COUNT
};

extern config_param genParams_[VN_GEN_PARAM_COUNT + 1];
extern int errLineNum_;
extern char *vnTmpDir_;

// Loads the library environment on the first call; fills userEnv (may be null) on
// every call. pathname is the configuration directory used when neither VN_ENVDIR
// nor VN_CONFDIR is set. Returns 0 or -1 with vnerrno set.
int initenv_(config_param *userEnv, const char *pathname);

// A vn.conf logical line of this many characters or more is malformed.
inline constexpr size_t VN_CONF_MAX_LINE = 32767;

// Reads vn.conf of confPath (null: $VN_ENVDIR, else /vorntop/etc) into both lists, which
// must be fully unset (either may be null). 0, or -1 with vnerrno: 0 when the file
// cannot be opened, 3 for a list with values, 23 when memory ran out, else the error of
// the first malformed line, whose number is in errLineNum_ (the good lines still count).
int readconfenv_(config_param *pList1, config_param *pList2, const char *confPath);

// The configuration store's part of the defaults step: overrides genParams_ from vn.yaml
// and, when list is not null, gives the caller list the store's defaults (the first load
// also passes genParams_ itself as list). Called after the built-in defaults of genParams_
// and before CGROUP_ROOT is reset and the caller list's built-in defaults are filled.
// After the first load, whatever genParams_ already held is put back afterwards, so the
// store only fills keys still unset there.
void initenvStoreOverrides_(config_param *list);

// Forgets the loaded environment: frees genParams_ values and clears the once flag,
// errLineNum_ and the temporary directory. For tests, which load it many times.
void initenvReset_();

// -- end of library environment (internal)

// ---- word, line and string utilities ------------------------------------------------

// The next logical line of fp, or null at end of input, in a heap buffer that the next
// call frees. LineCount (may be null) counts physical lines; confFormat 1 turns on
// comments and continuation lines, 0 reads through mygetc.
char *getNextLineD_(FILE *fp, int *LineCount, int confFormat);
// The same, skipping lines that are empty or hold only blanks.
char *getNextLineC_(FILE *fp, int *LineCount, int confFormat);
// The next raw line (at most 8191 characters, newline kept) that is neither blank nor a
// comment, from its first non-blank character; null at end of file.
char *nextline_(FILE *f);
void subNewLine_(char *instr);

// A logical-line reader with a buffer of its own, for readers that must not replace the
// line their caller holds from getNextLineD_. At most maxStored characters of a line are
// kept; the rest is read and dropped, and length() still tells the whole length.
class vnLineReader_ {
public:
  explicit vnLineReader_(size_t maxStored = SIZE_MAX) : maxStored_(maxStored) {}
  ~vnLineReader_();
  vnLineReader_(const vnLineReader_ &) = delete;
  vnLineReader_ &operator=(const vnLineReader_ &) = delete;
  // As getNextLineC_; the text is valid until the next call.
  const char *next(FILE *fp, int *LineCount, int confFormat);
  // Length of the last line after trailing blanks were dropped, stored or not.
  size_t length() const { return length_; }
  // Number of the physical line on which the last line began (LineCount plus one as it
  // stood before that line).
  int lineNumber() const { return lineNumber_; }

private:
  size_t maxStored_;
  char *buf_ = nullptr;
  size_t cap_ = 0;
  size_t length_ = 0;
  int lineNumber_ = 0;
};

// Like getNextWord_, but a word also ends before ',', '[' or ']'.
char *getNextWord1_(char **line);
// The next value, which may be enclosed in ch1 ... ch2 and then span several words
// (joined by single blanks); null with vnerrno 67 when the closing ch2 never comes.
char *getNextValueQ_(char **line, char ch1, char ch2);

int isanumber_(const char *word);
void strToLower_(char *name);

// The first command word of a command text and its length (quotes excluded).
char *getCmdPathName_(const char *cmdStr, int *cmdLen);
// Writes oldCmdArgs with its first command word replaced by that of newCmdArgs into
// outCmdArgs (outLen bytes); -1 when the result does not fit.
int replace1stCmd_(const char *oldCmdArgs, const char *newCmdArgs, char *outCmdArgs, int outLen);

// -- end of word, line and string utilities (internal)

// ---- logger -------------------------------------------------------------------------

// -- end of logger (internal)

// ---- signals and sleeping -----------------------------------------------------------

// -- end of signals and sleeping (internal)

// ---- host names and host lists ------------------------------------------------------

// -- end of host names and host lists (internal)

// ---- containers ---------------------------------------------------------------------

// -- end of containers (internal)

// ---- time windows and small utilities -----------------------------------------------

// -- end of time windows and small utilities (internal)

// ---- sockets, framing and common codecs ----------------------------------------------

// -- end of sockets, framing and common codecs (internal)

// ---- YAML configuration store -------------------------------------------------------

#include <cyaml/cyaml.h>
#include <string>

// The libcyaml log function of every YAML file of the system: "YAML: " and the message,
// without its line end, through vvnSysLog. A warning sets the store's warning flag to -2,
// an error to -1.
void sysLogYaml(cyaml_log_t level, void *ctx, const char *fmt, va_list args);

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
#define VN_YAML_TEXT(key, type, member, max)                                                  \
  CYAML_FIELD_STRING_PTR(key, CYAML_FLAG_POINTER, type, member, 0, max)
#define VN_YAML_OTEXT(key, type, member, max)                                                 \
  CYAML_FIELD_STRING_PTR(key, CYAML_FLAG_POINTER | CYAML_FLAG_OPTIONAL, type, member, 0, max)
#define VN_YAML_OINT(key, type, member) CYAML_FIELD_INT(key, CYAML_FLAG_OPTIONAL, type, member)
#define VN_YAML_OLIST(key, type, member, entry, max)                                          \
  CYAML_FIELD_SEQUENCE_COUNT(key, CYAML_FLAG_POINTER | CYAML_FLAG_OPTIONAL, type, member,      \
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

// -- end of YAML configuration store
