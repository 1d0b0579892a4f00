// monitor.h: the monitor library shared by the web-portal tools and the cluster monitor
// service: statwatch.conf and start-up, the Elasticsearch client, the monitored log files,
// the external user data and the group statistics list.
// The state is process-wide and unguarded: one thread uses the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

struct dlist;
struct hashtable;

// ---- settings and state ---------------------------------------------------------------

// One numeric setting of statwatch.conf; a table ends with a record without a name.
struct monParam {
  const char *name;
  int value;
};

// Indexes of the numeric settings in `parameter`, in the order the reader tries them.
enum monParamIndex {
  JOB_UPDATE_INTERVAL,
  QUEUE_UPDATE_INTERVAL,
  HOST_UPDATE_INTERVAL,
  USER_UPDATE_INTERVAL,
  RESOURCE_UPDATE_INTERVAL,
  RUSAGEPREASON_UPDATE_INTERVAL,
  JOB_MAXQUERY,
  LOG_DURATION,
  USER_DATA_INTERVAL,
  LICENSE_UPDATE_INTERVAL,
  HOST_PS_UPDATE,
  JOB_INDEX,
  PURGE_INTERVAL,
  MON_PARAM_COUNT
};

// Provided by the program that links the library (monitor.program.h defines both).
extern monParam parameter[MON_PARAM_COUNT + 1];
// While 1, error replies to queries are logged and their bodies saved.
extern int es_error_log;

inline constexpr int MAX_ES_SERVERS = 3;
inline constexpr int MAX_LIC_SERVERS = 128;
inline constexpr size_t MON_PATH_LEN = 4096;

// The Elasticsearch base URLs ("http://host:port").
struct esURL {
  int num;
  char *url[MAX_ES_SERVERS];
};

// The licence servers to watch and the licence status program.
struct licServers {
  int num;
  char *lmstat;
  char *lic[MAX_LIC_SERVERS];
};

// Null until initialization succeeds.
extern esURL *esurl;
// The server that answered last; requests start there.
extern int goodurl;
// Basic authentication of the requests; no password means none.
extern char *es_username;
extern char *es_password;
extern char *cluster_name;
extern char eventdir[MON_PATH_LEN];
extern char log_dir[MON_PATH_LEN];
// Set by the program before initialization: 1 for a tool (log on standard error, files in
// the current directory), 0 for the monitor service.
extern int log_mode;
extern float memunit;
extern float memrequnit;
// The site's user-data command (USER_DATA_CMD).
extern char *ecol;
extern licServers *licservers;
// The monitored log files (`logfile` records), in the order of adding.
extern dlist *logfile_list;
extern int scan_logdir;
extern int use_estream;

// A tool must answer, so in tool mode the waits on services that are down end: the
// cluster name and the scheduler are asked this many times, and each Elasticsearch request
// makes this many passes over the servers, before the call gives up. The environment
// variable STATWATCH_TOOL_TRIES overrides it at initialization. The monitor service waits
// without end.
extern int tool_tries;
// Seconds one Elasticsearch request may take in tool mode (0: no limit); the environment
// variable STATWATCH_TOOL_TIMEOUT overrides it at initialization.
extern int tool_timeout;

// The pauses between tries and the clock of the clean-up, replaceable by tests. Each setter
// returns the previous function; null restores the system's.
using monSleepFn = void (*)(unsigned seconds);
using monClockFn = time_t (*)();
monSleepFn monSetSleep_(monSleepFn fn);
monClockFn monSetClock_(monClockFn fn);
void monSleep_(unsigned seconds);
time_t monTime_();

// ---- configuration and start-up ----------------------------------------------------------

// Reads statwatch.conf, opens the log, starts the batch library and finds the event
// directory: 0, or 1 with the library left uninitialised (a later call starts over). After a
// success it returns 0 at once.
int initialization(const char *progname);
// 1 when jobwatchd.yaml of VN_ENVDIR has a line beginning "use_estream: y", else 0.
int useStream();
// Cleans a value in place (leading blanks and quotes, a comment, trailing blanks, quotes and
// line ends) and returns where it now starts.
char *rmspacecomments(char *text);
// The cleaned value of key in line (cleaned in place), or null when the line does not hold
// the key in any letter case or has no "=".
char *namevaluepair(char *line, const char *key);
// Sets eventdir from the scheduler's parameters: 0, or -1 when a tool gave up waiting.
int getEventDir();
// Applies the lines of an open statwatch.conf (part of initialization).
void readStatwatchConf_(FILE *fp);
// Forgets everything initialization set up, so that it starts over (for tests).
void monReset_();

// ---- Elasticsearch client ----------------------------------------------------------------

// The documents waiting for one index.
struct buffer {
  char *index;
  char *json;
  char *bulk;
  int jsonlen;
  int bulklen;
  int jsonlenmax;
  int bulklenmax;
};

inline constexpr int ES_JSON_SIZE = 1000000;
inline constexpr int ES_BULK_SIZE = 10000000;
// Saved bodies older than this many seconds are removed.
inline constexpr time_t PUTBODY_MAX_AGE = 28800;

// Queries: a GET without a body, else a POST. The reply text belongs to the library and stays
// valid until the next esget; null when a tool gave up.
const char *esget(const char *suffix, const char *body, size_t len);
// Writes with a PUT: 0 after a server answered (or at once for len 0), -1 when a tool gave up.
int esput(const char *suffix, const char *body, size_t len);
// Appends head, the buffer's document and tail to its bulk body (with a head) and sends the
// bulk body when it is full or when mode is 1.
void updatebulk(buffer *b, const char *head, const char *tail, int mode);
void new_buffer(buffer *b, const char *index);
void destroy_buffer(buffer *b);
void adjust_json(buffer *b);
// Sets the result window of the jobs, jobs-time and hosts-time indexes.
void set_maxquery(int maxquery);
// 0 when the index exists or was created, 1 when its existence could not be learnt.
int createIndex(const char *index, const char *mappings);
void create_header();
const char *ltime();
// Removes, in a process of its own, the saved bodies of dir older than PUTBODY_MAX_AGE.
void clean_put_body(const char *dir);
// The removal itself, in the calling process (the background clean-up runs it).
void clean_put_body_now_(const char *dir);
// Bytes the reply buffer of esget holds room for (0 before the first query).
size_t esReplyCapacity_();
// Forgets the reply buffer, the request body and the clean-up counters (part of monReset_).
void esClientReset_();

// ---- monitored log files, external user data, group statistics --------------------------

struct logfile {
  char *filename;
  char *indexname;
  FILE *fp;
  uint64_t previous_timestamp;
  int sequence;
};

inline constexpr size_t INDEX_NAME_LEN = 128;
// The fields of the indexes of monitored log files.
inline constexpr const char *LOGFILE_MAPPING = "{\"cluster\":{\"type\":\"keyword\"}}";

void get_index_name(char target[INDEX_NAME_LEN], const char *path);
int add_log_file(const char *path, const char *indexname);
void init_logfiles(const char *list);
void scan_logfiles();

// Where the site's user-data command leaves its output; tests point it elsewhere.
extern const char *user_data_file;
// The user data for index: user name to a JSON fragment, owned by the library until the next
// call; null when there is none.
hashtable *extern_user_data(const char *index);
// Copies of the words of text (separated by blanks, commas or line ends) and their number in
// *count; null when there is none. The caller frees each word and the list.
char **assignc(const char *text, int *count);

struct uStat {
  char ugroup[128];
  int run;
  int pend;
  int susp;
  int runjob;
  int pendjob;
  int suspjob;
  uStat *next;
};

uStat *new_uStat();
uStat *add_uStat(uStat *head, const char *ugroup, int run, int pend, int susp, int runjob,
                 int pendjob, int suspjob);
void destroy_uStat(uStat *head);
