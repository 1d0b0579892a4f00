// The batch hosts reader: Host sections (slots, job limits, windows, migration, affinity and
// load thresholds per host, type, model or default) and the load threshold reader that the
// queue reader shares.
#include "lib.host.h"
#include "lib.words.bytes.h"
#include "libs.confrec.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

namespace {

constexpr float THRESH_HIGH = 2147483648.0f;
constexpr float THRESH_LOW = -2147483648.0f;
constexpr int UT_INDEX = 3; // CPU utilisation, given from 0.0 to 1.0

float noThreshold(const vnInfo *info, int i) {
  return info->resTable[i].orderType == INCR ? THRESH_HIGH : THRESH_LOW;
}

// A threshold that did not parse: off for every order but a decreasing one.
float badThreshold(const vnInfo *info, int i) {
  return info->resTable[i].orderType == DECR ? THRESH_LOW : THRESH_HIGH;
}

// One message of the threshold reader about a text. A text always gives the same
// messages, so they are kept with its values and said again, with the line's own file,
// section and number, on every line that gives the text.
struct ThresholdNote {
  enum Kind : unsigned char { NOT_A_NUMBER, NEGATIVE, PERCENT, SWAPPED } kind;
  bool stop;  // about the suspending side
  float a, b; // PERCENT: the value read; SWAPPED: loadStop and loadSched before the swap
};
constexpr size_t MAX_NOTES = 5; // each side's value and percentage, and the swap

struct ThresholdReading {
  float sched, stop;
  unsigned char notes = 0;
  ThresholdNote note[MAX_NOTES];
  void add(ThresholdNote n) { note[notes++] = n; }
};

// The two sides of a threshold text, cut apart in a copy: the value stays as the line
// gave it.
class ThresholdSides {
public:
  explicit ThresholdSides(std::string_view text) {
    char *copy = small_;
    if (text.size() >= sizeof small_) {
      large_.assign(text);
      copy = large_.data();
    } else {
      memcpy(small_, text.data(), text.size());
      small_[text.size()] = '\0';
    }
    sched = copy;
    stop = strchr(copy, '/');
    if (stop) *stop++ = '\0';
  }
  char *sched, *stop;

private:
  char small_[64];
  std::string large_;
};

// Reads one side of a threshold; false when the text is no number in range.
bool readThreshold(const vnInfo *info, int i, char *text, bool stop, float *value,
                   ThresholdReading &r) {
  float v = my_atof(text, THRESH_HIGH, THRESH_LOW);
  if (v == THRESH_HIGH) {
    r.add({ThresholdNote::NOT_A_NUMBER, stop, 0, 0});
    *value = badThreshold(info, i);
    return false;
  }
  if (v < 0 && v > THRESH_LOW) r.add({ThresholdNote::NEGATIVE, stop, 0, 0});
  *value = v;
  return true;
}

// A utilisation above 1 is taken as a percentage.
void utilisationPercent(float *value, bool stop, ThresholdReading &r) {
  if (!(*value > 1 && *value < THRESH_HIGH)) return;
  r.add({ThresholdNote::PERCENT, stop, *value, 0});
  *value /= 100;
}

void orderPair(int order, float *sched, float *stop, ThresholdReading &r) {
  if (!((order == INCR && *sched > *stop) || (order == DECR && *stop > *sched))) return;
  r.add({ThresholdNote::SWAPPED, true, *stop, *sched});
  std::swap(*sched, *stop);
}

// Reads both sides of one threshold text, from the values of an index without one.
ThresholdReading readSides(const vnInfo *info, int i, std::string_view text) {
  ThresholdReading r;
  r.sched = r.stop = noThreshold(info, i);
  ThresholdSides sides(text);
  if (*sides.sched) {
    readThreshold(info, i, sides.sched, false, &r.sched, r);
    if (i == UT_INDEX) utilisationPercent(&r.sched, false, r);
  }
  if (!sides.stop || !*sides.stop) return r;
  if (!readThreshold(info, i, sides.stop, true, &r.stop, r)) return r;
  if (i == UT_INDEX) utilisationPercent(&r.stop, true, r);
  orderPair(info->resTable[i].orderType, &r.sched, &r.stop, r);
  return r;
}

int levelOf(ThresholdNote::Kind kind) {
  switch (kind) {
  case ThresholdNote::NEGATIVE:
    return LOG_WARNING;
  case ThresholdNote::PERCENT:
    return LOG_INFO;
  default:
    return LOG_ERR;
  }
}

// Says the messages of a reading of key's text, for the given line.
[[gnu::noinline]] void sayNotes(const ThresholdReading &r, const keymap &key, std::string_view text,
                                const char *fname, int lineNum, const char *section) {
  static const char fn[] = "getThresh";
  if (!r.notes) return;
  // The texts are cut only for a message that is logged.
  bool logged = false;
  for (unsigned n = 0; n < r.notes; n++) logged |= vnLogEnabled_(levelOf(r.note[n].kind));
  if (!logged) {
    vnserrno = VNSE_CONF_WARNING;
    return;
  }
  ThresholdSides sides(text);
  for (unsigned n = 0; n < r.notes; n++) {
    const ThresholdNote &note = r.note[n];
    const char *side = note.stop ? "loadStop" : "loadSched";
    const char *part = note.stop ? sides.stop : sides.sched;
    switch (note.kind) {
    case ThresholdNote::NOT_A_NUMBER:
      vnSysLog(levelOf(note.kind),
               "%s: File %s%s at line %d: Value <%s> of %s <%s> isn't a float number between "
               "%1.1f and %1.1f; ignored",
               fn, fname, section, lineNum, part, side, key.key, double(THRESH_LOW),
               double(THRESH_HIGH));
      break;
    case ThresholdNote::NEGATIVE:
      vnSysLog(LOG_WARNING,
               "%s: File %s%s at line %d: Warning: Value <%s> of %s <%s> is not a non-negative "
               "number",
               fn, fname, section, lineNum, part, side, key.key);
      break;
    case ThresholdNote::PERCENT:
      vnSysLog(LOG_INFO,
               note.stop ? "%s: File %s%s at line %d: For load index <%s>, %s <%2.2f> is greater "
                           "than 1; assumming <%5.1f%%>"
                         : "%s: File %s %s at line %d: For load index <%s>, %s <%2.2f> is "
                           "greater than 1; assumming <%5.1f%%>",
               fn, fname, section, lineNum, key.key, side, double(note.a), double(note.a));
      break;
    case ThresholdNote::SWAPPED:
      vnSysLog(LOG_ERR,
               "%s: File %s%s at line %d: For load index <%s>, loadStop <%2.2f> is %s than "
               "loadSched <%2.2f>; swapped",
               fn, fname, section, lineNum, key.key, double(note.a),
               note.a < note.b ? "lower" : "higher", double(note.b));
      break;
    }
    vnserrno = VNSE_CONF_WARNING;
  }
}

// The readings of threshold texts by load index, order and text: a site writes the same
// few texts on thousands of host lines. An open-addressing table of entries holding their
// texts, so that a look-up costs a hash of the text and one compare: a text of at most
// eight bytes is compared by its bytes gathered while it is hashed, a longer one by memcmp.
class KnownThresholds {
public:
  // A text, its hash and its last (at most) eight bytes, found in one pass over its bytes.
  struct Text {
    std::string_view text;
    uint64_t hash;
    uint64_t last8;
  };
  static Text textOf(int index, int order, const char *s) {
    uint64_t h = vnHashStart_ ^ (uint64_t(unsigned(index)) << 8 ^ unsigned(order));
    uint64_t last8 = 0;
    const char *p = s;
    for (; *p; p++) {
      h = vnHashByte_(h, *p);
      last8 = last8 >> 8 | uint64_t(static_cast<unsigned char>(*p)) << 56;
    }
    return {std::string_view(s, size_t(p - s)), h ^ (h >> 29), last8};
  }
  const ThresholdReading *find(int index, int order, const Text &t) const {
    const std::string_view text = t.text;
    if (!mask_ || text.size() > MAX_TEXT) return nullptr;
    const uint64_t hash = t.hash;
    const size_t mask = mask_;
    for (size_t at = hash & mask; table_[at].used; at = (at + 1) & mask) {
      const Entry &e = table_[at];
      if (e.hash == hash && e.last8 == t.last8 && e.index == index && e.order == order &&
          e.length == text.size() &&
          (text.size() <= sizeof t.last8 || memcmp(e.text, text.data(), text.size()) == 0))
        return &e.reading;
    }
    return nullptr;
  }
  void keep(int index, int order, const Text &t, const ThresholdReading &reading) {
    const std::string_view text = t.text;
    if (text.size() > MAX_TEXT) return;
    try {
      if (table_.empty()) table_.resize(2 * MAX_KEPT);
    } catch (const std::bad_alloc &) {
      return;
    }
    mask_ = table_.size() - 1;
    if (kept_ >= MAX_KEPT) {
      std::fill(table_.begin(), table_.end(), Entry{});
      kept_ = 0;
    }
    const uint64_t hash = t.hash;
    const size_t mask = mask_;
    size_t at = hash & mask;
    while (table_[at].used) at = (at + 1) & mask;
    Entry &e = table_[at];
    e.used = true;
    e.hash = hash;
    e.last8 = t.last8;
    e.index = index;
    e.order = order;
    e.length = static_cast<unsigned char>(text.size());
    memcpy(e.text, text.data(), text.size());
    e.reading = reading;
    kept_++;
  }

private:
  static constexpr size_t MAX_KEPT = 4096; // a power of two; the table has twice the room
  static constexpr size_t MAX_TEXT = 48;
  struct Entry {
    uint64_t hash = 0;
    uint64_t last8 = 0;
    int index = 0, order = 0;
    ThresholdReading reading{};
    bool used = false;
    unsigned char length = 0;
    char text[MAX_TEXT];
  };
  std::vector<Entry> table_;
  size_t mask_ = 0; // the table's size less one, once it is made
  size_t kept_ = 0;
};

KnownThresholds knownThresholds;

// The reading of a text not kept yet, kept for the lines to come; apart from getThresh's
// loop, which then keeps its registers.
[[gnu::noinline]] ThresholdReading firstReading(const vnInfo *info, int i, int order,
                                                const KnownThresholds::Text &t) {
  const ThresholdReading read = readSides(info, i, t.text);
  knownThresholds.keep(i, order, t, read);
  return read;
}

} // namespace

void initThresholds(vnInfo *info, float *loadSched, float *loadStop) {
  if (!info || !loadSched || !loadStop) return;
  for (int i = 0; i < info->numIndx; i++) loadSched[i] = loadStop[i] = noThreshold(info, i);
}

void getThresh(vnInfo *info, keymap *keylist, float *loadSched, float *loadStop, const char *fname,
               int *lineNum, const char *section) {
  if (!info || !keylist || !loadSched || !loadStop) return;
  const int line = lineNum ? *lineNum : 0;
  if (!section) section = "";
  const resItem *const res = info->resTable;
  const int indices = info->numIndx;
  for (int i = 0; i < indices; i++) {
    const keymap &key = keylist[i];
    const int order = res[i].orderType;
    const char *const val = key.val;
    if (key.position < 0 || !val || !*val) {
      loadSched[i] = loadStop[i] = noThreshold(info, i);
      continue;
    }
    const KnownThresholds::Text t = KnownThresholds::textOf(i, order, val);
    const ThresholdReading *known = knownThresholds.find(i, order, t);
    ThresholdReading read;
    if (!known) {
      read = firstReading(info, i, order, t);
      known = &read;
    }
    loadSched[i] = known->sched;
    loadStop[i] = known->stop;
    if (known->notes) sayNotes(*known, key, t.text, fname, line, section);
  }
}

// ---- Host sections ---------------------------------------------------------------------------

namespace {

constexpr float FACTOR_NOT_SET = 2147483648.0f;
constexpr int MIG_BOUND = 35791394; // 60 times a migration threshold must fit in 32 bits
constexpr char PREMATURE_EOF[] = "%s: File %s at line %d, premature EOF";
constexpr char MEM_FAIL[] = "%s: %s(%d) failed, %m.";
constexpr char HOST_SECTION[] = "host";

class ClusterView;
// The view of the hosts read under way (vnReadHost), which its sections share.
ClusterView *readView = nullptr;

// The named keys after the load indices, in table order.
enum HostKey { H_NAME, H_MXJ, H_RUN_WINDOW, H_MIG, H_JLU, H_DISPATCH_WINDOW, H_AFFINITY, H_KEYS };
constexpr confKey_ hostKeys[] = {
    {"HOST_NAME"}, {"MXJ"}, {"RUN_WINDOW"}, {"MIG"}, {"JL/U"}, {"DISPATCH_WINDOW"}, {"AFFINITY"}};
static_assert(sizeof hostKeys / sizeof hostKeys[0] == H_KEYS);

void warn(int level, const char *fmt, const char *fname, int lineNum, const char *arg = nullptr) {
  vnSysLog(level, fmt, "do_Hosts", fname, lineNum, arg);
  vnserrno = VNSE_CONF_WARNING;
}

// The values of one Host line, read once and given to every host the line names; the
// threshold arrays are the section's, reused from line to line.
struct HostLine {
  hostInfoEnt values{};
  std::vector<float> &loadSched, &loadStop;
  bool read = false;

  HostLine(std::vector<float> &sched, std::vector<float> &stop) : loadSched(sched), loadStop(stop) {
    initHostInfo(&values);
  }
  ~HostLine() { free(values.windows); }
  HostLine(const HostLine &) = delete;
  HostLine &operator=(const HostLine &) = delete;
};

// The CPU factor of a host model of the resource table; not set for an unknown model.
float modelFactor(const vnInfo *info, const char *model) {
  for (int i = 0; model && i < info->nModels && i < VN_LS_MAX_TYPES; i++)
    if (strcmp(info->hostModels[i], model) == 0) return info->cpuFactor[i];
  return FACTOR_NOT_SET;
}

// What a function of a text answers for the texts of many records, kept by where each text
// stands: the records of a cluster share a few type and model texts, and they do not change
// while a view is made or a line is read.
template <class Value> class TextAnswers {
public:
  template <class Answer> Value operator()(const char *text, Answer answer) {
    for (const Known &k : known_)
      if (k.set && k.text == text) return k.value;
    const Value value = answer(text);
    known_[next_] = {text, value, true};
    next_ = (next_ + 1) % KNOWN;
    return value;
  }

private:
  static constexpr size_t KNOWN = 8;
  struct Known {
    const char *text = nullptr;
    Value value{};
    bool set = false;
  };
  Known known_[KNOWN];
  size_t next_ = 0;
};

// modelFactor of the models of many records.
class ModelFactors {
public:
  explicit ModelFactors(const vnInfo *info) : info_(info) {}
  float operator()(const char *model) {
    return known_(model, [this](const char *m) { return modelFactor(info_, m); });
  }

private:
  const vnInfo *info_;
  TextAnswers<float> known_;
};

int clusterHostCount() {
  return cConf && cConf->hosts ? cConf->numHosts : 0;
}

// The cluster's hosts as the lines of a section need them, read from the cluster's records
// once at the first line that gives them all or by type or model: the records are large,
// such lines need a few fields of every one, and the lines after them find their hosts
// here without reaching the records. The names are copies, end to end in one text; the
// records do not change while a section is read. A view of a whole hosts read (the records
// do not change during one either) also answers the cluster look-ups of its later lines and
// sections once made.
class ClusterView {
public:
  explicit ClusterView(bool wholeRead = false) : wholeRead_(wholeRead) {}
  ~ClusterView() {
    if (wholeRead_ && made_) clusterNamesKept_(nullptr, nullptr);
  }
  ClusterView(const ClusterView &) = delete;
  ClusterView &operator=(const ClusterView &) = delete;
  struct Server {
    const char *type, *model;
    uint32_t index; // of its record
    float factor;
  };
  const char *name(const Server &h) const { return names_[h.index]; }
  static hostInfo *record(const Server &h) { return &cConf->hosts[h.index]; }
  bool made() const { return made_; }
  // The server hosts in the cluster's order; throws bad_alloc.
  const std::vector<Server> &servers(const vnInfo *info) {
    if (!made_) make(info);
    return servers_;
  }
  // Of a made view, by the records' order.
  const char *const *names() const { return names_.data(); }
  struct Host {
    float factor;
    bool server;
  };
  const Host &host(int i) const { return hosts_[size_t(i)]; }
  // Where a host of the made view (by its record's index) was last given in the work
  // table: a hint for the next line that gives it (-1: none).
  int &place(size_t index) { return places_[index]; }

private:
  void make(const vnInfo *info) {
    const size_t n = size_t(clusterHostCount());
    std::vector<uint32_t> at;
    at.reserve(n);
    hosts_.reserve(n);
    servers_.reserve(n);
    text_.reserve(n * 16);
    ModelFactors factorOf(info);
    for (size_t i = 0; i < n; i++) {
      hostInfo &h = cConf->hosts[i];
      if (text_.size() > UINT32_MAX) throw std::bad_alloc();
      at.push_back(uint32_t(text_.size()));
      text_.append(h.hostName).push_back('\0');
      const float factor = factorOf(h.hostModel);
      hosts_.push_back({factor, h.isServer == 1});
      if (wholeRead_) serverFlags_.push_back(h.isServer == 1);
      if (h.isServer == 1) servers_.push_back({h.hostType, h.hostModel, uint32_t(i), factor});
    }
    names_.reserve(n);
    for (size_t i = 0; i < n; i++) names_.push_back(text_.data() + at[i]);
    places_.assign(n, -1);
    made_ = true;
    if (wholeRead_) clusterNamesKept_(names_.data(), serverFlags_.data());
  }
  bool wholeRead_;
  bool made_ = false;
  std::vector<unsigned char> serverFlags_; // of a whole read's view, by the records' order
  std::string text_;
  std::vector<const char *> names_;
  std::vector<Host> hosts_;
  std::vector<Server> servers_;
  std::vector<int> places_;
};

// One Host section: the file and the line being read, the host keys (after the load index
// keys that the threshold reader takes), and what the section's lines have met so far.
struct Section : confSection_ {
  keymap *loads;
  vnInfo *info;
  int options;
  SizedNameSet_ seen;                                 // keys of this section's lines
  SizedNameSet_ explicit_;                            // hosts named on a line of their own
  std::vector<const char *> explicitNames;            // such hosts not in explicit_ yet
  std::vector<const ClusterView::Server *> selection; // servers of a type or model line
  std::vector<float> loadSched, loadStop;             // the arrays of the line being read
  ClusterView &cluster;
  // The first word of a line read ahead (its look-ups started) and its hashes
  // (hostNameHashes_): of the line being read, and of the next one.
  struct Peeked {
    const char *word = nullptr;
    size_t length = 0, text = 0, key = 0;
  } peeked, peekedNext;

  // The hashes of a name that is the word read ahead of this line; false for another.
  bool hashesOf(const char *name, size_t *text, size_t *length, size_t *key) const {
    const Peeked &p = peeked;
    if (!p.word || strncmp(name, p.word, p.length) != 0 || name[p.length] != '\0') return false;
    *text = p.text;
    *length = p.length;
    *key = p.key;
    return true;
  }

  // A value that is given and not empty; null otherwise.
  const char *present(HostKey k) const { return given(k) ? value(k) : nullptr; }
  // Explicit names are compared as hosts are: without case, up to the first dot.
  static std::string hostKey(const char *name) {
    std::string k(name, strcspn(name, "."));
    for (char &c : k) c = char(lowerByte_(static_cast<unsigned char>(c)));
    return k;
  }
  // Only type and model lines ask, and most sections have none after their hosts' own
  // lines: the names noted join the set when asked about.
  bool isExplicit(const char *name) {
    if (explicitNames.empty() && explicit_.size() == 0) return false;
    for (const char *n : explicitNames)
      if (!explicit_.add(hostKey(n).c_str())) throw std::bad_alloc();
    explicitNames.clear();
    return explicit_.has(hostKey(name).c_str());
  }
  // name stays as it is while the section is read.
  void noteExplicit(const char *name) { explicitNames.push_back(name); }
};

// A job count: "!" (MXJ only) is -1, anything that is no count the largest one.
int jobCount(const char *value, const char *key, bool bang, const char *fname, int lineNum) {
  if (bang && strcmp(value, "!") == 0) return -1;
  // my_atoi only reads its text.
  int n = my_atoi(const_cast<char *>(value), INT_MAX, -1);
  if (n == INT_MAX) {
    vnSysLog(LOG_ERR, "%s: File %s at line %d: Invalid value <%s> for key <%s>; %d is assumed",
             "do_Hosts", fname, lineNum, value, key, INT_MAX);
    vnserrno = VNSE_CONF_WARNING;
  }
  return n;
}

// The windows of the last few texts read without a message: thousands of host lines give
// the same one or two, and a text that logs is read (and logs) every time.
class QuietWindows {
public:
  // Whether text was read before; *out is then a new copy of what it gave (null when it
  // gave none or, as from the reader, when memory ran out).
  bool find(const char *text, char **out) const {
    for (const Kept &k : kept_) {
      if (!k.used || k.text != text) continue;
      *out = k.none ? nullptr : strdup(k.windows.c_str());
      return true;
    }
    return false;
  }
  void keep(const char *text, const char *windows) {
    if (strlen(text) > MAX_TEXT) return;
    try {
      Kept &k = kept_[next_];
      k.used = false;
      k.text = text;
      k.none = !windows;
      k.windows = windows ? windows : "";
      k.used = true;
      next_ = (next_ + 1) % KEPT;
    } catch (const std::bad_alloc &) {
    }
  }

private:
  static constexpr size_t KEPT = 8;
  static constexpr size_t MAX_TEXT = 128;
  struct Kept {
    bool used = false, none = true;
    std::string text, windows;
  };
  Kept kept_[KEPT];
  size_t next_ = 0;
};

QuietWindows quietWindows;

// The window of a line: a bad window leaves its number cleared and a warning behind.
void readWindow(const char *value, const char *fname, int lineNum, char **windows) {
  vnerrno = 0;
  char *w = nullptr;
  if (!quietWindows.find(value, &w)) {
    w = parsewindow(value, fname, lineNum, "Host");
    if (vnerrno == VNE_CONF_SYNTAX) {
      vnerrno = 0;
      vnserrno = VNSE_CONF_WARNING;
    } else if (vnerrno == 0) {
      quietWindows.keep(value, w);
    }
  }
  free(*windows);
  *windows = w;
}

// Steps of the values columns; false only when memory ran out (vnserrno 52).
bool readLineValues(const Section &s, HostLine &line) {
  static const char fn[] = "do_Hosts";
  const char *fname = s.file;
  int lineNum = s.line;
  hostInfoEnt &h = line.values;
  if (const char *v = s.present(H_MXJ)) h.maxJobs = jobCount(v, "MXJ", true, fname, lineNum);
  if (const char *v = s.present(H_JLU)) h.userJobLimit = jobCount(v, "JL/U", false, fname, lineNum);
  if (const char *v = s.present(H_RUN_WINDOW)) readWindow(v, fname, lineNum, &h.windows);
  if (const char *v = s.present(H_DISPATCH_WINDOW)) readWindow(v, fname, lineNum, &h.windows);
  if (const char *v = s.present(H_MIG)) {
    int mig = my_atoi(const_cast<char *>(v), MIG_BOUND, -1);
    if (mig == INT_MAX) {
      vnSysLog(LOG_ERR,
               "%s: File %s at line %d: Invalid value <%s> for key <%s>; no MIG threshold is "
               "assumed",
               fn, fname, lineNum, v, "MIG");
      vnserrno = VNSE_CONF_WARNING;
    }
    h.mig = mig;
  }
  if (const char *v = s.present(H_AFFINITY)) {
    if (strcasecmp(v, "Y") == 0 || strcasecmp(v, "(Y)") == 0) {
      h.affinity = 1;
    } else if (strcasecmp(v, "N") == 0 || strcasecmp(v, "(N)") == 0) {
      h.affinity = 0;
    } else {
      vnSysLog(LOG_ERR, "%s: File %s at line %d: Invalid value <%s> for key <%s>; %s is assumed",
               fn, fname, lineNum, v, "AFFINITY", "(Y) or (N)");
      vnserrno = VNSE_CONF_WARNING;
    }
  }
  const int n = s.info->numIndx;
  // getThresh writes every index of both arrays: their room is all they need.
  try {
    line.loadSched.resize(size_t(n));
  } catch (const std::bad_alloc &) {
    vnSysLog(LOG_ERR, "%s: loadSched calloc() %dbytes failed %m", fn, int(n * sizeof(float)));
    vnserrno = VNSE_NO_MEM;
    return false;
  }
  try {
    line.loadStop.resize(size_t(n));
  } catch (const std::bad_alloc &) {
    vnSysLog(LOG_ERR, "%s: loadStop calloc() %dbytes failed %m", fn, int(n * sizeof(float)));
    vnserrno = VNSE_NO_MEM;
    return false;
  }
  getThresh(s.info, s.loads, line.loadSched.data(), line.loadStop.data(), fname, &lineNum,
            " in section Host ending");
  h.nIdx = n;
  h.loadSched = line.loadSched.data();
  h.loadStop = line.loadStop.data();
  line.read = true;
  return true;
}

bool isModelOrType(const vnInfo *info, const char *name) {
  for (int i = 0; i < info->nModels && i < VN_LS_MAX_TYPES; i++)
    if (strcmp(info->hostModels[i], name) == 0) return true;
  for (int i = 0; i < info->nTypes && i < VN_LS_MAX_TYPES; i++)
    if (strcmp(info->hostTypes[i], name) == 0) return true;
  return false;
}

// Whether the types and models of the cluster's records are one name.
class SameAsName {
public:
  explicit SameAsName(const char *name) : name_(name) {}
  bool operator()(const char *text) {
    return text && known_(text, [this](const char *t) { return strcmp(t, name_) == 0; });
  }

private:
  const char *name_;
  TextAnswers<bool> known_;
};

// The line's values are given with the host's name and factor in place (addHost copies
// what it keeps), not through a copy of the whole record per host. A host named on a line
// of its own is given by no later line of the section (once).
// key, when given, is the host-key hash of name; many, the line's calls for many hosts.
// place, when given, is where the host was last given in the work table (a hint), and
// where it is after (HostLineGiven_::place).
bool giveHost(HostLine &line, const char *name, float factor, hostInfo *record, int override,
              bool once = false, const size_t *key = nullptr, HostLineGiven_ *many = nullptr,
              int *place = nullptr) {
  hostInfoEnt &entry = line.values;
  entry.host = const_cast<char *>(name);
  entry.cpuFactor = factor;
  if (many && place) many->place = *place;
  const bool given = (many           ? many->add(&entry, record, override)
                      : !once        ? addHost(&entry, record, override)
                      : key && place ? addHostOnceAt_(&entry, record, override, *key, place)
                      : key          ? addHostOnceHashed_(&entry, record, override, *key)
                                     : addHostOnce_(&entry, record, override)) == 1;
  if (many && place) *place = many->place;
  entry.host = nullptr;
  entry.cpuFactor = FACTOR_NOT_SET;
  return given;
}

enum class Outcome { Next, EndLine, Fail };

// Steps 6 to 11 for one name of a line.
Outcome doHostName(const char *name, HostLine &line, Section &st) {
  const char *fname = st.file;
  const int lineNum = st.line;
  vnInfo *info = st.info;
  const bool isDefault = strcmp(name, "default") == 0;
  // The official name is mostly the name as written: then it needs neither a copy nor a
  // read of its record.
  const char *key = name;
  std::string renamed;
  bool typeOrModel = false;
  if (!isDefault) {
    if (const char *official = officialHostName_(name)) {
      if (official != name) key = (renamed = official).c_str();
    } else if (st.options) {
      if (!isModelOrType(info, name)) {
        warn(LOG_ERR, "%s: File %s at line %d: Invalid host/type/model name <%s>; ignoring line",
             fname, lineNum, name);
        return Outcome::EndLine;
      }
      st.selection.clear();
      SameAsName sameType(name), sameModel(name);
      for (const ClusterView::Server &h : st.cluster.servers(info))
        if (sameType(h.type) || sameModel(h.model)) st.selection.push_back(&h);
      if (st.selection.empty()) {
        warn(LOG_ERR,
             "%s: File %s at line %d: no server hosts of type/model %s are known by ZEL; "
             "ignoring line",
             fname, lineNum, name);
        return Outcome::EndLine;
      }
      typeOrModel = true;
    }
  }
  // One pass over the name for the section's set and the host indexes.
  size_t text = 0, length = 0, hostKey = 0;
  if (!st.hashesOf(key, &text, &length, &hostKey)) hostKey = hostNameHashes_(key, &text, &length);
  const int added = st.seen.addNew(key, length, text);
  if (added == 0) {
    warn(LOG_ERR, "%s: File %s at line %d: Host name <%s> multiply specified; ignoring line", fname,
         lineNum, name);
    return Outcome::EndLine;
  }
  if (added < 0) throw std::bad_alloc();
  if (!line.read && !readLineValues(st, line)) return Outcome::Fail;

  // Without options no type or model line asks which hosts had lines of their own.
  if (!st.options) {
    return giveHost(line, key, FACTOR_NOT_SET, nullptr, 1, true, &hostKey) ? Outcome::Next
                                                                           : Outcome::Fail;
  }
  // The line's values stay as they are while its hosts are given.
  HostLineGiven_ many;
  if (isDefault) {
    for (const ClusterView::Server &h : st.cluster.servers(info))
      if (!giveHost(line, st.cluster.name(h), h.factor, ClusterView::record(h), 0, false, nullptr,
                    &many, &st.cluster.place(h.index)))
        return Outcome::Fail;
    return Outcome::Next;
  }
  if (typeOrModel) {
    for (const ClusterView::Server *h : st.selection) {
      const char *name = st.cluster.name(*h);
      if (st.isExplicit(name)) continue;
      if (!giveHost(line, name, h->factor, ClusterView::record(*h), 1, false, nullptr, &many,
                    &st.cluster.place(h->index)))
        return Outcome::Fail;
    }
    return Outcome::Next;
  }
  // The cluster's record, or what the view holds of it.
  const char *found = nullptr;
  float factor = FACTOR_NOT_SET;
  bool server = false;
  hostInfo *record = nullptr;
  int *place = nullptr;
  if (st.cluster.made()) {
    const int slot = clusterSlotNamedHashed_(key, st.cluster.names(), hostKey);
    if (slot >= 0) {
      place = &st.cluster.place(size_t(slot));
      record = &cConf->hosts[slot];
      found = st.cluster.names()[slot];
      factor = st.cluster.host(slot).factor;
      server = st.cluster.host(slot).server;
    }
  } else if ((record = getClusterHost_(key))) {
    found = record->hostName;
    server = record->isServer == 1;
    if (server) factor = modelFactor(info, record->hostModel);
  }
  if (!found) {
    warn(LOG_ERR, "%s: File %s at line %d: Can't find the information of host <%s>", fname, lineNum,
         key);
    return Outcome::Next;
  }
  if (!server) {
    warn(LOG_ERR, "%s: File %s at line %d: Host <%s> is not a server;ignoring", fname, lineNum,
         key);
    return Outcome::Next;
  }
  st.noteExplicit(found);
  // found is equal to key as host names are: it has key's host-key hash.
  return giveHost(line, found, factor, record, 1, true, &hostKey, nullptr, place) ? Outcome::Next
                                                                                  : Outcome::Fail;
}

// The names of a HOST_NAME value: ranges expanded, or the whole value when that fails.
std::vector<std::string> lineNames(const char *value) {
  std::vector<std::string> names;
  if (strcmp(value, "default") == 0) {
    names.emplace_back(value);
    return names;
  }
  // A plain host name is its own only name; ranges and lists go the general way.
  const size_t n = strlen(value);
  if (n > 0 && n < 64 && std::all_of(value, value + n, [](char c) {
        return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
      })) {
    names.emplace_back(value, n);
    return names;
  }
  if (slist *list = host_base_name(value)) {
    for (slist *e = list->next; e; e = e->next) names.emplace_back(static_cast<char *>(e->data));
    slist_destroy_free(list, free);
    return names;
  }
  names.emplace_back(value);
  return names;
}

// A name that is its own only name: no range, list or default.
bool plainName(const char *value) {
  const size_t n = strlen(value);
  return n > 0 && n < 64 && strcmp(value, "default") != 0 &&
         std::all_of(value, value + n, [](char c) {
           return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
         });
}

// The raw line the walk of conf gives next when it is a plain line of the block being read;
// null otherwise (the end of the block, a condition).
const char *peekNextLine(const lsConf *conf) {
  const confHandle *h = conf->confhandle;
  const confNode *node = h ? h->curNode : nullptr;
  if (!node || node->cond || h->lineCount < 0 || h->lineCount >= node->numLines) return nullptr;
  return node->lines[h->lineCount];
}

// Starts loading what the look-ups of the next line's host name read first, while this
// line is handled: its name is its first word when the names are the first column. Only a
// hint: a line that turns out otherwise (continued, a comment) costs nothing but the loads.
void prefetchNextName(const lsConf *conf, Section &st) {
  st.peeked = st.peekedNext;
  st.peekedNext = {};
  if (st.keys[H_NAME].position != 0) return;
  const char *p = peekNextLine(conf);
  if (!p) return;
  while (*p == ' ' || *p == '\t') p++;
  size_t n = 0;
  while (p[n] && p[n] != ' ' && p[n] != '\t' && p[n] != '#' && p[n] != '\\' && n < 64) n++;
  if (!n) return;
  size_t text = 0;
  const size_t key = prefetchHostWord_(p, n, &text);
  st.seen.prefetch(text);
  st.peekedNext = {p, n, text, key};
}

// One value line; false ends the section with failure.
bool doHostLine(Section &st) {
  HostLine line{st.loadSched, st.loadStop};
  // Most lines name one host: no list of names to make.
  if (const char *value = st.value(H_NAME); plainName(value))
    return doHostName(value, line, st) != Outcome::Fail;
  for (const std::string &name : lineNames(st.value(H_NAME))) {
    Outcome o = doHostName(name.c_str(), line, st);
    if (o == Outcome::Fail) return false;
    if (o == Outcome::EndLine) break;
  }
  return true;
}

} // namespace

int do_Hosts(lsConf *conf, const char *fname, int *LineNum, vnInfo *info, int options) {
  static const char fn[] = "do_Hosts";
  if (!conf || !info) return 0;
  const int nIndex = info->numIndx;
  // The key table: the load indices, then the named keys, then the end mark.
  std::vector<keymap> keys;
  try {
    keys.assign(size_t(nIndex + H_KEYS + 1), keymap{nullptr, nullptr, -1});
  } catch (const std::bad_alloc &) {
    vnSysLog(LOG_ERR, "%s: calloc() %d bytes failed: %m", fn,
             int(size_t(nIndex + H_KEYS + 1) * sizeof(keymap)));
    return 0;
  }
  initkeylist(keys.data(), nIndex, nIndex, info);
  keymap *named = keys.data() + nIndex;
  placeKeys_(named, hostKeys);

  char *linep = getNextLineC_conf(conf, LineNum, 1);
  if (!linep) {
    vnSysLog(LOG_ERR, PREMATURE_EOF, fn, fname, *LineNum);
    vnserrno = VNSE_CONF_WARNING;
    return 0;
  }
  if (isSectionEnd(linep, fname, LineNum, HOST_SECTION)) {
    vnSysLog(LOG_WARNING, "%s: File %s at line %d: Empty %s section", fn, fname, *LineNum,
             HOST_SECTION);
    vnserrno = VNSE_CONF_WARNING;
    return 0;
  }
  const char *refusal = nullptr;
  if (strchr(linep, '='))
    refusal = "%s: File %s at line %d: Horizontal %s section not implemented yet; use vertical "
              "format; section ignored";
  else if (!keyMatch(keys.data(), linep, 0))
    refusal = "%s: File %s at line %d: Keyword line format error for Host section; ignoring "
              "section";
  else if (named[H_NAME].position < 0)
    refusal = "%s: File %s at line %d: Hostname required for Host section; ignoring section";
  if (refusal) {
    vnSysLog(LOG_ERR, refusal, fn, fname, *LineNum, HOST_SECTION);
    vnserrno = VNSE_CONF_WARNING;
    doSkipSection_conf(conf, LineNum, fname, HOST_SECTION);
    return 0;
  }

  try {
    static SizedNameSet_::Room seenRoom, explicitRoom;
    ClusterView own;
    Section st{{fname, *LineNum, named},    keys.data(), info, options, SizedNameSet_{seenRoom},
               SizedNameSet_{explicitRoom}, {},          {},   {},      {},
               readView ? *readView : own};
    st.selection.reserve(size_t(clusterHostCount()));
    if (options) st.explicitNames.reserve(size_t(clusterHostCount()));
    LineValues_ values{keys.data()};
    HostSectionFill_ fill;
    while (true) {
      values.clear();
      if (!(linep = getNextLineC_conf(conf, LineNum, 1))) {
        vnSysLog(LOG_ERR, PREMATURE_EOF, fn, fname, *LineNum);
        vnserrno = VNSE_CONF_WARNING;
        return 1;
      }
      if (isSectionEnd(linep, fname, LineNum, HOST_SECTION)) return 1;
      prefetchNextName(conf, st);
      if (values.map(linep) < 0) {
        vnSysLog(LOG_ERR,
                 "%s: File %s at line %d: Values do not match keys in Host section; ignoring "
                 "line",
                 fn, fname, *LineNum);
        vnserrno = VNSE_CONF_WARNING;
        continue;
      }
      st.line = *LineNum;
      if (!doHostLine(st)) return 0;
    }
  } catch (const std::bad_alloc &) {
    vnSysLog(LOG_ERR, MEM_FAIL, fn, "malloc", 0);
    vnserrno = VNSE_NO_MEM;
    return 0;
  }
}

namespace {

hostConf *nullArgument(const char *what) {
  vnSysLog(LOG_ERR, "%s: %s is Null", "vnReadHost", what);
  vnserrno = VNSE_CONF_FATAL;
  return nullptr;
}

} // namespace

hostConf *vnReadHost(lsConf *conf, vnInfo *info, int options, clusterConf *clusterConf) {
  static const char fn[] = "vnReadHost";
  vnserrno = VNSE_NO_ERROR;
  if (!info) return nullArgument("vnInfo");
  if (!clusterConf) return nullArgument("clusterConf");
  if (options && !uConf) {
    vnSysLog(LOG_INFO, "%s: default user will be used.", fn);
    if (setDefaultUser() < 0) {
      vnSysLog(LOG_ERR, "%s: %s() failed.", fn, "setDefaultUser");
      return nullptr;
    }
  }
  LoadFirstInfo own;
  if (!own.make(info, fn)) {
    vnserrno = VNSE_CONF_FATAL;
    return nullptr;
  }
  updateClusterConf(clusterConf);
  clusterHostsChanged_();
  if (!conf) return nullArgument("conf");
  if (!conf->confhandle) return nullArgument("confhandle");
  if (handleHostMem() < 0) {
    vnserrno = VNSE_CONF_FATAL;
    return nullptr;
  }

  const char *fname = conf->confhandle->fname;
  int lineNum = 0;
  bool haveHosts = false;
  bool fatal;
  {
    // The sections' look-ups may take the entries' names from the work table's copies, and
    // the cluster's from one view of it.
    HostNamesKept_ kept;
    ClusterView view(true);
    readView = &view;
    struct Forget {
      ~Forget() { readView = nullptr; }
    } forget;
    fatal = !walkSections_conf(conf, fn, &lineNum, SectionNames::Bracketed, [&](const char *name) {
      int ok;
      if (strcasecmp(name, "host") == 0) {
        ok = do_Hosts(conf, fname, &lineNum, &own.info, options);
        if (ok == 1) haveHosts = true;
      } else if (strcasecmp(name, "hostgroup") == 0) {
        ok = do_Groups(hostgroups, conf, fname, &lineNum, &numofhgroups, options);
      } else {
        return SectionRead::Unknown;
      }
      return !ok && vnserrno == VNSE_NO_MEM ? SectionRead::Fatal : SectionRead::Done;
    });
  }
  if (!fatal && !haveHosts) {
    vnSysLog(LOG_ERR, "%s: Host section missing or invalid.", fn);
    vnserrno = VNSE_CONF_WARNING;
  }
  if (!fatal)
    fatal = !copyOutHosts_(hConf, fn) ||
            !copyOutWork(hostgroups, numofhgroups, &hConf->hgroups, &hConf->numHgroups, fn);
  if (fatal) {
    vnserrno = VNSE_CONF_FATAL;
    freeWorkHost(1);
    freeHConf(hConf, 0);
    return nullptr;
  }
  return hConf;
}
