// vorn.h: the public records and calls of the client library.
// Results of queries live in library-owned storage valid until the next call of the
// same function; failures return -1 or a null pointer with vnerrno set.
// The library is single-threaded and not re-entrant: its results and state are
// process-wide and unguarded, so a program with threads serialises its calls.
#pragma once

#include "lib.export.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <syslog.h>

// ---- error numbers and messages --------------------------------------------------

// Base library error numbers; the text of each is in vnErrMsg.
enum vnErrorNumber {
  VNE_NONE = 0,
  VNE_RPC = 1,
  VNE_MSG_IO = 2,
  VNE_BAD_ARGS = 3,
  VNE_NO_MASTER = 4,
  VNE_LS_DOWN = 5,
  VNE_LS_PROTOCOL = 6,
  VNE_SOCKET = 7,
  VNE_ACCEPT = 8,
  VNE_TASK_FILE = 9,
  VNE_FEW_HOSTS = 10,
  VNE_NO_HOST = 11,
  VNE_TIMEOUT = 12,
  VNE_NO_TT = 13,
  VNE_LS_DENIED = 14,
  VNE_LS_IGNORED = 15,
  VNE_LS_UNKNOWN_HOST = 16,
  VNE_LOCKED = 17,
  VNE_NOT_LOCKED = 18,
  VNE_UNKNOWN_MODEL = 19,
  VNE_SIGNAL = 20,
  VNE_BAD_RESREQ = 21,
  VNE_NO_CHILD = 22,
  VNE_NO_MEM = 23,
  VNE_NO_CONF = 24,
  VNE_BAD_ENV = 25,
  VNE_LS_NO_SERVICE = 26,
  VNE_EXE_NO_SERVICE = 27,
  VNE_EXE_BUSY = 28,
  VNE_BAD_USER = 29,
  VNE_ROOT = 30,
  VNE_USER_DENIED = 31,
  VNE_BAD_OPCODE = 32,
  VNE_EXE_PROTOCOL = 33,
  VNE_EXE_CALLBACK = 34,
  VNE_EXE_NO_MEM = 35,
  VNE_EXE_FATAL = 36,
  VNE_EXE_PTY = 37,
  VNE_EXE_SOCKETPAIR = 38,
  VNE_EXE_FORK = 39,
  VNE_NO_PRIV_PORT = 40,
  VNE_GETWD = 41,
  VNE_LOST = 42,
  VNE_NO_SUCH_CHILD = 43,
  VNE_PERM = 44,
  VNE_PTY_MODE = 45,
  VNE_BAD_HOST = 46,
  VNE_TT_PROTOCOL = 47,
  VNE_WAIT = 48,
  VNE_SETSTDIN = 49,
  VNE_RPID_LIST = 50,
  VNE_BAD_CLUSTER = 51,
  VNE_TTY_VERSION = 52,
  VNE_EXECV = 53,
  VNE_NO_DIR = 54,
  VNE_DIR_ACCESS = 55,
  VNE_BAD_SERVICE_ID = 56,
  VNE_NOT_ZEL_HOST = 57,
  VNE_UNKNOWN_RES_NAME = 58,
  VNE_UNKNOWN_RES_VALUE = 59,
  VNE_TASK_EXISTS = 60,
  VNE_TASK_MISSING = 61,
  VNE_TASK_TABLE_FULL = 62,
  VNE_RLIMIT = 63,
  VNE_BAD_INDEX_LIST = 64,
  VNE_LS_NO_MEM = 65,
  VNE_TT_INIT = 66,
  VNE_CONF_SYNTAX = 67,
  VNE_FILE = 68,
  VNE_CONNECT = 69,
  VNE_SELECT = 70,
  VNE_EOF = 71,
  VNE_ACCT_FORMAT = 72,
  VNE_BAD_TIME = 73,
  VNE_FORK = 74,
  VNE_PIPE = 75,
  VNE_ESUB = 76,
  VNE_AUTH = 77,
  VNE_OPEN = 78,
  VNE_NO_CHANNEL = 79,
  VNE_BAD_CHANNEL = 80,
  VNE_INTERNAL = 81,
  VNE_PROTOCOL = 82,
  VNE_SYSCALL = 83,
  VNE_RUSAGE = 84,
  VNE_NO_SHARED_RES = 85,
  VNE_BAD_RES_NAME = 86,
  VNE_EXE_PARENT = 87,
  VNE_SETLOCALE = 88,
  VNE_CATOPEN = 89,
  VNE_I18N_NO_MEM = 90,
  VNE_ALLOC = 91,
  VNE_NULL_FILE = 92,
  VNE_SLAVE_NOT_READY = 93,
  VNE_MASTER_DOWN = 94,
  VNE_HOST_INVALID = 95,
  VNE_HOST_NOT_ALLOWED = 96,
  VNE_HOST_REJECTED = 97,
  VNE_HOST_EXISTS = 98,
  VNE_NERR = 99
};

// Reply codes of the load information and remote execution services that have no
// base equivalent are reported as this offset plus the code.
inline constexpr int VNE_SERVICE_BASE = 10000;

VN_EXPORT extern int vnerrno;
VN_EXPORT extern int vnNerr;
VN_EXPORT extern const char *const vnErrMsg[];

// The message of the current vnerrno, in a buffer valid until the next call.
VN_EXPORT const char *vnSysMsg();
// Writes "usrMsg: " (when usrMsg is not null), the current message and a newline to stderr.
VN_EXPORT void vnPerror(const char *usrMsg);

// ---- logging ----------------------------------------------------------------------

#include <sys/types.h>

// Levels beyond syslog's LOG_DEBUG.
#define LOG_DEBUG1 8
#define LOG_DEBUG2 9
#define LOG_DEBUG3 10

// Writes one time-stamped line to fp; repeats within 600 s are counted, not written.
// level is 0..10, or -1 for a line without a level letter.
VN_EXPORT void logErrorf(int level, FILE *fp, const char *fmt, va_list ap);
VN_EXPORT void vnErrLog(FILE *fp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Log classes: bits that code tests before it logs a debug message.
enum vnLogClass {
  LC_SCHED = 0x1,
  LC_EXEC = 0x2,
  LC_TRACE = 0x4,
  LC_COMM = 0x8,
  LC_RPC = 0x10,
  LC_FAIR = 0x20,
  LC_FILE = 0x80,
  LC_AUTH = 0x200,
  LC_DEP = 0x400,
  LC_SIGNAL = 0x1000,
  LC_PS = 0x4000,
  LC_SYS = 0x8000,
  LC_JLIMIT = 0x10000,
  LC_PEND = 0x80000,
  LC_LOADINDX = 0x200000,
  LC_JGRP = 0x400000,
  LC_JARRAY = 0x800000,
  LC_MPI = 0x1000000,
  LC_ELS = 0x2000000,
  LC_SWITCH = 0x4000000,
  LC_PERFM = 0x8000000,
  LC_SS = 0x10000000,
};

VN_EXPORT extern int logclass;
VN_EXPORT extern int timinglevel;

// Where messages go: the system logger, the program's log file or standard error.
enum vnLogDest { LOGTO_SYS = 0, LOGTO_FILE = 1, LOGTO_STDERR = 2 };

// Chooses the destination and mask: standard error when use_stderr is set, else the
// file "path/ident.host.log" when path is given and usable, else the system logger.
// logMask is a level name (null: LOG_INFO); an invalid name gives LOG_WARNING.
VN_EXPORT void vnOpenLog(const char *ident, const char *path, int use_stderr, const char *logMask);

// Logs one message at a level; "%M" gives the library error text, "%m" or "%k" the
// system error text of the error number current at the call. (No printf format check:
// the compiler does not know "%M" and "%k", and every caller uses them.)
VN_EXPORT void vnSysLog(int level, const char *fmt, ...);
VN_EXPORT void vvnSysLog(int level, const char *fmt, va_list ap);

// The mask of levels written: bit n for level n. Read inline so that a message below
// the mask costs one bit test; set it only through vnOpenLog and vnSetLogMask.
VN_EXPORT extern int vnLogMask_;
inline bool vnLogEnabled_(int level) {
  return (unsigned)level < 32u && (((unsigned)vnLogMask_ >> level) & 1u);
}
// A message below the mask is dropped before the call: its arguments are not evaluated.
#define vnSysLog(level, ...) (vnLogEnabled_(level) ? vnSysLog(level, __VA_ARGS__) : (void)0)

// The mask of a level name; *msg gets null or a warning about an invalid name.
VN_EXPORT int getLogMask(char **msg, const char *logMask);
// Sets the mask of every destination; returns the system logger's previous mask.
VN_EXPORT int vnSetLogMask(int maskpri);
// Sets up a command's logging from VN_CMD_LOGDIR, VN_CMD_LOG_MASK, VN_LOG_MASK,
// VN_DEBUG_CMD and VN_TIME_CMD. Returns 0.
VN_EXPORT int vnInitDebug(const char *appName);
// Closes the connection to the system logger when that is the destination.
VN_EXPORT void vnCloseLog();
// Forgets the log file; later messages go to the system logger.
VN_EXPORT void vnCloseLog_ext();
// Gives the log file to user uid and the user's primary group. 0, or when logging to
// standard error; -1 when there is no log file or the change fails.
VN_EXPORT int vnLogChown(uid_t uid);

// ---- library environment ----------------------------------------------------------

// One entry of a parameter list; a list ends with an entry whose paramName is null.
struct config_param {
  const char *paramName; // the key; not owned by the list
  char *paramValue;      // heap copy owned by the list, or null when unset
};

// Fills a caller list (all values unset) from vn.conf of confPath (null: the directory
// named by VN_ENVDIR, else /vorntop/etc), then fills its defaults; environment variables
// are not applied. Always 0. The library environment is loaded first if it was not.
VN_EXPORT int vnReadConfEnv(config_param *paramList, const char *confPath);

// The temporary directory: VN_TMPDIR, else $TMPDIR, else /tmp, the first that names an
// existing directory. Chosen once per process and not checked again.
VN_EXPORT char *getTempDir_();

// Bits of enabledServices(), from the switches of jobwatchd.yaml in VN_ENVDIR.
enum vnEnabledService {
  VN_ENABLED_JOBWATCHD = 1,
  VN_ENABLED_VNCROND = 2,
  VN_ENABLED_ZELRESTD = 4,
};
VN_EXPORT int enabledServices();

// Writes the version banner (product.<command> in VN_ENVDIR, else the built-in one) to
// stderr.
VN_EXPORT void printVersion(const char *argv0);

// The current directory in path (at least 4096 bytes), as PWD (or CWD) spells it when
// that names the same directory; null with vnerrno VNE_GETWD when it cannot be found.
VN_EXPORT char *mygetwd_(char *path);

// -- end of library environment

// ---- word, line and string utilities ------------------------------------------------
// Functions that return text return a library-owned buffer that the next call of the
// same function overwrites.

// The range of user-given integers: the lower bound is one above the 32-bit minimum.
inline constexpr long long VN_INT_MIN = -2147483646LL;
inline constexpr long long VN_INT_MAX = 2147483647LL;
// Longest word the word splitters return; a longer word is cut to this length and the
// text pointer still moves past the whole word.
inline constexpr size_t VN_MAX_WORD = 16383;
// my_getopt writes an error message of at most this many bytes (zero included) into the
// caller's buffer *errMsg, which must be at least this large.
inline constexpr size_t VN_GETOPT_MSG_LEN = 1024;

// The next logical line of fp (comments, quotes and continuation lines in configuration
// mode, confFormat 1) with every white-space character a blank and trailing blanks
// dropped, skipping lines that hold nothing else; null at end of input. confFormat 0
// reads the file's descriptor through the 64 KiB buffer of mygetc.
VN_EXPORT char *getNextLine_(FILE *fp, int confFormat);
// A byte of the file's descriptor read through a 64 KiB library buffer; -1 at end of
// file or on a read error. reset_mygetc() empties the buffer: call it before another file.
VN_EXPORT int mygetc(FILE *f);
VN_EXPORT void reset_mygetc();

// Each takes the address of a text pointer and moves it past what it returns.
// getNextWord_: the next run of non-white characters; null when none is left.
VN_EXPORT char *getNextWord_(char **line);
// Words separated by any character of set; the pointer stops at the delimiter.
VN_EXPORT char *getNextWordSet(char **line, const char *set);
VN_EXPORT int charInSet(char c, const char *set);
// The next token of a resource text: one leading ':', '=', ' ' or ',' is skipped and the
// token runs to the next ':', '=' or ','. Tokens longer than 4095 characters are cut.
VN_EXPORT char *getNextToken(char **sp);
// An integer pair "a/b" from the next token; a missing part is 2147483647. 0 or -1.
VN_EXPORT int getValPair(char **resReq, int *val1, int *val2);

// Quoted strings of the event files: a blank, a double quote, the text with every
// double quote doubled, and a closing double quote. addQStr returns 0 or -1.
VN_EXPORT int addQStr(FILE *log_fp, const char *str);
// Copies the first quoted string of q into str (which must hold strlen(q) + 1 bytes) and
// returns the characters of q consumed up to the closing quote, or -1.
VN_EXPORT int stripQStr(const char *q, char *str);

VN_EXPORT int isdigitstr_(const char *string);
// 1 when the whole text is a decimal integer within VN_INT_MIN..VN_INT_MAX.
VN_EXPORT int isint_(const char *word);
// 1 when the text is all digits with a value of at most 2147483647.
VN_EXPORT int islongint_(const char *word);
// The leading decimal number when it lies within VN_INT_MIN..VN_INT_MAX, else 0.
VN_EXPORT int64_t atoi64_(const char *word);
// A heap copy of s (of "" for null); null when memory is short.
VN_EXPORT char *putstr_(const char *s);
// Replaces every newline and carriage return of s in place by r ('_'); returns s.
VN_EXPORT char *strReplaceReturnWith(char *s, char r);
VN_EXPORT char *strReplaceReturn(char *s);
// Appends strToAdd within bufferLength bytes in total; 0, or -1 when it was cut or absent.
VN_EXPORT int vnStrcat(char *trustedBuffer, int bufferLength, const char *strToAdd);
VN_EXPORT void *myrealloc(void *ptr, size_t size);
// The directory part of a path (before its last '/' or '\\'), or null when there is none.
VN_EXPORT char *getLowestDir_(const char *filePath);

// Long options: ostr lists names each followed by '|' (no argument) or ':' (one
// argument). Returns the matched name (in a library copy of ostr), null at the end of
// the options, or ":" after an error written to *errMsg (else to stderr). Uses optind
// and optarg of <unistd.h>.
VN_EXPORT char *my_getopt(int nargc, char **nargv, const char *ostr, char **errMsg);

// -- end of word, line and string utilities

// ---- signals and sleeping -----------------------------------------------------------

// Signals travel between hosts in a portable numbering of NSIG_MAP entries; sig_map
// gives the local signal of each portable number and sigSymbol its name.
#define NSIG_MAP 31
VN_EXPORT extern const int sig_map[NSIG_MAP];
VN_EXPORT extern const char *const sigSymbol[NSIG_MAP];

// The portable number of a local signal; negative values pass unchanged, an unknown
// signal gives 0 below 31 and itself from 31 on.
VN_EXPORT int sig_encode(int sig);
// The local signal of a portable number; 31..64 and negative values pass unchanged,
// anything above 64 gives 0.
VN_EXPORT int sig_decode(int sig);
// A local signal from a name (with or without "SIG") or a number below 66; -1 otherwise.
VN_EXPORT int getSigVal(const char *sigString);
// The name of a portable number ("UNKNOWN" outside the table), valid until the next call.
VN_EXPORT char *getSigSymbol(int sig);
// The names of portable numbers 1..30, each followed by a blank, valid until the next call.
VN_EXPORT char *getSigSymbolList();

// -- end of signals and sleeping

// ---- message catalogue and time texts -----------------------------------------------
// Shared by the services and the commands. Texts live in static buffers that the next
// call of the same function overwrites.

// Marks the layer as started; the module id is kept for the callers' symmetry. Returns 0.
VN_EXPORT int _i18n_init(int modId);
// Ends the layer. Returns 0.
VN_EXPORT int _i18n_end(int catId);
// Has no effect on any output; kept so that callers can prepare the time texts.
VN_EXPORT void _i18n_ctime_init(int catId);
// The local time of *t in an 80-byte buffer, after the ctime text, by formatId: 1 no
// newline, 2 no weekday and no newline, 3 weekday to seconds, 4 month to minutes,
// 5 "mm/dd/yyyy", 6 "hh:mm:ss", anything else the whole ctime text with its newline.
// An unrepresentable time gives "".
VN_EXPORT char *_i18n_ctime(int catId, int formatId, const time_t *t);
// The formatted text in a 1024-byte buffer; a longer text is cut.
VN_EXPORT char *_i18n_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The module ids of _i18n_init.
enum vnI18nModule { I18N_MOD_CMD = 1, I18N_MOD_SERVICE = 2 };

// -- end of message catalogue and time texts

// ---- host names and host lists ------------------------------------------------------

#include <netdb.h>
#include <netinet/in.h>

// The local host's official short name, resolved once; null (vnerrno VNE_BAD_HOST) when the
// local host name cannot be resolved, and the next call tries again.
VN_EXPORT char *vnGetHostName();
// Set for a program whose host look-ups must never ask VNLS.
VN_EXPORT void vnDnsSetMaster(int flag);
// Cuts a host name at its first dot, in place.
VN_EXPORT void stripDomain(char *name);
// The address word of a dotted a.b.c.d (a + b*256 + c*65536 + d*16777216), or 0 unless
// it is four numbers 0..255 with a first number other than 0.
VN_EXPORT unsigned int str2addr(const char *text);
// "%u.%u.%u.%u" of the bytes of an address word, lowest first, valid until the next call.
VN_EXPORT char *addr2str(unsigned int word);
// 1 when the address word lies in one of count "a.b.c.d/n" networks of list, else 0.
VN_EXPORT int is_in_cidr(unsigned int word, char **list, int count);
// The dotted address of the local host, or null when it cannot be resolved.
VN_EXPORT char *myhostip();

// Compact host lists: node[01-10] stands for node01 .. node10, zero-padded to the width
// of the first number. Results live in library storage replaced by the next call.

// The names of a blank-separated list of words, expanded; the array holds *count names
// and is not null-terminated. Null text: null and 0.
VN_EXPORT char **expandCompactHost(const char *text, int *count);
// The expanded names joined by single blanks. text must come from malloc: it is taken
// over and released. Null text gives "".
VN_EXPORT char *expandCompactHostStr(char *text);
// The names condensed into ranges, after sorting the caller's array in place.
VN_EXPORT char *condenseHostList(char **names, int count);
// condenseHostList over a blank-separated list.
VN_EXPORT char *condenseHostListStr(const char *text);
// Writes head[first-last] (or head and first alone when first >= last), the numbers
// zero-padded to width, with a blank in front when blank is set; returns the length.
// buffer must hold strlen(head) plus two padded numbers plus 5 bytes.
VN_EXPORT int sprintCond(char *buffer, const char *head, int first, int last, int width, int blank);
// Byte-wise comparison of two names given as pointers to char *, for qsort.
VN_EXPORT int hcomp(const void *a, const void *b);

// -- end of host names and host lists

// ---- calls for the user commands ----------------------------------------------------
// Public faces of the library's own look-ups, for programs that use vorn.h only.

// The library's record of a host name: its cache, the site hosts file, the system
// resolver and, away from the master, VNLS, as every library call resolves names.
// Library-owned; null with vnerrno VNE_BAD_HOST when the name does not resolve.
VN_EXPORT hostent *vnResolveHost(const char *name);

// -- end of calls for the user commands

// ---- containers ---------------------------------------------------------------------

// Links of an intrusive circular doubly linked list. A head is an hLinks of its own;
// an empty list's head points to itself both ways.
struct hLinks {
  hLinks *fwPtr;
  hLinks *bwPtr;
};

// One entry of an hTab. links comes first, so that an entry is its own list element.
struct hEnt {
  hLinks links;
  int *hData;    // the caller's pointer, of whatever type it likes
  char *keyname; // the table's own copy of the key
};

// The string-keyed hash table. The header belongs to the caller; the table owns the
// bucket array, the entries and the key copies.
struct hTab {
  hLinks *slotPtr; // size bucket heads, or null once released
  int numEnts;
  int size;
};

// The state of one walk over an hTab, kept by the caller.
struct sTab {
  hTab *tabPtr;
  int nIndex;    // the next bucket to open
  hEnt *hEntPtr; // the entry the walk considers next (may be the bucket head)
  hLinks *hList; // the head of the bucket being walked
};

typedef void (*HTAB_DATA_DESTROY_FUNC_T)(void *);

// Singly linked list: one record type for the head (num, next) and the elements
// (data, next).
struct slist {
  int num;
  void *data;
  slist *next;
};

struct slist_tr {
  slist *p; // the element the walk returns next
};

VN_EXPORT slist *slist_init();
VN_EXPORT int slist_addfirst(slist *lh, void *ptr);
VN_EXPORT int slist_addlast(slist *lh, void *ptr);
VN_EXPORT void *slist_rmfirst(slist *lh);
VN_EXPORT void *slist_rmlast(slist *lh);
VN_EXPORT void *slist_rm(slist *lh, void *ptr);
VN_EXPORT void slist_start_walk(slist *lh, slist_tr *pos);
// An element holding null data looks like the end of the walk.
VN_EXPORT void *slist_walk(slist_tr *pos);
// Null when src is null or memory runs out (vnerrno VNE_NO_MEM; nothing is left allocated).
VN_EXPORT slist *slist_dup(slist *src, int entry_size);
VN_EXPORT void slist_destroy(slist *lh);
VN_EXPORT void slist_destroy_free(slist *lh, void (*free_data)(void *));

// Circular doubly linked list with a head node (num counts the elements).
struct dlist {
  dlist *next;
  dlist *prev;
  int num;
  void *data;
};

struct dlist_tr {
  dlist *l; // the head of the list walked
  dlist *p; // the node last returned, the head at the start
};

VN_EXPORT dlist *dlist_init();
// The add calls return the new element count, or -1 with vnerrno VNE_NO_MEM when no node can
// be made (the list is left as it was).
VN_EXPORT int dlist_addfirst(dlist *l, void *data);
VN_EXPORT int dlist_addlast(dlist *l, void *data);
VN_EXPORT int dlist_add_ent_front(dlist *l, dlist *ent, void *data);
VN_EXPORT void *dlist_rm_ent(dlist *l, dlist *el);
VN_EXPORT void *dlist_rmfirst(dlist *l);
VN_EXPORT void *dlist_rmlast(dlist *l);
VN_EXPORT int dlist_find_rm(dlist *l, void *data);
VN_EXPORT void dlist_destroy(dlist *l);
VN_EXPORT void dlist_start_walk(dlist *l, dlist_tr *tr);
// The node last returned must stay in the list until the next step.
VN_EXPORT dlist *dlist_walk_fw(dlist_tr *tr);
VN_EXPORT dlist *dlist_walk_bk(dlist_tr *tr);

// String-keyed table with copied keys and chains kept sorted by key; it never grows.
struct hashentry {
  char *key;
  void *value;
  hashentry *next;
};

struct hashtable {
  int size;
  hashentry **table;
};

struct hashtable_it {
  hashtable *tab;
  hashentry *e; // the entry returned next
  int listn;    // the bucket of e
};

VN_EXPORT hashtable *ht_create(int size);
// A new key that cannot be stored leaves the table as it was, with vnerrno VNE_NO_MEM.
VN_EXPORT void ht_set(hashtable *tab, const char *key, void *value);
VN_EXPORT void *ht_get(hashtable *tab, const char *key);
VN_EXPORT void *ht_rm(hashtable *tab, const char *key);
VN_EXPORT void ht_destroy(hashtable *tab, void (*destroy_data)(void *));
VN_EXPORT void ht_free(hashtable *tab);
VN_EXPORT void ht_walk(hashtable *tab, void (*f)(const char *key, void *value));
VN_EXPORT void ht_start_iterate(hashtable *tab, hashtable_it *it);
// The entry just returned may be removed before the next call.
VN_EXPORT void *ht_iterate(hashtable_it *it, char **key);

// The same with unsigned 64-bit keys; a key's bucket is the key modulo size.
struct nHentry {
  uint64_t key;
  void *value;
  nHentry *next;
};

struct nHtable {
  int size;
  nHentry **table;
};

struct nHtable_it {
  nHtable *tab;
  nHentry *e;
  int listn;
};

VN_EXPORT nHtable *nht_create(int size);
VN_EXPORT void nht_set(nHtable *table, uint64_t key, void *value);
VN_EXPORT void *nht_get(nHtable *table, uint64_t key);
VN_EXPORT void *nht_rm(nHtable *table, uint64_t key);
VN_EXPORT void nht_destroy(nHtable *table, void (*destroy_data)(void *));
VN_EXPORT void nht_start_iterate(nHtable *table, nHtable_it *it);
VN_EXPORT void *nht_iterate(nHtable_it *it, uint64_t *key);

// Named trees: first-child and sibling links. Nodes other than the root are made by
// the owner, zero-filled, with a name of their own from the system heap.
struct tNode {
  void *data;
  char *name;
  tNode *left;  // previous sibling
  tNode *right; // next sibling
  tNode *parent;
  tNode *child; // first child
};

struct tTop {
  char *name;          // "/" followed by the name given at creation
  hashtable *node_tab; // the owner's index of nodes by name (65536 buckets)
  tNode *root;         // named "/", without data
  slist *leafs;        // the owner's list of leaves
};

VN_EXPORT tTop *tr_init(const char *name);
VN_EXPORT tNode *tr_add_child(tNode *parent, tNode *child);
VN_EXPORT tNode *tr_rm_node(tNode *node);
VN_EXPORT tNode *tr_next_node(tNode *n);
VN_EXPORT int tr_walk(tTop *tree, int (*f)(tNode *, tTop *));
VN_EXPORT int tr_walk_node(tTop *tree, tNode *n, int (*f)(tNode *, tTop *));
VN_EXPORT void tr_free_node(tNode *n, void (*f)(void *));
VN_EXPORT void tr_destroy_node(tNode *n, void (*f)(void *));
VN_EXPORT void tr_destroy(tTop *tree, void (*f)(void *));

// Callback queue: a circle of entries around a sentinel; the front is start->forw.
struct lsQueueEntry {
  lsQueueEntry *forw;
  lsQueueEntry *back;
  void *data;
};

// Answers 0 when val matches data. For lsQueueSort_ it receives two entries instead
// and answers a value above 0 when the first ranks above the second.
typedef int (*lsQueueCompareFn)(void *val, void *data, int hint);
typedef void (*lsQueueDestroyFn)(void *data);

struct lsQueue {
  lsQueueEntry *start;
  lsQueueCompareFn compare;
  lsQueueDestroyFn destroy;
};

// Sorted set of integers as a chain of nodes; the empty set is null. Nodes move between
// sets and a process-wide free list, and only collectFreeSet returns them to the system.
struct listSet {
  int64_t elem;
  listSet *next;
};

struct listSetIterator {
  listSet *pos; // the node returned next
};

VN_EXPORT listSet *listSetAlloc(int64_t elem);
VN_EXPORT void listSetFree(listSet *set);
VN_EXPORT void collectFreeSet();
VN_EXPORT listSet *listSetInsert(int64_t elem, listSet *set);
VN_EXPORT listSet *listSetDel(int64_t elem, listSet *set);
VN_EXPORT int listSetMember(int64_t elem, listSet *set);
VN_EXPORT int listSetEqual(listSet *set1, listSet *set2);
VN_EXPORT listSet *listSetDuplicate(listSet *set);
// The operations of two sets consume both and return the result.
VN_EXPORT listSet *listSetUnion(listSet *set1, listSet *set2);
VN_EXPORT listSet *listSetIntersect(listSet *set1, listSet *set2);
VN_EXPORT listSet *listSetSub(listSet *set1, listSet *set2);
VN_EXPORT listSet *listSetSelect(int64_t start, int64_t end, listSet *set);
VN_EXPORT int listSetGetEle(int k, listSet *set);
VN_EXPORT int listSetNumEle(listSet *set);
VN_EXPORT int *listSetToArray(listSet *set, int *len);
VN_EXPORT listSetIterator *listSetIteratorCreate();
VN_EXPORT void listSetIteratorAttach(listSet *set, listSetIterator *iter);
// The address of the current element (valid while its node stays in the set), and
// moves on; null at the end.
VN_EXPORT int64_t *listSetIteratorBegin(listSetIterator *iter);
VN_EXPORT int64_t *listSetIteratorGetNext(listSetIterator *iter);
VN_EXPORT int64_t *listSetIteratorEnd(listSetIterator *iter);
VN_EXPORT void listSetIteratorDetach(listSetIterator *iter);
VN_EXPORT void listSetIteratorDestroy(listSetIterator *iter);

// -- end of containers

// ---- time windows and small utilities -----------------------------------------------

// One opening interval of a day, in hours: opentime included, closetime excluded.
// -1 is before the day's start and 25 after its end: (-1, 25) is the whole day and
// (25, 25) marks a closed day.
struct windows {
  windows *nextwind;
  float opentime;
  float closetime;
};
typedef windows windows_t;

struct dayhour {
  short day;  // 1 Monday .. 7 Sunday
  float hour; // hour plus minutes / 60
};

// A week is windows_t *week[8], indexed by day 1..7; a null list says nothing of its day.
// addWindow overwrites the "-" of wordpair. 0, or -1 after a message naming context.
VN_EXPORT int addWindow(char *wordpair, windows_t *week[], const char *context);
VN_EXPORT void insertW(windows_t **window, float ohour, float chour);
VN_EXPORT void checkWindow(struct dayhour *dayhour, int *active, time_t *wind_edge, windows_t *wp,
                           time_t now);
VN_EXPORT void getDayHour(struct dayhour *dayPtr, time_t nowtime);
VN_EXPORT void delWindow(windows_t *wp);

// Password scrambling under the installation's scrambling key. Both return the same
// 64-byte library block (valid until the next call of either): 32 scrambled bytes, or
// the password followed by zero bytes.
VN_EXPORT char *encrypt_password(const char *password);
VN_EXPORT char *decrypt_password(const char *password);
// The 64 hexadecimal digits of the first 32 bytes of str (library buffer).
VN_EXPORT char *str2hex(const char *str);
// Up to 32 bytes from pairs of hexadecimal digits, zero-filled (library buffer).
VN_EXPORT char *hex2str(const char *dbstr);
// New strings for the caller to free; null with vnerrno VNE_NO_MEM when memory is short.
VN_EXPORT char *encryptPass(const char *pass);
VN_EXPORT char *decryptPass(const char *pass);

VN_EXPORT unsigned char hostValue();
VN_EXPORT long host_uptime();
VN_EXPORT int getBootTime(time_t *bootTime);

// Null for a count of 0, and null with vnerrno VNE_NO_MEM when memory is short.
VN_EXPORT void *safe_calloc(size_t number, size_t size);
VN_EXPORT int FCLOSEUP(FILE **fp);
VN_EXPORT char *mystrncpy(char *s1, const char *s2, int n);
// Reads one word from the terminal on standard input with echo off, into buffer of
// size bytes (a longer word is cut and the rest of it discarded). The terminal
// settings are restored on every path. 0, or -1 when they cannot be read, changed or
// restored (vnerrno VNE_SYSCALL), or for a null buffer or size 0 (vnerrno VNE_BAD_ARGS).
VN_EXPORT int readPassword(char *buffer, size_t size);
// Splits args in place; the vector (null-terminated) is the caller's to free.
VN_EXPORT char **parseCommandArgs(char *comm, char *args);

VN_EXPORT extern int linux_optind;
VN_EXPORT extern int linux_opterr;
VN_EXPORT extern int linux_optopt;
VN_EXPORT extern char *linux_optarg;
VN_EXPORT int linux_getopt(int nargc, char *const *nargv, const char *ostr);

VN_EXPORT void putMaskLevel(int level, char **para);
VN_EXPORT void openChildLog(const char *defLogFileName, const char *confLogDir, int use_stderr,
                            char **confLogMaskPtr);
VN_EXPORT void cleanDynDbgEnv();

VN_EXPORT int matchName(const char *pattern, const char *name);
VN_EXPORT int withinAddrRange(const char *addrRange, const char *address);
VN_EXPORT int compareAddrValues(const char *rangeStr, const char *valueStr);
VN_EXPORT int validateAddrRange(const char *addrRange);
VN_EXPORT int validateAddrValue(const char *rangeStr);
// The resource name of a GPU model (library buffer of 64 bytes).
VN_EXPORT char *gpuModel2resname(const char *model);

// -- end of time windows and small utilities

// ---- common records (usage, NUMA layout) ---------------------------------------------

// The general usage vector; a negative value was not measured.
struct vnRusage {
  double ru_utime;
  double ru_stime;
  double ru_maxrss;
  double ru_ixrss;
  double ru_ismrss;
  double ru_idrss;
  double ru_isrss;
  double ru_minflt;
  double ru_majflt;
  double ru_nswap;
  double ru_inblock;
  double ru_oublock;
  double ru_ioch;
  double ru_msgsnd;
  double ru_msgrcv;
  double ru_nsignals;
  double ru_nvcsw;
  double ru_nivcsw;
  double ru_exutime;
};

// One process of a job.
struct pidInfo {
  int pid;
  int ppid;
  int pgid;
  int jobid;
};

// One container of a job.
struct boxgauge {
  char *id;
};

inline constexpr int VN_PID_CMD_LEN = 20; // command name, terminator included

// One process of a job on one of its hosts.
struct pidExt {
  int pid;
  int pgid;
  int cputime;
  int utime;
  int stime;
  int mem;
  int swap;
  int nthreads;
  int diskread;
  int diskwrite;
  int gmem;
  char cmd[VN_PID_CMD_LEN];
};

// One GPU's use by a job on one host.
struct gpuUsage {
  int gpuid;
  int gut;
  int gmaccess;
};

// A job's processes and GPUs on one host.
struct pidHostExt {
  char *hostname;
  int nPids;
  struct pidExt *pidExt;
  int ngpus;
  struct gpuUsage *gpuUsage;
};

// A job's resource usage. The arrays belong to the record's owner.
struct jRusage {
  int mem;
  int swap;
  int utime;
  int stime;
  int npids;
  struct pidInfo *pidInfo;
  int npgids;
  int *pgid;
  int nthreads;
  int ncontainers;
  struct boxgauge *containers;
  int io;
  int gmem;
  int nHosts;
  struct pidHostExt *pidHostExt;
};

inline constexpr int VN_MAX_MIGS = 7; // MIG instances of one GPU

struct migData {
  char mig_spec[10];
  char mig_uuid[42];
  int mig_maxmem;
  int mig_freemem;
};

// A GPU of a host. Only the first nmigs MIG instances hold anything: the records of a
// host query's result leave the others as they find them.
struct gpuAttr {
  int id;
  char gModel[64];
  int gTotalMem;
  int gFreeMem;
  int gTemp;
  float gUt;
  float gMut;
  int power;
  char uuid[42];
  int nmigs;
  migData migs[VN_MAX_MIGS];
};

// A host's GPUs.
struct gpu_info {
  int nGpus;
  float sharedUt;
  float sharedMut;
  gpuAttr *gpus;
};

// Per-CPU utilisation of a host.
struct cpuInfo {
  short nCpus;
  short *id;
  float *ut;
};

// Per-interface traffic of a host.
struct nicInfo {
  int nNics;
  char **device;
  float *in;
  float *out;
};

// Per-disk traffic of a host.
struct diskIOInfo {
  int nDisks;
  char **device;
  float *in;
  float *out;
};

// One core of a NUMA node: one id pair per hardware thread, or one for the core itself.
// The layouts of decoded hosts (a host query's result) carry only the thread counts: their
// ids are zeros, and nodes of the same shape read one shared array of cores. Such a layout
// is read-only, its GPU lists too (they lie in the layout's own storage); copyNumaInfoStatic
// gives a layout of its own to change.
struct coreStruct {
  int nThreads;
  int *logical_id;
  int *os_id;
};

// One NUMA node.
struct numaStruct {
  int nCores;
  coreStruct *cores;
  int nGpus;
  int *gpuid;
  int maxMemmb;
  int totalPUs;
  int usedPUs;
  float usedGPUs;
  int usedMemmb;
};

// A host's NUMA layout, indexed by node number.
struct numaInfo {
  int nNumas;
  numaStruct *numas;
  nHtable *gpuNumaTab; // GPU-to-node table, kept by the NUMA code; never sent
};

// Releases every array of the layout and its GPU-to-node table, then zeroes the record
// so that it can be filled again. A null record is ignored.
VN_EXPORT void freeNumaInfo(numaInfo *info);

// A resource limit as two 32-bit halves of the soft and the hard value.
struct vnLimit {
  uint32_t rlim_curl;
  uint32_t rlim_curh;
  uint32_t rlim_maxl;
  uint32_t rlim_maxh;
};

// The debug control request.
struct debugReq {
  int opCode;
  int level;
  int logClass;
  int options;
  char *hostName; // at most 63 characters
  char logFileName[4096];
};

// A caller's string buffer of len bytes, terminator included.
struct stringLen {
  char *name;
  int len;
};

// -- end of common records

// ---- site hooks, authentication, file operations ---

// Set the environment variables that the authentication program reads: VN_AUTH_CLIENT,
// VN_AUTH_SERVER, VN_AUTH_AUX_DATA and VN_AUTH_AUX_STATUS (leading VN replaced by
// VN_ENV_PREFIX). A null value sets the variable empty. 0; -2 when "name=value" would
// not fit in 4127 characters (nothing set); -1 when the environment cannot be changed.
VN_EXPORT int putAuthClientEnvVar(const char *value);
VN_EXPORT int putAuthServerEnvVar(const char *value);
VN_EXPORT int putAuthAuxDataEnvVar(const char *value);
VN_EXPORT int putAuthAuxStatusEnvVar(const char *value);

// -- end of site hooks, authentication, file operations
// ---- environment names and process helpers ---

#include <sys/socket.h>

// The name under which the library sets or reads a variable for the programs it starts:
// with VN_ENV_PREFIX set, a leading "VN" is replaced by the prefix. The result is env
// itself or a library-owned buffer valid until the next call.
VN_EXPORT const char *chEnvPre(const char *env);
// Set a variable, replacing its value: putVNEnv under chEnvPre(env), putEnv under env.
// 0, or -1 when the name or value is null or the environment cannot be changed.
VN_EXPORT int putVNEnv(const char *env, const char *val);
VN_EXPORT int putEnv(const char *env, const char *val);
// Rewrites a "DISPLAY=" setting of a local X display into one that names this host's
// address; any other setting is returned unchanged. The result may be a library-owned
// buffer valid until the next call.
VN_EXPORT char *chDisplay_(char *disp);

// Binds an IPv4 socket; for port 0, retries on ports of its own while the address is in
// use (up to 100 attempts). 0 or -1.
VN_EXPORT int Bind_(int sockfd, const struct sockaddr *myaddr, socklen_t addrlen);
// The id of the first process whose program path contains name, or 0.
VN_EXPORT int processIdbyName(const char *name);
// Releases the arrays of a job usage record and zeroes their counts; null is ignored.
VN_EXPORT void freeJUsage(struct jRusage *jru);

// -- end of environment names and process helpers
// ---- YAML configuration store -------------------------------------------------------

// The in-memory form of vn.yaml and its sub-files. Every text is a heap-owned
// NUL-terminated string or null; every list is a heap array with its count beside it.
// An absent optional key leaves its field 0 or null.

// A host model (cluster.hostmodels).
struct model {
  char *name;
  float cpuFactor;
  char *arch;
};

// A resource definition (cluster.resources and ressres.yaml). vType holds a valueType
// (LS_BOOLEAN 0, LS_NUMERIC 1, LS_STRING 2, LS_EXTERNAL 3), oType an orderType
// (INCR 0, DECR 1, NA 2); release, assign and slotresource are 0 or 1.
struct resource {
  char *name;
  char *description;
  int vType;
  int oType;
  int release;
  int assign;
  int slotresource;
  char *instances;
  int interval;
};

// A host entry (cluster.hosts); a name range is expanded into one entry per name on load.
struct host {
  char *name;
  char *model;
  char *type;
  char *mxj;
  int tags_count;
  char **tags;
  int ts_count;
  char **ts;
  char *attr;
  char *proxy;
  char *umap;
  int map1;
  int ngpus;
  int ncpus;
  int maxmemmb;
  char *gpu_model;
  char *cpubind;
  char *define_ncpus;
};

// The cluster mapping of vn.yaml.
struct cluster {
  char *name;
  int hostTypes_count;
  char **hostTypes;
  int hostModels_count;
  struct model *hostModels;
  int resources_count;
  struct resource *resources;
  int admins_count;
  char **admins;
  int hosts_count;
  struct host *hosts;
  char *clients;
  char *logdir;
  int host_inactivity_limit;
  int master_inactivity_limit;
  char *define_ncpus;
  int load_interval;
  char *localdir;
  char *master_list;
  char *no_resreq_check;
  char *job_rusage_override;
  char *env_prefix;
  char *mem_enforce_minfree;
  char *shared_fs;
  int shared_fs_interval;
  char *sshcontrol;
  char *ports;
  int dynamic_cidr_count;
  char **dynamic_cidr;
  char *allow_docker_run_change_user;
  char *gpu_action_cmd;
  int runaway_job_grace_period;
  char *lsf_compatible;
  int dynamic_host_timeout;
};

// A queue (queues of vn.yaml or queue.yaml).
struct queue {
  char *name;
  char *description;
  int priority;
  char *mxj;
  char *fairshare;
  char *hosts;
  char *users;
  char *resreq;
  char *ujob_limit;
  char *hjob_limit;
  char *rerunonhostfail;
  char *rerunonexitcode;
  char *slotreservetime;
  char *job_starter;
  char *job_idle;
  char *exclusive;
  char *preemption;
  char *runlimit;
  char *pre_exec;
  char *post_exec;
  char *stop_action;
  char *resume_action;
  char *kill_action;
  char *run_window;
  char *dispatch_window;
  int jobsizes_count;
  char **jobsizes;
  char *interactive;
  char *gpu_enforce;
  int nice;
  char *memlimit;
  char *processlimit;
  char *filelimit;
  char *corelimit;
  char *swaplimit;
  int ts_count;
  char **ts;
  char *job_accept_interval;
  char *admins;
  char *pre_post_exec_user;
  char *stop_cond;
  char *resume_cond;
  char *terminate_when;
  char *ownership_hosts;
  char *dedicated;
  char *cgroup;
  char *vgpu;
  char *ptime_limit;
  char *memlimit_action;
};

// A user group (usergroups of vn.yaml or ug.yaml).
struct ugroup {
  char *name;
  char *admin;
  char *members;
  char *fairshare;
  char *mxj;
  char *ujob_limit;
  char *upend_limit;
  char *max_jobs;
  char *max_gpus;
};

// A user (users of vn.yaml or u.yaml).
struct user {
  char *name;
  char *ujob_limit;
  char *upend_limit;
};

// A host group (hostgroups of vn.yaml or hg.yaml).
struct hgroup {
  char *name;
  char *members;
};

// A limit (limits of vn.yaml or limit.yaml).
struct limit {
  char *name;
  char *queues;
  char *per_queue;
  char *hosts;
  char *per_host;
  char *projects;
  char *per_project;
  char *users;
  char *per_user;
  char *apps;
  char *per_app;
  char *slots;
  char *jobs;
  char *resources;
  char *admin;
};

// An application profile (apps of vn.yaml).
struct app_profile {
  char *name;
  int job_rate;
  int ptime_limit;
};

// The general mapping (vn.yaml or params.yaml).
struct params {
  int sched_interval;
  int jm_interval;
  int clean_period;
  int usage_period;
  char *default_queue;
  char *cgroup;
  char *rootcanrun;
  char *idle_action_trigger_duration;
  char *elastic_job;
  int load_interval;
  char *gpu_share_spread;
  char *windows_mapping_account;
  int max_array_size;
  char *job_fail_close_host;
  char *preemptable_resources;
  char *preemption_suspend;
  int job_accept_interval;
  int job_terminate_interval;
  char *mailprog;
  char *mailserver;
  int mailsize_limit;
  char *mailto;
  char *mailonmaster;
  char *user_view_alljobs;
  int max_vnacct_num;
  int max_vndata_num;
  int max_stream_records;
  int max_vndata_job_num;
  int egroup_update_interval;
  char *dedicated_queue_include_unavail;
  char *max_jobid;
  int estream_interval;
  int max_periodic_task_interval;
  char *estream_dir;
  int max_jobclean;
  char *job_spool_dir;
  char *paramconf;
};

// The power mapping (vn.yaml or power.yaml).
struct power {
  int idle_time;
  char *cycle_time;
  char *pend_time;
  char *suspend_rate;
  char *resume_rate;
  char *exc_hosts;
  char *suspend_cmd;
  char *resume_cmd;
  char *restart_cmd;
  char *power_down_filter;
  char *power_up_filter;
  int power_sched_interval;
  char *powerconf;
};

// The scale mapping (vn.yaml or scale.yaml).
struct scale {
  int scale_pend_time;
  int scale_idle_time;
  int scale_max_slots;
  char *scale_up_action;
  char *scale_down_action;
  char *scale_queues;
  int scale_up_buffer;
  int scale_down_buffer;
  int scale_sched_interval;
  char *scaleconf;
};

// The document of vn.yaml.
struct vornConf {
  struct cluster cluster;
  int queues_count;
  struct queue *queues;
  char *queueconf;
  int ugroups_count;
  struct ugroup *ugroups;
  char *ugconf;
  int users_count;
  struct user *users;
  char *uconf;
  int hgroups_count;
  struct hgroup *hgroups;
  char *hgconf;
  int limits_count;
  struct limit *limits;
  char *limitconf;
  int app_profiles_count;
  struct app_profile *app_profiles;
  struct params params;
  struct power power;
  struct scale scale;
};

// The sub-file documents, each holding one section.
struct qConf {
  int queues_count;
  struct queue *queues;
};
struct ugConf {
  int ugroups_count;
  struct ugroup *ugroups;
};
struct uConf {
  int users_count;
  struct user *users;
};
struct hgConf {
  int hgroups_count;
  struct hgroup *hgroups;
};
struct limitConf {
  int limits_count;
  struct limit *limits;
};
struct paramsConf {
  struct params params;
};
struct power_conf {
  struct power power;
};
struct scaleConf {
  struct scale scale;
};
struct ressResources {
  int ressRes_count;
  struct resource *ressRes;
};

// The shared-resource document of GPU hosts.
struct migSpec {
  char *mig_spec;
  char *mig_uuid;
};
struct gpuDef {
  int id;
  char *gModel;
  char *uuid;
  int numaNo;
  int migs_count;
  struct migSpec *migs;
};
struct gpuhosts {
  char *hostname;
  int ncpus;
  int maxmemmb;
  int nnumas;
  int gpus_count;
  struct gpuDef *gpus;
};
struct sharedRes {
  int gpuhosts_count;
  struct gpuhosts *gpuhosts;
};

// Loads vn.yaml of confPath with its sub-files merged and host name ranges expanded, or
// with reuse non-zero returns the record already loaded. The record belongs to the store
// and stays valid until a later call with reuse zero. ckEr, when not null, becomes the
// flag that every later YAML message sets (-2 for a warning, -1 for an error). Null on
// failure, which is logged.
VN_EXPORT struct vornConf *vn_conf(const char *confPath, int reuse, int *ckEr);
// Releases a record that the caller owns, with all its texts and lists.
VN_EXPORT void freeVnConf(struct vornConf *conf);

// Sub-file readers: the document of confPath's sub-file, owned by the caller, or null
// when the file does not exist or fails to load (logged). Host name ranges of queue
// hosts and host group members are expanded.
VN_EXPORT struct qConf *queueReadConf(const char *confPath);
VN_EXPORT struct ugConf *ugrpReadConf(const char *confPath);
VN_EXPORT struct uConf *uReadConf(const char *confPath);
VN_EXPORT struct hgConf *hgrpReadConf(const char *confPath);
VN_EXPORT struct limitConf *limitReadConf(const char *confPath);
VN_EXPORT struct paramsConf *paramsReadConf(const char *confPath);
VN_EXPORT struct power_conf *powerReadConf(const char *confPath);
VN_EXPORT struct scaleConf *scaleReadConf(const char *confPath);
VN_EXPORT struct ressResources *ressReadConf(const char *confPath);

// Release one inline part of a vornConf: a list with its entries (the count becomes 0),
// or the texts of an embedded record (its numbers stay).
VN_EXPORT void freeQueueConf(struct vornConf *conf);
VN_EXPORT void freeUgConf(struct vornConf *conf);
VN_EXPORT void freeuConf(struct vornConf *conf);
VN_EXPORT void freeHgConf(struct vornConf *conf);
VN_EXPORT void free_limitConf(struct vornConf *conf);
VN_EXPORT void freeParamsConf(struct vornConf *conf);
VN_EXPORT void freePowerConf(struct vornConf *conf);
VN_EXPORT void freeScaleConf(struct vornConf *conf);

// Releases a document by kind: 1 is a paramsConf; other kinds do nothing.
VN_EXPORT void freeYamlConf(void *conf, int confId);

// Releases the shared-resource document loaded last and loads file; the result belongs to
// the store until the next call. Null when the file is missing or fails to load.
VN_EXPORT struct sharedRes *readSharedResYaml(const char *file);
// Releases a shared-resource document; 0, or -1 when the release fails.
VN_EXPORT int freeSharedResConf(struct sharedRes *resConf);

// Writers. Each writes the new file beside the target and renames it over the target
// only when it is complete, keeping the replaced file in confPath/history; the caller
// keeps its record. 0 on success, -1 when the target was left as it was (logged).
VN_EXPORT int vornWriteConf(const char *confPath, const struct vornConf *conf);
VN_EXPORT int vornWriteConfEx(const char *confFile, const struct vornConf *conf);
// Sub-file writers: move the section out of vn.yaml (cleanVnYaml), then save the file.
VN_EXPORT int queueWriteConf(const char *confPath, const struct qConf *conf);
VN_EXPORT int ugrpWriteConf(const char *confPath, const struct ugConf *conf);
VN_EXPORT int uWriteConf(const char *confPath, const struct uConf *conf);
VN_EXPORT int hgrpWriteConf(const char *confPath, const struct hgConf *conf);
VN_EXPORT int limitWriteConf(const char *confPath, const struct limitConf *conf);
VN_EXPORT int paramsWriteConf(const char *confPath, const struct paramsConf *conf);
VN_EXPORT int powerWriteConf(const char *confPath, const struct power_conf *conf);
VN_EXPORT int scaleWriteConf(const char *confPath, const struct scaleConf *conf);
VN_EXPORT int ressWriteConf(const char *confPath, const struct ressResources *conf);
// Rewrites vn.yaml of confPath so that the named section refers to its sub-file.
VN_EXPORT int cleanVnYaml(const char *section, const char *confPath);
// Saves the shared-resource document to file, then releases the document.
VN_EXPORT int writeSharedResYaml(const char *file, struct sharedRes *doc);

// -- end of YAML configuration store
// ---- node resources ---

#include <sys/resource.h>
#include <sys/types.h>

// Usage vectors (vnRusage): -1 marks a value that was not measured.
inline constexpr size_t VN_RUSAGE_NFIELDS = 19;

VN_EXPORT void vnRuUnix2Vn(const struct rusage *ru, vnRusage *vr);
// Values are cut to integers; the three fields without a counterpart are dropped.
VN_EXPORT void vnRuVn2Unix(const vnRusage *vr, struct rusage *ru);
VN_EXPORT void cleanVNRusage(vnRusage *vr);
VN_EXPORT void cleanRusage(struct rusage *ru);
// Writes the text form (19 values, each after one blank, no line end); returns the
// number of characters written, negative when the stream fails.
VN_EXPORT int vnRu2Str(FILE *fp, const vnRusage *vr);
// Reads the text form; returns how many values were read (callers want 19) and the
// number of characters consumed.
VN_EXPORT int str2vnRu(const char *text, vnRusage *vr, int *consumed);
// "Mon dd hh:mm:ss " in local time, in a buffer that the next call overwrites.
VN_EXPORT char *vnTime(time_t t);
// The processors of /proc/cpuinfo, one per physical core unless hyperthreads count;
// library storage valid until the next call, or null.
VN_EXPORT int *vnGetNumCPUs(int hyperthreads, int *count);

// GPUs: gpu.yaml and what it tells.
struct gpuspec {
  char *vendor;         // "NVIDIA" (any case) selects the vendor's own container option
  char *discovery_file; // its existence marks a host with this vendor's GPUs
  char *metrics_cmd;    // prints one metrics line per GPU; may be null
  char *device_envname; // variable listing visible GPUs; may be null
  char **fixed_devices; // device files every GPU container also needs
  unsigned fixed_devices_count;
  char *first_device;  // device file of the first GPU, ending in its number
  char *second_device; // a second device file per GPU; may be null
  char *numa_cmd;      // prints the NUMA node of each GPU; may be null
};

struct gpuConf {
  gpuspec *gpuspecs;
  unsigned gpuspecs_count;
};

// Kinds of GPU management tool (GPUtype).
enum {
  VN_GPU_NONE = 0,
  VN_GPU_NVIDIA = 1,
  VN_GPU_ROCM = 2,
  VN_GPU_ILUVATAR = 4,
  VN_GPU_EFSMI = 8,
  VN_GPU_NPU = 16
};

inline constexpr int VN_MAX_GPU_DEVICES = 128; // entries of the gpuMajorMinor arrays
inline constexpr int VN_MAX_GPU_LIST = 128;    // GPUs of gpusAllocatedOnTheHost, groups

// Loads confdir/gpu.yaml (with reuse, the one loaded before); null when it cannot be
// loaded or holds no specification. The configuration belongs to the library.
VN_EXPORT gpuConf *vn_gpuconf(const char *confdir, int reuse);
// Reads the metrics of the active specification into gpu. With forkFn the command runs
// in a child and the cache that the previous child wrote is read. Returns the number of
// GPU lines read, or the current GPU count when nothing was read.
VN_EXPORT int gpuMetrics(gpuConf *conf, gpu_info *gpu, pid_t (*forkFn)());
// Logs GPUs that disappeared from (and reappeared in) the metrics; 1 when that set
// changed, else 0.
VN_EXPORT int malfunctionGPUHandler(gpu_info *gpu, int count);
VN_EXPORT int normalfunctionGPUHandler(gpu_info *gpu);
// Major and minor numbers of the GPU device files (caller's arrays of
// VN_MAX_GPU_DEVICES entries); 0, or -1 without a device prefix or listing.
VN_EXPORT int gpuMajorMinor(gpuConf *conf, int *majors, int *minors, int *count);
// The container options exposing the listed GPUs, into buf of size bytes; 0, or -1
// without an active specification, for a list that is not GPU numbers or uuids, or
// when the options do not fit.
VN_EXPORT int gpuDeviceString(gpuConf *conf, char *buf, size_t size, const char *gpus);
// Name of the variable that lists visible GPUs; "" without an active specification.
VN_EXPORT const char *gpuDeviceEnv();
// gpuDeviceString with the configuration directory's gpu.yaml; "" without one.
VN_EXPORT void dockerGPUparams(char *buf, size_t size, const char *gpus);
// "--group-add %d " for each group of the user (at most 128), in library storage.
VN_EXPORT const char *dockerAddGroupString(const char *user, gid_t gid);
// The GPUs that a "host:n,n host:n" list gives this host; library storage.
VN_EXPORT int *gpusAllocatedOnTheHost(const char *value, int *count);
// Renumbers a GPU list from 0 in place when GPUs are contained in a device group.
VN_EXPORT void adjustGPUForCgroup(char *gpus, int controls);
// The kind of GPU management tool installed (VN_GPU_*), 0 when none.
VN_EXPORT int GPUtype();
// Fills each NUMA node's GPU list from the numa_cmd, or spreads the GPUs evenly.
VN_EXPORT void getGPUNuma(gpuConf *conf, int nGpus, numaInfo *info);

// NUMA: the host's layout, free cores, and binding.
enum { VN_NUMA_GPUS = 1, VN_NUMA_MEM = 2, VN_NUMA_PUS = 4 }; // kinds of max_numa_usable
inline constexpr int VN_NUMA_ANY = 255;                      // any node for find_free_numa_core
inline constexpr int VN_MAX_NUMA_ALLOC = 64;

struct numa_allocation {
  int nnumas;
  int numa_ids[VN_MAX_NUMA_ALLOC];
  int num_cores_requested_in_each_numa[VN_MAX_NUMA_ALLOC];
};

// The host's layout (library storage), built on the first call with CPU binding; with
// binding off it is emptied.
VN_EXPORT numaInfo *vnGetNumaInfo(int bindCpus, int hyperthreads);
// Builds the layout from hwloc; 1, or 0 when there is no NUMA node.
VN_EXPORT int init_numa_topology(int hyperthreads);
VN_EXPORT void copyNumaInfoStatic(numaInfo *dst, const numaInfo *src);
VN_EXPORT void copyNumaInfoDynamic(numaInfo *dst, const numaInfo *src);
// request free binding units, in node numa (VN_NUMA_ANY: any); a new array that the
// caller frees, or null.
VN_EXPORT int *find_free_numa_core(int request, int numa, int enforce);
// The units of an allocation, node by node; entries that a node could not fill are -1.
// A new array that the caller frees, or null.
VN_EXPORT int *fill_numa_cores(int request, const numa_allocation *alloc);
VN_EXPORT int bind_to_numa_core(pid_t pid, int count, const int *units);
VN_EXPORT void free_numa_core(int count, const int *units, int reset);
// The units that a process is bound to; a new array that the caller frees, or null.
VN_EXPORT int *find_numa_bound_core(pid_t pid, int *count);
VN_EXPORT void bind_to_numa_mem(const int *units, int localOnly);
VN_EXPORT float max_numa_usable(const numaInfo *info, int kind);
// The units written "%d" with single blanks, in library storage.
VN_EXPORT const char *covert_cores_to_str(int count, const int *units);
VN_EXPORT void print_topology();

// -- end of node resources

// ---- load and cluster records ---

#include <netinet/in.h>

// Bounds of the strings of the load information records (characters; fixed buffers hold
// one more for the terminator).
inline constexpr int VN_LS_HOSTNAME_LEN = 64;
inline constexpr int VN_LS_NAME_LEN = 1024;     // type, model, resource, cluster and user names
inline constexpr int VN_LS_RESREQ_LEN = 4096;   // resource requirements and windows
inline constexpr int VN_LS_MAX_TYPES = 128;     // host types, and host models
inline constexpr int VN_LS_UNKNOWN_INDEX = 128; // a host's type or model index when unknown

struct placeInfo {
  char hostName[VN_LS_HOSTNAME_LEN + 1];
  int numtask;
};

struct hostLoad {
  char hostName[VN_LS_HOSTNAME_LEN + 1];
  int *status; // nIndex / 32 + 2 words on the wire
  float *li;   // one value per load index
};

// Resources, clusters, shared resources and shared file systems.
enum valueType { LS_BOOLEAN = 0, LS_NUMERIC = 1, LS_STRING = 2, LS_EXTERNAL = 3 };
enum orderType { INCR = 0, DECR = 1, NA = 2 };

// Bits of a resItem's flags.
inline constexpr int RESF_BUILTIN = 0x1;   // a built-in resource
inline constexpr int RESF_DYNAMIC = 0x2;   // a value sampled on the hosts
inline constexpr int RESF_GLOBAL = 0x4;    // host-based: no instances from a resource map
inline constexpr int RESF_SHARED = 0x8;    // shared, with instances from the resource map
inline constexpr int RESF_EXTENDED = 0x10; // listed only in the extended view
inline constexpr int RESF_RELEASE = 0x20;  // released (RELEASE is Y)
// A load index: both dynamic and host-based.
inline constexpr int RESF_LOAD_INDEX = RESF_DYNAMIC | RESF_GLOBAL;

struct resItem {
  char name[VN_LS_NAME_LEN];
  char des[256];
  int valueType;
  int orderType;
  int flags;
  int interval;
};

struct vnInfo {
  int nRes;
  resItem *resTable;
  int nTypes;
  char hostTypes[VN_LS_MAX_TYPES][VN_LS_NAME_LEN];
  int nModels;
  char hostModels[VN_LS_MAX_TYPES][VN_LS_NAME_LEN];
  char hostArchs[VN_LS_MAX_TYPES][VN_LS_NAME_LEN];
  int modelRefs[VN_LS_MAX_TYPES];
  float cpuFactor[VN_LS_MAX_TYPES];
  int numIndx;
  int numUsrIndx;
};

// One instance of a shared resource and the hosts that share it.
struct lsSharedResourceInstance {
  char *value;
  int nHosts;
  char **hostList;
};
using lsResourceInstance = lsSharedResourceInstance;

struct vnSharedResourceInfo {
  char *resourceName;
  int nInstances;
  lsSharedResourceInstance *instances;
};
using lsResourceInfo = vnSharedResourceInfo;

struct sharedFSInfo {
  int nFS;
  char **mountPoint;
  char **server;
  float *sizeGB;
  float *freeGB;
};

// -- end of load and cluster records

// ---- load information client ---

#include <netdb.h>
#include <netinet/in.h>
#include <sys/types.h>

// One cluster of vnGetClusterInfo, valid until the next vnGetClusterInfo; its name lists
// too, which a host query leaves alone.
struct clusterInfo {
  char clusterName[1024];
  int status;
  char masterName[64];
  char managerName[1024];
  int managerId;
  int numServers;
  int numClients;
  int nRes;
  char **resources;
  int nTypes;
  char **hostTypes;
  int nModels;
  char **hostModels;
  int nAdmins;
  int *adminIds;
  char **admins;
};

// Bits of a hostInfo's isServer.
inline constexpr int HOST_IS_SERVER = 0x1;
inline constexpr int HOST_IS_REMOTE = 0x4;
inline constexpr int HOST_IS_DYNAMIC = 0x8;

// One host of vnGetHostInfo, valid until the next vnGetHostInfo: its names (type, model,
// resources) too, which a cluster query leaves alone.
struct hostInfo {
  char hostName[64];
  char *hostType;
  char *hostModel;
  float cpuFactor;
  int maxCpus;
  int maxMem;
  int maxSwap;
  int maxTmp;
  int nDisks;
  int nRes;
  char **resources;
  int nDRes;
  char **DResources; // the host's resources of its second bit map
  char *windows;
  int numIndx;
  float *busyThreshold; // one per load index
  char isServer;        // HOST_IS_* bits
  int rexPriority;
  int maxGpus;
  int sockets;
  int cores_per_socket;
  gpu_info gpuInfo;
  char ip[64]; // dotted address, "" when unknown
  unsigned int ip4_addr;
  struct cpuInfo *cpuInfo;
  struct nicInfo *nicInfo;
  struct diskIOInfo *diskIOInfo;
  numaInfo numa;
  unsigned int hostid;
  int numIndex;
  float *li; // one per load index
};

// The cluster's name, asked once and kept for the process; null when no daemon answers.
VN_EXPORT char *vnGetClusterName();
// 1 when the cluster's name is known and equals name, else 0.
VN_EXPORT int vnClusterNameCmp(const char *name);
// The master host's name, asked anew at every call (library buffer).
VN_EXPORT char *vnGetMasterName();
VN_EXPORT char *vnGetMasterName2();
// Cluster records; every listed name must be the local cluster's (else 51).
VN_EXPORT clusterInfo *vnGetClusterInfo(const char *resReq, int *numclusters, char **clusterList,
                                        int listsize, int options);
// Options of vnGetHostInfo; the whole word also travels in the request.
inline constexpr int HOSTINFO_ALLCLUSTERS = 0x80; // hosts of every cluster
inline constexpr int HOSTINFO_EXTENDED = 0x800;   // per-core, network and disk figures, loads
inline constexpr int HOSTINFO_SETCACHE = 0x1000;  // record the hosts in the host caches
// Host records of the listed hosts (all hosts when listsize is 0). HOSTINFO_SETCACHE also
// records each host's name and address in the host caches.
VN_EXPORT hostInfo *vnGetHostInfo(const char *resReq, int *numhosts, char **hostlist, int listsize,
                                  int options);
// Of host (the local host when null): its type, model, and a pointer to its CPU factor.
VN_EXPORT char *vnGetHostType(const char *host);
VN_EXPORT char *vnGetHostModel(const char *host);
VN_EXPORT float *vnGetHostFactor(const char *host);
// The CPU factor of a host model; a null model gives the local host's.
VN_EXPORT float *vnGetModelFactor(const char *model);
// The cluster's resource table with host types, models and CPU factors.
VN_EXPORT vnInfo *vnGetInfo();
VN_EXPORT vnInfo *ls_info();
// The load index names of info (of vnGetInfo() when null), null-terminated.
VN_EXPORT char **vnGetIdxNames(vnInfo *info);
// Shared resources: *numResources names (0 and a null list: all); on failure with VNE_BAD_RES_NAME,
// *numResources is the position of the first bad name.
VN_EXPORT vnSharedResourceInfo *vnGetSharedResourceInfo(char **resources, int *numResources,
                                                        const char *hostName, int options);
VN_EXPORT sharedFSInfo *vnGetSharedFSInfo();
// The daemon's own name look-ups, the resolver's last resort: one name, one address.
VN_EXPORT hostent *vnGetHostByName(const char *name);
VN_EXPORT hostent *vnGetHostByAddr(const in_addr *addr);

// Option of the load queries: exactly the number of hosts wanted, or VNE_FEW_HOSTS.
inline constexpr int VN_LOAD_EXACT = 0x1;
// Loads of hosts chosen by resreq, hostlist or both. *numhosts: in, the number wanted
// (0 all, a null pointer one); out, the number returned. With *indxnamelist not null only
// those load indices are asked for; on success it receives the reply's index names.
VN_EXPORT hostLoad *vnGetLoadInfo(const char *resreq, int *numhosts, int options,
                                  const char *fromhost, char **hostlist, int listsize,
                                  char ***indxnamelist);
VN_EXPORT hostLoad *vnGetLoad(const char *resreq, int *numhosts, int options, const char *fromhost);
VN_EXPORT hostLoad *vnGetLoadofhosts(const char *resreq, int *numhosts, int options,
                                     const char *fromhost, char **hostlist, int listsize);
// Tells the daemons that tasks were placed; a negative task count is set to 0 in place.
VN_EXPORT int vnAdjustLoad(const char *resreq, placeInfo *placeinfo, int listsize);

// Task lists: 1 when task may run remotely (mode 2: unless it is a local task; other
// modes: when it is a remote task); its requirement, or "", goes into resreq (4096 bytes).
VN_EXPORT int vnIsEligible(const char *task, char *resreq, int mode);
// The requirement of a remote task ("" when it has none), or null for any other task.
VN_EXPORT char *vnResReq(const char *task);

// Identity. These return 0 or a base error number (VNE_BAD_USER no such user, VNE_BAD_ARGS buffer
// too small) without setting vnerrno; the buffer is emptied first.
VN_EXPORT int getUser(char *userName, int size);
VN_EXPORT int getUserByUid(uid_t uid, char *userName, int size);
VN_EXPORT int getUid(const char *userName, uid_t *uid);
// 1 administrator, 0 not, -1 when the user or the cluster's administrators are unknown.
VN_EXPORT int amIAdmin();
VN_EXPORT int isUserAdmin(const char *user);
// Sets HOME to the home directory of a user id that has a password entry.
VN_EXPORT void setUserHomeEnv(int uid);

// -- end of load information client

// ---- job containment in control groups and job usage from the process information file

// Control bits of a control group setting.
inline constexpr int CGROUP_CTL_CPU = 0x1;     // CPU weight and quota
inline constexpr int CGROUP_CTL_MEM = 0x2;     // memory limit
inline constexpr int CGROUP_CTL_GPU = 0x4;     // device access to GPUs
inline constexpr int CGROUP_CTL_ACCT = 0x8;    // CPU accounting: a CPU group without limits
inline constexpr int CGROUP_CTL_CPUSET = 0x10; // processor set
inline constexpr int CGROUP_CTL_REMOVE = 0x20; // remove the groups

// Each returns 0 on success or when the control is off (no CGROUP_ROOT, or the control's
// bit absent), -1 on failure. Job names are single path components.
VN_EXPORT int vnSConstrainMem(const char *jobName, unsigned long limit, int pid, int cgroupVal);
VN_EXPORT int vnConstrainMem(unsigned long limit, int pid, int cgroupVal);
VN_EXPORT int vnSRemoveCgroupMem(const char *jobName, int pid, int cgroupVal);
VN_EXPORT int vnRemoveCgroupMem(int pid, int cgroupVal);
// cpuList (may be null) holds the slots processors of the processor set.
VN_EXPORT int vnConstrainCPU(const char *jobName, int ncpus, int maxJobs, int slots, int pid,
                             int cgroupVal, const int *cpuList);
VN_EXPORT int vnRmCgroupCPU(const char *jobName, int pid, int cgroupVal);
VN_EXPORT int vnConstrainGPU(const char *jobName, int ngpus, const int *gpuIndices, int pid,
                             int cgroupVal);
VN_EXPORT int vnRmCgroupGPU(const char *jobName, int pid, int cgroupVal);
// Kills every process of the CPU group that holds the task, logging each at logLevel.
VN_EXPORT int vnKillAllProcsInCgroups(int pid, int logLevel);
// The words of control bits ("cpu mem gpu acct cpuset", or "remove"), module storage.
VN_EXPORT char *cgroup_int2str(int cgroupVal);
VN_EXPORT int cgroup_str2int(const char *text);

// Option bit of getJInfo_ that forces a rescan by the process information service.
inline constexpr int VN_PS_FORCE_UPDATE = 0x2;
// The usage on this host of the given process groups, of the top process's control group
// and of the named container; null when nothing was found (vnerrno 69 when the service
// could not be reached, 68 when its file could not be read). Valid until the next call.
VN_EXPORT jRusage *getJInfo_(int npgid, int *pgid, int options, int topPid, const char *cName);
// The processes of the control group that holds pid, into a list the caller frees;
// returns their number (0 and a null list when there are none).
VN_EXPORT int findPSfromCgroup(int pid, int **pidList);

// -- end of job containment and job usage

// ---- section files: keys, shared and cluster definitions ----------------------------

// One key of a section; a table of keys ends with a null key. val is a heap copy owned
// by the table until freekeyval; position is the column in a vertical section, or -1.
struct keymap {
  const char *key;
  char *val;
  int position;
};

// The shared definitions read from a file: the library-owned vnInfo (resources, host
// types and models) with the cluster's name and servers.
struct sharedConf {
  struct vnInfo *vnInfo;
  char *clusterName;
  char *servers; // may be null
};

// Reads the shared definition file; the library-owned result is emptied and refilled by
// each call. A missing file gives the built-in resources and the defaults. Null with
// vnerrno 78 (null name) or 23 (memory).
VN_EXPORT sharedConf *vnReadShared(const char *filename);
// Gives the record a new table of 1000 rows holding the built-in resources; 0 or -1.
VN_EXPORT int vnInitResTable(vnInfo *info);
// The row of the shared table named exactly name, or -1.
VN_EXPORT int resNameDefined(const char *name);

// The cluster definition read from a file: the administrators (in the library-owned
// clusterInfo), the hosts and the shared resources of the resource map.
struct clusterConf {
  clusterInfo *clinfo;
  int numHosts;
  hostInfo *hosts;
  int numShareRes;
  vnSharedResourceInfo *shareRes;
};

// Reads the cluster definition file with the load indices of info (which is not changed).
// The library-owned result is emptied and refilled by each call; null with vnerrno 78
// (null argument, cannot open) or 23 (memory), or when a section failed and hosts were
// read. lookupAdmins lets a group name in an administrator list stand for its members.
VN_EXPORT clusterConf *vnReadCluster_ex(const char *filename, vnInfo *info, int lookupAdmins);
VN_EXPORT clusterConf *vnReadCluster(const char *filename, vnInfo *info);
VN_EXPORT void initClusterInfo(clusterInfo *info);
VN_EXPORT void freeClusterInfo(clusterInfo *info);
VN_EXPORT void initHostInfo(hostInfo *host);
VN_EXPORT void freeHostInfo(hostInfo *host);
// Clears val and position of the first n keys and names the first m after the load
// indices of info (the built-in ones for null); keys no index reaches become "".
VN_EXPORT void initkeylist(keymap *keyList, int m, int n, vnInfo *info);
// The valid time windows of value joined by single blanks, newly allocated; null when none
// is valid. Invalid windows are logged with the file, line and section.
VN_EXPORT char *parsewindow(const char *value, const char *fname, int lineNum, const char *section);
// Replaces dst's GPUs by a deep copy of src's when src has any; 0, or -1 (dst unchanged)
// when memory runs out.
VN_EXPORT int copyGpuInfo(gpu_info *dst, const gpu_info *src);

// -- end of section files: keys, shared and cluster definitions

// ---- resource requirements ----------------------------------------------------------

// One rusage alternative: per resource, whether it is reserved (bit map words), the
// amount (0 where not named), and how long and with what decay.
struct _rusage_ {
  int *bitmap;
  float *val;
  int *duration; // seconds, 2147483647 when not given
  float *decay;  // 2147483648.0 when not given
};

// A parsed resource requirement. The caller owns the record; the parser owns the buffers
// it hangs on it, released by freeResVal.
struct resVal {
  char *selectStr; // the select expression for the evaluator, always beginning "expr "
  int nphase;      // entries used in order
  int order[11];   // index + 1, or ~index for a name written with a leading "-"
  int genClass;    // bit i: resource i (below 32) carries a reservation
  float *val;      // per resource: reservation or threshold value
  int nindex;
  int *indicies; // the filter section's load indices
  int *rusgBitMaps;
  int duration;
  float decay;
  int numHosts; // span values; 2147483647 when not given
  int maxNumHosts;
  int pTile;
  int options; // sections parsed: 1 select, 2 order, 4 rusage, 8 filter, 0x40 span
  int selectStrSize;
  char **xorExprs; // null-terminated translated alternatives of a comma-separated select
  slist *rl;       // of _rusage_, one per rusage alternative
  int same;        // resource index of the same section, -1 when none
  int numacpu;     // affinity: 0 none, 1 prefer, 2 force
  int numamem;
  int numagpu;
};

// A compound requirement: several parts, each with its slot range and its text.
struct resReqMulti {
  int nresVal;
  int *min_slots;
  int *max_slots;
  struct resVal *resVal;
  char **resSpec;
};

// Option bits of parseResReq.
enum {
  PR_SELECT = 0x01,
  PR_ORDER = 0x02,
  PR_RUSAGE = 0x04,
  PR_FILTER = 0x08,
  PR_DEFTYPE = 0x10, // the default select is the local host type
  PR_NOLOAD = 0x20,  // no default load reservation
  PR_SPAN = 0x40,
  PR_XOR = 0x80, // the select section may hold comma-separated alternatives
  PR_AFFINITY = 0x100,
  PR_SAME = 0x200,
  PR_ALL = PR_SELECT | PR_ORDER | PR_RUSAGE | PR_FILTER | PR_SPAN
};

// Result codes of the requirement parsers.
enum {
  PARSE_OK = 0,
  PARSE_BAD_EXP = -1,
  PARSE_BAD_NAME = -2,
  PARSE_BAD_VAL = -3,
  PARSE_BAD_FILTER = -4,
  PARSE_BAD_MEM = -5
};

// Builds the resource name tables from info; called again, it drops the previous ones.
// parseResReq calls it itself when the table it is handed is not the one last built from.
VN_EXPORT void initParse(vnInfo *info);
// A resource's index (the aliases "login", "swap", "idle" included), or -1.
VN_EXPORT int getResEntry(const char *name);
// The number of a section key ("duration", "hosts", "ptile", "perhost", "decay"), or -1.
VN_EXPORT int getKeyEntry(const char *key);
VN_EXPORT int parseResReq(const char *resReq, resVal *rv, vnInfo *info, int options);
VN_EXPORT void initResVal(resVal *rv);
VN_EXPORT void freeResVal(resVal *rv);

// Merges second into *first (a heap text that is regrown); 0 or -1.
VN_EXPORT int mergeResreq(char **first, const char *second);
// 1 when no host of the cluster can meet the requirement, the reason on standard error.
VN_EXPORT int checkInvalidResreqMulti(const char *resReq);
VN_EXPORT int checkInvalidResreq(const char *resReq);
// 0, -1, or the first failing part's parse code. The record's arrays belong to this call
// and to the next one on the same record; start from a zeroed record.
VN_EXPORT int parseMultiResReq(const char *resReq, resReqMulti *multi, vnInfo *info, int options);
// True when rv is null or still has the default order (r15s, then mem).
VN_EXPORT bool defaultSort(const resVal *rv);

// -- end of resource requirements

// ---- remote execution: records and client calls ---

#include "lib.hdr.h" // lenData

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>

// Request codes of the remote execution server, sent as a header's operation code.
enum resCmd {
  EXE_CONNECT = 1,
  EXE_SERVER = 2,
  EXE_EXEC = 3,
  EXE_SETENV = 4,
  EXE_INITTTY = 5,
  EXE_RKILL = 6,
  EXE_CONTROL = 7,
  EXE_CHDIR = 8,
  EXE_GETPID = 9,
  EXE_RUSAGE = 10,
  EXE_NONEXE = 11,
  EXE_DEBUGREQ = 12,
  EXE_ACCT = 13,
  EXE_SETENV_ASYNC = 14,
  EXE_INITTTY_ASYNC = 15,
  EXE_RMI = 99
};

// Reply codes of the remote execution server.
enum exeAck {
  EXEE_OK = 0,
  EXEE_SIGCHLD = 1,
  EXEE_NOMORECONN = 2,
  EXEE_INVALIDUSER = 3,
  EXEE_ROOTSECURE = 4,
  EXEE_DENIED = 5,
  EXEE_REQUEST = 6,
  EXEE_CALLBACK = 7,
  EXEE_NOMEM = 8,
  EXEE_FATAL = 9,
  EXEE_PTYMASTER = 10,
  EXEE_PTYSLAVE = 11,
  EXEE_SOCKETPAIR = 12,
  EXEE_FORK = 13,
  EXEE_REUID = 14,
  EXEE_CWD = 15,
  EXEE_INVCHILD = 16,
  EXEE_KILLFAIL = 17,
  EXEE_VERSION = 18,
  EXEE_DIRW = 19,
  EXEE_NOVN_HOST = 20,
  EXEE_NOCLIENT = 21,
  EXEE_RUSAGEFAIL = 22,
  EXEE_EXE_PARENT = 23,
  EXEE_FILE = 24,
  EXEE_NOVCL = 25,
  EXEE_NOSYM = 26,
  EXEE_VCL_INIT = 27,
  EXEE_VCL_SPAWN = 28,
  EXEE_EXEC = 29,
  EXEE_ERROR_LAST = 30
};

// Codes of the link between the remote execution server and the task terminal process.
enum {
  EXE2TT_CONNECT = 0,
  EXE2TT_STATUS = 1,
  EXE2TT_STDOUT = 2,
  EXE2TT_EOF = 3,
  EXE2TT_REQUEUE = 4,
  EXE2TT_NEWTASK = 5,
  EXE2TT_STDERR = 6,
  EXE2TT_SSH = 7
};
enum {
  TT2EXE_SIGNAL = 0,
  TT2EXE_STDIN = 1,
  TT2EXE_EOF = 2,
  TT2EXE_TIMEOUT = 3,
  TT2EXE_SETTTY = 4,
  TT2EXE_HEARTBEAT = 5
};

// Options of an execution request.
inline constexpr int EXE_OPT_PTY = 0x1;
inline constexpr int EXE_OPT_CONNDIR = 0x2;
inline constexpr int EXE_OPT_TASKPORT = 0x4;
inline constexpr int EXE_OPT_PTY_SHELL = 0x8;
inline constexpr int EXE_OPT_TASKMSG = 0x10;
inline constexpr int EXE_OPT_CLIENT_ONLY = 0x40; // never sent
inline constexpr int EXE_OPT_TTY_ASYNC = 0x80;
inline constexpr int EXE_OPT_STDERR = 0x100;
inline constexpr int EXE_OPT_CONTAINER = 0x200;

inline constexpr int VN_NLIMITS = 11;        // resource limits of an execution request
inline constexpr int VN_EXE_PATH_MAX = 4096; // working directories and remote paths
inline constexpr int VN_EXE_PASSWD_LEN = 32; // bytes of the connection's token
inline constexpr int VN_EXE_UMAP_LEN = 32;   // user name the connection acts as

struct exeConnect {
  lenData eexec;
  char passwd[VN_EXE_PASSWD_LEN + 1];
  char umap[VN_EXE_UMAP_LEN];
};

struct exeBill {
  u_short retport; // network byte order
  int rpid;
  int filemask;
  int priority;
  int options;
  char cwd[VN_EXE_PATH_MAX];
  char **argv; // null-terminated
  vnLimit vnLimits[VN_NLIMITS];
  int rppid;
};

struct exeSetenv {
  char **env; // null-terminated
};

struct exeRKill {
  int rid;
  int whatid; // 1 a task id, 2 a process id
  int signal; // portable numbering
};

struct exePid {
  int rpid;
  int pid;
};

struct exeRusage {
  int rid;
  int whatid;
  int options;
};

struct exeChdir {
  char dir[VN_EXE_PATH_MAX];
};

struct exeControl {
  int opCode;
  int data;
};

struct exeStty {
  struct termios termattr;
  struct winsize ws;
};

struct ropenReq {
  char *fn;
  int flags; // local open flags
  int mode;
};

struct rrdwrReq {
  int fd;
  int len;
};

struct rlseekReq {
  int fd;
  int whence; // SEEK_SET, SEEK_CUR or SEEK_END
  off_t offset;
};

struct rmkdirReq {
  char *fn;
  int mode;
};

struct rfiles {
  int nfiles;
  char **files;
  char *dir;
};

struct ttConnect {
  int rpid;
  int exitStatus;
  int terWhiPendStatus;
};

struct ttStatus {
  int ack;
  int ss;
  struct rusage ru;
};

struct resSshX {
  char execHost[64];
  int exePid;
  int exePort;
};

struct exeSignal {
  int pid;
  int sigval;
};

// Prepares the process for remote execution: num, or -1 with vnerrno.
VN_EXPORT int vnInitRex(int num, int options);
// The socket of the connection to the host's remote execution server, opened when
// there is none yet; -1 with vnerrno.
VN_EXPORT int vnConnect(const char *host);
VN_EXPORT int vnRsetenv(const char *host, char **env);
VN_EXPORT int vnRsetenvAsync(const char *host, char **env);
// 0, -1, or -2 when the server finds the directory not accessible.
VN_EXPORT int vnRchdir(const char *host, const char *dir);
VN_EXPORT int vnRstty(const char *host);
// Runs the program file cmd (no shell, no arguments) for reading ("r") or writing ("w")
// and hands back the stream once it is ready within timeout seconds; null with vnerrno.
VN_EXPORT FILE *vnPopen(const char *cmd, const char *mode, int timeout);
VN_EXPORT int vnPclose(FILE *fp);

// One asynchronous request; the caller owns it and frees it with lsReqFree_.
struct lsRequest;
typedef lsRequest LS_REQUEST_T;
typedef int (*lsReqHandlerFn)(LS_REQUEST_T *req);
typedef int (*appCompletionHandler)(LS_REQUEST_T *req, void *arg);
struct lsRequest {
  int tid;
  int seqno;
  int connfd;
  int rc;
  int completed;
  void *extra;
  void *replyBuf;
  int replyBufLen;
  lsReqHandlerFn replyHandler;
  appCompletionHandler appHandler;
  void *appExtra;
};

// The usage of a remote task in a new record for the caller to free; null with vnerrno.
VN_EXPORT jRusage *vnGetResourceUsage(int rtid);
VN_EXPORT int lsRGetRusage(int rtid, jRusage *ru, int options);
VN_EXPORT int lsGetRProcRusage(const char *host, int pid, jRusage *ru, int options);
VN_EXPORT int vnRgetpid(int rtid, int *pid);
// Signals one remote task, or with rtid 0 every task on every connection.
VN_EXPORT int vnRkill(int rtid, int sig);

// -- end of remote execution: records and client calls
