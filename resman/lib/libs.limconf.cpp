// The resource limits reader: Limit sections of the batch resource-limits file into limits
// of consumers (queues, projects, hosts, users) and resources with optional time windows.
#include "lib.base.h"
#include "lib.h"
#include "libs.confrec.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

constexpr char FN_READ[] = "vnReadRes";
constexpr char FN_SECTION[] = "do_ResLimits";
constexpr char FN_RES[] = "parseTimeWindowRes";
constexpr float FLOAT_BOUND = 2147483648.0f;
constexpr size_t RES_NAME_MAX = 63;
constexpr int MAX_RES_LIMITS = 256;

// The limits of the last read or conversion, in order; the result shares their contents.
// The YAML converter works on the same table and result. The table grows past its first
// 256 slots when a file has more limits.
resLimit **workLimits = nullptr;
int numofreslimits = 0;
int workRoom = 0;
resLimitConf *rConf = nullptr;

enum LimitKey {
  L_NAME,
  L_QUEUES,
  L_PER_QUEUE,
  L_PROJECTS,
  L_PER_PROJECT,
  L_HOSTS,
  L_PER_HOST,
  L_USERS,
  L_PER_USER,
  L_SLOTS,
  L_JOBS,
  L_SLOTS_PER_PROCESSOR,
  L_RESOURCE,
  NUM_LIMIT_KEYS
};

constexpr confKey_ limitKeys[] = {
    {"NAME"},     {"QUEUES"}, {"PER_QUEUE"}, {"PROJECTS"}, {"PER_PROJECT"}, {"HOSTS"},
    {"PER_HOST"}, {"USERS"},  {"PER_USER"},  {"SLOTS"},    {"JOBS"},        {"SLOTS_PER_PROCESSOR"},
    {"RESOURCE"},
};
static_assert(sizeof limitKeys / sizeof limitKeys[0] == NUM_LIMIT_KEYS);

void memFail(const char *fn, size_t size) {
  vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", int(size));
  vnserrno = VNSE_NO_MEM;
}

void warn() {
  vnserrno = VNSE_CONF_WARNING;
}

// ---- resource entries ----------------------------------------------------------------------

void releaseEntry(limitRes *r) {
  free(r->windows);
  r->windows = nullptr;
  freeWeek(r->week);
}

std::vector<std::string> words(const std::string &text) {
  std::vector<std::string> out;
  std::string copy = text;
  char *cursor = copy.data();
  while (char *w = getNextWord_(&cursor)) out.emplace_back(w);
  return out;
}

struct EntryContext : confSection_ {
  vnInfo *info;
};

// The value of an entry from its words; next is the index of the first word after it.
bool entryValue(const EntryContext &c, int type, const std::vector<std::string> &w, limitRes *r,
                size_t *next) {
  *next = 1;
  std::string first = w.empty() ? "" : w[0];
  switch (type) {
  case LIMIT_RESOURCE_SLOTS:
  case LIMIT_RESOURCE_JOBS: {
    int v = w.empty() ? INT_MAX : my_atoi(first.data(), INT_MAX, -1);
    if (v == INT_MAX) {
      vnSysLog(LOG_ERR,
               "%s: File %s in section Limit ending at line %d: SLOTS or JOBS value <%s> isn't a "
               "non-negative integer between -1 and %d; ignored",
               FN_RES, c.file, c.line, first.c_str(), INT_MAX);
      return false;
    }
    r->value = float(v);
    return true;
  }
  case LIMIT_RESOURCE_SLOTS_PER_PROCESSOR: {
    float v = w.empty() ? FLOAT_BOUND : my_atof(first.data(), FLOAT_BOUND, -1.0f);
    if (v == FLOAT_BOUND) {
      vnSysLog(LOG_ERR,
               "%s: File %s in section Limit ending at line %d: SLOTS_PER_PROCESSOR value <%s> "
               "isn't a float number between 0 and %1.1f; ignored",
               FN_RES, c.file, c.line, first.c_str(), double(FLOAT_BOUND));
      return false;
    }
    r->value = v;
    return true;
  }
  default: {
    std::string name = first, amount;
    if (size_t comma = first.find(','); comma != std::string::npos) {
      name = first.substr(0, comma);
      amount = first.substr(comma + 1);
    } else if (w.size() > 1) {
      amount = w[1];
      *next = 2;
    }
    float v = amount.empty() ? FLOAT_BOUND : my_atof(amount.data(), FLOAT_BOUND, -1.0f);
    if (name.empty() || name.size() > RES_NAME_MAX || v == FLOAT_BOUND || !c.info ||
        !c.info->resTable) {
      v = FLOAT_BOUND;
    } else {
      bool known = false;
      for (int i = 0; !known && i < c.info->nRes; i++) known = name == c.info->resTable[i].name;
      if (!known) v = FLOAT_BOUND;
    }
    if (v == FLOAT_BOUND) {
      vnSysLog(LOG_ERR,
               "%s: File %s in section Limit ending at line %d: RESOURCE value isn't valid; "
               "ignored",
               FN_RES, c.file, c.line);
      return false;
    }
    snprintf(r->resName, sizeof r->resName, "%s", name.c_str());
    r->value = v;
    return true;
  }
  }
}

// The optional time window of an entry; false after a message when it is refused.
bool entryWindow(const EntryContext &c, const std::vector<std::string> &w, size_t at, limitRes *r) {
  if (at >= w.size()) {
    r->windows = putstr_("");
    if (!r->windows) memFail(FN_RES, 1);
    return r->windows != nullptr;
  }
  char *windows = parsewindow(w[at].c_str(), c.file, c.line, "Limit");
  if (!windows) {
    vnSysLog(LOG_ERR,
             "%s: File %s in section Limit ending at line %d: invalid time window <%s>; ignored",
             FN_RES, c.file, c.line, w[at].c_str());
    return false;
  }
  r->windows = windows;
  std::string pair = windows;
  if (addWindow(pair.data(), r->week, "resLimit") < 0) {
    vnSysLog(LOG_ERR,
             "%s: File %s in section Limit ending at line %d: invalid time expression <%s>; "
             "ignored",
             FN_RES, c.file, c.line, windows);
    return false;
  }
  r->windEdge = vnTime_();
  return true;
}

// The texts of the entries of a value: the whole value, or each "[...]" in turn.
bool entryTexts(const EntryContext &c, const char *value, std::vector<std::string> *out) {
  if (!strchr(value, '[')) {
    out->emplace_back(value);
    return true;
  }
  for (const char *p = strchr(value, '['); p; p = strchr(p, '[')) {
    const char *close = strchr(p + 1, ']');
    if (!close) {
      vnSysLog(LOG_ERR,
               "%s: File %s in section Limit ending at line %d: number of '[' is not match that "
               "of ']'; ignored",
               FN_RES, c.file, c.line);
      return false;
    }
    out->emplace_back(p + 1, close);
    p = close + 1;
  }
  return true;
}

// ---- consumers ---------------------------------------------------------------------------

using Section = confSection_;

struct ConsumerRule {
  int plainKey;
  const char *plainName;
  const char *perName;
  int (*resolve)(const char *, char **);
  const char *resolver;
  const char *failure;
};

const ConsumerRule consumerRules[] = {
    {L_QUEUES, "QUEUES", "PER_QUEUE", parseQueues, "parseQueues",
     "    %s: File %s in section Limit ending at line %d: No valid queues specified in QUEUES; "
     "ignoring the limit"},
    {L_PROJECTS, "PROJECTS", "PER_PROJECT", nullptr, nullptr, nullptr},
    {L_HOSTS, "HOSTS", "PER_HOST", parseHosts, "parseHosts",
     "%s: File %s in section Limit ending at line %d: No valid hosts or host group specified in "
     "HOSTS; ignoring the limit"},
    {L_USERS, "USERS", "PER_USER", parseUsers, "parseUsers",
     "%s: File %s in section Limit ending at line %d: No valid users or user group specified in "
     "USERS; ignoring the limit"},
};

// The resolved list of a consumer value; false after a message (or on exhausted memory).
bool resolveConsumer(const Section &s, const ConsumerRule &rule, const char *written,
                     char **value) {
  if (!rule.resolve) {
    *value = putstr_(written);
    if (!*value) memFail(FN_SECTION, strlen(written) + 1);
    return *value != nullptr;
  }
  vnSysLog(LOG_DEBUG, "%s: for do_ResLimits the string is '%s'", rule.resolver, written);
  char *out = nullptr;
  int rc = rule.resolve(written, &out);
  if (rc > 0)
    vnSysLog(LOG_DEBUG, "%s: for do_ResLimits the string is replaced with '%s'", rule.resolver,
             out ? out : "");
  if (rc < 0 || !out) {
    free(out);
    vnSysLog(LOG_ERR, rule.failure, FN_SECTION, s.file, s.line);
    warn();
    return false;
  }
  *value = out;
  return true;
}

// Adds the consumer of one (plain, PER) key pair when either is present.
bool addConsumer(const Section &s, const ConsumerRule &rule, resLimit *limit) {
  const bool plain = s.given(rule.plainKey);
  const bool per = s.given(rule.plainKey + 1);
  if (!plain && !per) return true;
  if (plain && per) {
    vnSysLog(LOG_ERR,
             "%s: File %s in section Limit ending at line %d: Configure %s and %s in the same "
             "Limit section; ignoring the limit",
             FN_SECTION, s.file, s.line, rule.plainName, rule.perName);
    warn();
    return false;
  }
  const int key = plain ? rule.plainKey : rule.plainKey + 1;
  const char *written = s.value(key);
  limitConsumer &c = limit->consumers[limit->nConsumer];
  c = limitConsumer{};
  c.consumer = key - L_QUEUES; // the keys run in the order of the consumer kinds
  if (!resolveConsumer(s, rule, written, &c.value)) return false;
  limit->nConsumer++;
  if (rule.plainKey == L_USERS) {
    expandUserDef(written, &c.def);
  } else {
    c.def = putstr_(written);
  }
  if (!c.def) {
    memFail(FN_SECTION, strlen(written) + 1);
    return false;
  }
  return true;
}

bool addResources(const Section &s, resLimit *limit, vnInfo *info) {
  static const int resKeys[] = {L_SLOTS, L_JOBS, L_SLOTS_PER_PROCESSOR, L_RESOURCE};
  for (int key : resKeys) {
    if (!s.given(key)) continue;
    if (key == L_SLOTS_PER_PROCESSOR && !s.given(L_PER_HOST)) {
      vnSysLog(LOG_ERR,
               "%s: File %s in section Limit ending at line %d: SLOTS_PER_PROCESSOR is specified "
               "without PER_HOST; ignoring the limit",
               FN_SECTION, s.file, s.line);
      warn();
      return false;
    }
    int line = s.line;
    if (!parseTimeWindowRes(&limit->res, s.value(key), s.file, &line, key - L_SLOTS, &limit->nRes,
                            info))
      return false;
  }
  return true;
}

// The limit of a section read to its end; null when it is dropped.
resLimit *buildLimit(const Section &s, vnInfo *info) {
  int nConsumer = 0, nRes = 0;
  for (int k = L_QUEUES; k <= L_PER_USER; k++) nConsumer += s.given(k);
  for (int k = L_SLOTS; k <= L_RESOURCE; k++) nRes += s.given(k);
  if (nConsumer == 0 || nRes == 0) {
    vnSysLog(LOG_ERR, "%s: File %s at line %d: no consumer or resource in limit", FN_SECTION,
             s.file, s.line);
    warn();
    return nullptr;
  }
  auto *limit = static_cast<resLimit *>(calloc(1, sizeof(resLimit)));
  if (!limit) {
    memFail(FN_SECTION, sizeof(resLimit));
    return nullptr;
  }
  bool ok = true;
  if (s.given(L_NAME) && !(limit->name = putstr_(s.value(L_NAME)))) {
    memFail(FN_SECTION, strlen(s.value(L_NAME)) + 1);
    ok = false;
  }
  limit->consumers =
      ok ? static_cast<limitConsumer *>(calloc(size_t(nConsumer), sizeof(limitConsumer))) : nullptr;
  if (ok && !limit->consumers) {
    memFail(FN_SECTION, size_t(nConsumer) * sizeof(limitConsumer));
    ok = false;
  }
  for (const ConsumerRule &rule : consumerRules)
    if (ok) ok = addConsumer(s, rule, limit);
  if (ok) ok = addResources(s, limit, info);
  if (ok) return limit;
  freeLimitInfo(limit);
  return nullptr;
}

void freeWorkLimits(bool contents) {
  for (int i = 0; i < numofreslimits; i++) {
    if (contents)
      releaseWorkLimit(workLimits[i]);
    else
      free(workLimits[i]);
    workLimits[i] = nullptr;
  }
  numofreslimits = 0;
}

// Room in the work table for at least n limits; false when memory ran out.
bool workRoomFor(int n) {
  if (n <= workRoom) return true;
  int room = workRoom ? workRoom : MAX_RES_LIMITS;
  while (room < n) room *= 2;
  auto *grown = static_cast<resLimit **>(realloc(workLimits, sizeof(resLimit *) * size_t(room)));
  if (!grown) return false;
  workLimits = grown;
  workRoom = room;
  return true;
}

bool addWorkLimit(resLimit *limit) {
  if (!workRoomFor(numofreslimits + 1)) return false;
  workLimits[numofreslimits++] = limit;
  return true;
}

// Releases the previous result's contents (the converter's administrator texts included)
// and the work table's records, which shared them.
void releasePrevious() {
  for (int i = 0; rConf && rConf->limits && i < rConf->nLimit; i++) {
    free(rConf->limits[i].admin);
    rConf->limits[i].admin = nullptr;
  }
  freeRConf(rConf);
  freeWorkLimits(false); // their contents went with the result's copies
}

// Frees what the previous read left, or makes the empty result; false on exhausted memory.
bool resetResult() {
  if (!rConf && !(rConf = static_cast<resLimitConf *>(calloc(1, sizeof(resLimitConf))))) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", FN_READ, "malloc", int(sizeof(resLimitConf)));
    return false;
  }
  releasePrevious();
  return true;
}

bool copyOut() {
  const size_t n = size_t(numofreslimits);
  rConf->nLimit = 0;
  rConf->limits = nullptr;
  if (n == 0) return true;
  rConf->limits = static_cast<resLimit *>(malloc(n * sizeof(resLimit)));
  if (!rConf->limits) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", FN_READ, "malloc", int(n * sizeof(resLimit)));
    return false;
  }
  for (size_t i = 0; i < n; i++) rConf->limits[i] = *workLimits[i];
  rConf->nLimit = int(n);
  return true;
}

resLimitConf *fatalRead() {
  freeWorkLimits(true);
  free(rConf);
  rConf = nullptr;
  vnserrno = VNSE_CONF_FATAL;
  return nullptr;
}

} // namespace

int parseTimeWindowRes(limitRes **res, const char *value, const char *fname, int *lineNum, int type,
                       int *count, vnInfo *info) {
  if (!res || !count || !value) return 0;
  const EntryContext c{{fname ? fname : "", lineNum ? *lineNum : 1, nullptr}, info};
  const int before = *count;
  int room = 0;
  for (const char *p = value; *p; p++) room += *p == '[';
  if (room == 0) room = 1;
  auto *grown = static_cast<limitRes *>(realloc(*res, sizeof(limitRes) * size_t(before + room)));
  if (!grown) {
    memFail(FN_RES, sizeof(limitRes) * size_t(before + room));
    return 0;
  }
  *res = grown;
  memset(grown + before, 0, sizeof(limitRes) * size_t(room));
  std::vector<std::string> texts;
  bool ok = entryTexts(c, value, &texts);
  for (size_t i = 0; ok && i < texts.size(); i++) {
    limitRes *r = &grown[*count];
    r->res = type;
    (*count)++;
    std::vector<std::string> w = words(texts[i]);
    size_t next;
    ok = entryValue(c, type, w, r, &next) && entryWindow(c, w, next, r);
  }
  if (ok) return 1;
  for (int i = before; i < *count; i++) releaseEntry(&grown[i]);
  *count = before;
  if (before == 0) {
    free(*res);
    *res = nullptr;
  } else if (auto *shrunk =
                 static_cast<limitRes *>(realloc(*res, sizeof(limitRes) * size_t(before)))) {
    *res = shrunk;
  }
  return 0;
}

int do_ResLimits(lsConf *conf, const char *fname, int *LineNum, vnInfo *info) {
  char *linep = horizontalFirstLine_conf(conf, FN_SECTION, fname, LineNum, "limit", "Limit");
  if (!linep) return 0;
  keymap keys[NUM_LIMIT_KEYS + 1];
  placeKeys_(keys, limitKeys);
  if (readHvalues_conf(keys, linep, conf, fname, LineNum, 0, "Limit") < 0) {
    if (vnserrno != VNSE_NO_MEM) {
      vnSysLog(LOG_ERR, "%s: File %s at line %d: Incorrect section; ignored", FN_SECTION, fname,
               *LineNum);
      warn();
    }
    freekeyval(keys);
    return 0;
  }
  resLimit *limit = buildLimit(Section{fname, *LineNum, keys}, info);
  freekeyval(keys);
  if (!limit) return 0;
  if (!addWorkLimit(limit)) {
    freeLimitInfo(limit);
    memFail(FN_SECTION, sizeof(resLimit *) * size_t(numofreslimits));
    return 0;
  }
  return 1;
}

resLimitConf *vnReadRes(lsConf *conf, vnInfo *info) {
  vnserrno = VNSE_NO_ERROR;
  if (!conf || !conf->confhandle) {
    vnSysLog(LOG_ERR, "%s: %s is Null", FN_READ, conf ? "confhandle" : "conf");
    vnserrno = VNSE_CONF_FATAL;
    return nullptr;
  }
  if (!resetResult()) return fatalRead();
  const char *fname = conf->confhandle->fname;
  int lineNum = 0;
  bool whole =
      walkSections_conf(conf, FN_READ, &lineNum, SectionNames::Bracketed, [&](const char *name) {
        if (strcasecmp(name, "limit") != 0) return SectionRead::Unknown;
        if (!do_ResLimits(conf, fname, &lineNum, info) && vnserrno == VNSE_NO_MEM)
          return SectionRead::Fatal;
        return SectionRead::Done;
      });
  if (!whole) return fatalRead();
  if (!copyOut()) return fatalRead();
  return rConf;
}

void freeRConf(resLimitConf *conf) {
  if (!conf) return;
  for (int i = 0; conf->limits && i < conf->nLimit; i++) {
    resLimit &l = conf->limits[i];
    for (int j = 0; l.consumers && j < l.nConsumer; j++) {
      free(l.consumers[j].def);
      free(l.consumers[j].value);
    }
    free(l.consumers);
    l.consumers = nullptr;
    l.nConsumer = 0;
    for (int j = 0; l.res && j < l.nRes; j++) releaseEntry(&l.res[j]);
    free(l.res);
    l.res = nullptr;
    l.nRes = 0;
    free(l.name);
    l.name = nullptr;
  }
  free(conf->limits);
  conf->limits = nullptr;
  conf->nLimit = 0;
}

void releaseWorkLimit(resLimit *limit) {
  if (!limit) return;
  free(limit->admin);
  limit->admin = nullptr;
  freeLimitInfo(limit);
}

resLimitConf *replaceLimits(std::vector<resLimit *> &built, const char *fn) {
  const size_t n = built.size();
  auto *copies = static_cast<resLimit *>(malloc(n * sizeof(resLimit)));
  if (!rConf) rConf = static_cast<resLimitConf *>(calloc(1, sizeof(resLimitConf)));
  if (!copies || !rConf || !workRoomFor(int(n))) {
    vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", int(n * sizeof(resLimit)));
    free(copies);
    for (resLimit *l : built) releaseWorkLimit(l);
    built.clear();
    return nullptr;
  }
  releasePrevious();
  for (size_t i = 0; i < n; i++) {
    workLimits[i] = built[i];
    copies[i] = *built[i];
  }
  numofreslimits = int(n);
  built.clear();
  rConf->limits = copies;
  rConf->nLimit = int(n);
  return rConf;
}

void freeLimitInfo(resLimit *limit) {
  if (!limit) return;
  resLimitConf one{1, limit};
  // Releases the contents exactly as a result's limit is released.
  freeRConf(&one);
}
