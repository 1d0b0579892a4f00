// Queue load thresholds: immediate sched/stop pairs, time-windowed thresholds with their
// defaults, applying the windows open at a moment, and their display text.
#include "lib.base.h"
#include "lib.h"
#include "libs.confrec.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t WINDOW_TEXT_MAX = 1024; // a pair's window text, NUL included
constexpr size_t DAY_WINDOW_MAX = 64;    // one day-prefixed window, NUL included
constexpr size_t PRINT_BUF = 16384;
// No new record is begun once this much is used, which leaves 512 bytes for the one already being
// printed.
constexpr size_t PRINT_STOP = 15872;
// string2sequence stores at most this many days and drops the rest, so the arrays passed to it
// need this size.
constexpr int MAX_DAYS = 8;
constexpr char WINDOW_CONTEXT[] = "threshold_window";

// Differs from windowedNotSet for an index that is neither INCR nor DECR: here it gets the
// positive value, there the negative one.
float immediateNotSet(int direction) {
  return direction == DECR ? -VN_THRESHOLD_NOT_SET : VN_THRESHOLD_NOT_SET;
}

float windowedNotSet(int direction) {
  return direction == INCR ? VN_THRESHOLD_NOT_SET : -VN_THRESHOLD_NOT_SET;
}

// One value and its unit letter; false when no number can be read.
bool readValue(const char *text, float *value) {
  float v;
  char unit = '\0';
  // "2G/1G" reads 2 with unit G. In "2.5/4" the character after the number is the separator, so it
  // is passed on as no unit.
  if (sscanf(text, "%f%c", &v, &unit) < 1) return false;
  *value = calcValue(v, unit == '/' ? '\0' : unit);
  return true;
}

std::vector<std::string> splitWords(const char *text) {
  std::vector<std::string> words;
  std::string copy(text);
  char *cursor = copy.data();
  while (char *w = getNextWord_(&cursor)) words.emplace_back(w);
  return words;
}

// "d:" in front of the window and after every "-"; false when it does not fit.
bool dayPrefixed(const std::string &window, int day, char *out) {
  // Day 1 turns "8:00-18:00" into "1:8:00-1:18:00".
  std::string made = std::to_string(day) + ":";
  for (char c : window) {
    made += c;
    if (c == '-') made += std::to_string(day) + ":";
  }
  // 63 characters are the most that fit, as the NUL needs the last byte of the caller's buffer.
  if (made.size() >= DAY_WINDOW_MAX) return false;
  memcpy(out, made.c_str(), made.size() + 1);
  return true;
}

bool addPlainWindow(const std::string &window, windows_t *week[]) {
  // addWindow is given a writable copy, so the caller's string stays as it was.
  char buf[WINDOW_TEXT_MAX];
  if (window.size() >= sizeof buf) return false;
  memcpy(buf, window.c_str(), window.size() + 1);
  return addWindow(buf, week, WINDOW_CONTEXT) == 0;
}

// One ";"-separated part of a window text: an optional "(days)" and a time window.
bool addWindowPart(const std::string &part, windows_t *week[]) {
  std::string window = part;
  int days[MAX_DAYS];
  int nDays = 0;
  if (part[0] == '(') {
    size_t close = part.find(')');
    if (close == std::string::npos) return false;
    // "(1-5)8:00-18:00" gives five days and leaves "8:00-18:00" as the window.
    nDays = string2sequence(part.substr(1, close - 1).c_str(), days);
    window = part.substr(close + 1);
  }
  // Without a day list, or with one that yields no days such as "(9-0)", the window is added
  // without a prefix and holds for the whole week.
  if (nDays == 0) return addPlainWindow(window, week);
  for (int i = 0; i < nDays; i++) {
    char buf[DAY_WINDOW_MAX];
    if (!dayPrefixed(window, days[i], buf) || addWindow(buf, week, WINDOW_CONTEXT) != 0)
      return false;
  }
  return true;
}

// The week lists of one window text; false (lists released) when a part is refused.
bool buildWeek(const std::string &text, windows_t *week[]) {
  size_t start = 0;
  // After the last part start is size + 1, which ends the loop. Empty parts are skipped, so stray
  // ";" do no harm.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (!addWindowPart(part, week)) {
      // Earlier parts may already have put windows into the lists, so they are freed before
      // refusing.
      freeWeek(week);
      return false;
    }
  }
  return true;
}

// Drops the records from first on, with their texts and week lists. The array keeps its size
// unless nothing is left; then it is freed and the pointer cleared for the next realloc.
void releaseFrom(thresholdConf *conf, int first) {
  for (int i = first; i < conf->numThreshold; i++) {
    free(conf->threshold[i].windows);
    freeWeek(conf->threshold[i].week);
  }
  conf->numThreshold = first;
  if (first == 0) {
    free(conf->threshold);
    conf->threshold = nullptr;
  }
}

// A new record of resIdx for the pair, windowed by text; false when it cannot be made.
bool appendThreshold(thresholdConf *conf, int index, float sched, float stop,
                     const std::string &text) {
  if (text.size() >= WINDOW_TEXT_MAX) return false;
  threshold rec{};
  rec.resIdx = index;
  rec.loadSched = sched;
  rec.loadStop = stop;
  // The lists hang on the local record until it is copied into the array at the end; from then on
  // conf owns them together with the text.
  if (!buildWeek(text, rec.week)) return false;
  auto *grown = static_cast<threshold *>(
      realloc(conf->threshold, sizeof(threshold) * size_t(conf->numThreshold + 1)));
  rec.windows = grown ? putstr_(text.c_str()) : nullptr;
  if (!rec.windows) {
    // realloc may have moved the array, so conf must take the new pointer even though no record is
    // added; numThreshold stays as it was.
    if (grown) conf->threshold = grown;
    freeWeek(rec.week);
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "fillThresholdConf", "malloc");
    return false;
  }
  conf->threshold = grown;
  rec.windEdge = vnTime_();
  conf->threshold[conf->numThreshold++] = rec;
  return true;
}

const char *indexName(vnInfo *info, int idx) {
  if (!info || !info->resTable || idx < 0 || idx >= info->nRes) return "?";
  return info->resTable[idx].name;
}

// Hour 25 at both ends marks a day without a window in a week that has windows on other days.
bool isClosedDay(const windows_t *w) {
  return w->opentime == 25 && w->closetime == 25;
}

// Appends printf output to the buffer, never past its end.
class Printer {
public:
  explicit Printer(char *buf) : buf_(buf) { buf_[0] = '\0'; }
  template <typename... A> void add(const char *fmt, A... args) {
    if (used_ >= PRINT_BUF - 1) return;
    int n = snprintf(buf_ + used_, PRINT_BUF - used_, fmt, args...);
    // snprintf returns the length it wanted, not what it wrote, hence the cap: at 16380 with 100
    // more characters, used_ becomes 16383, the place of the final NUL.
    if (n > 0) used_ = std::min(PRINT_BUF - 1, used_ + size_t(n));
  }
  size_t used() const { return used_; }

private:
  char *buf_;
  size_t used_ = 0;
};

// Slots 0 and 7 both carry the name Sun. Days without windows are left out, and ";" is put only
// between days that are printed.
void printWeek(Printer &p, windows_t *const week[]) {
  static const char *const dayNames[8] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  bool first = true;
  for (int d = 0; d < 8; d++) {
    if (!week[d] || isClosedDay(week[d])) continue;
    p.add("%s %s", first ? "" : ";", dayNames[d]);
    first = false;
    for (const windows_t *w = week[d]; w; w = w->nextwind) {
      int oh, om, ch, cm;
      converthhmm(w->opentime, &oh, &om);
      converthhmm(w->closetime, &ch, &cm);
      p.add(" %02d:%02d-%02d:%02d", oh, om, ch, cm);
    }
  }
}

} // namespace

// Converts to the unit that a bare number has: 2048k becomes 2, 2G becomes 2048 and 1t becomes
// 1048576. A letter not listed changes nothing.
float calcValue(float value, char unit) {
  switch (unit) {
  case 'K':
  case 'k':
    return value / 1024;
  case 'G':
  case 'g':
    return value * 1024;
  case 'T':
  case 't':
    return value * 1048576;
  default:
    return value;
  }
}

// Both halves start as not set, so "/3" gives only the stop value and "3" only the sched value.
// "1/" is refused because no number follows the slash. The outputs are written only on success.
int assignThread(const char *spec, int direction, float *sched, float *stop) {
  float s = immediateNotSet(direction);
  float t = s;
  if (!spec) return -1;
  if (spec[0] == '/') {
    if (!readValue(spec + 1, &t)) return -1;
  } else {
    if (!readValue(spec, &s)) return -1;
    if (const char *slash = strchr(spec, '/'); slash && !readValue(slash + 1, &t)) return -1;
  }
  *sched = s;
  *stop = t;
  return 0;
}

// Accepts "3" as the range 3 to 3 and "3-5" as 3 to 5. A digit must follow the "-", so "3-" fails.
int parse_number_or_range(const char *text, int *start, int *end) {
  int values[2];
  int n = 0;
  const char *p = text;
  while (n < 2) {
    if (!isdigit(static_cast<unsigned char>(*p))) return -1;
    char *after;
    long v = strtol(p, &after, 10);
    if (v > 1000) return -1; // no day list needs more; keeps the arithmetic small
    values[n++] = int(v);
    p = after;
    if (*p != '-') break;
    p++;
  }
  if (*p != '\0') return -1;
  *start = values[0];
  *end = values[n - 1];
  return 0;
}

// Returns the number of days stored. One piece that cannot be read makes the result 0 even if days
// were written before it, as in "1,x". A range that runs backwards adds none.
int string2sequence(const char *text, int *days) {
  if (!text || !*text) return 0;
  std::string copy(text);
  int count = 0;
  size_t pos = 0;
  while (pos <= copy.size()) {
    size_t comma = copy.find(',', pos);
    if (comma == std::string::npos) comma = copy.size();
    std::string piece = copy.substr(pos, comma - pos);
    pos = comma + 1;
    int first, last;
    if (parse_number_or_range(piece.c_str(), &first, &last) < 0) return 0;
    for (int d = first; d <= last && count < MAX_DAYS; d++) days[count++] = d;
  }
  return count;
}

// Takes the words in twos, a sched/stop pair and its window. The window word "default" makes no
// record but sets the values that hold outside the windows; without it they are the not-set value
// of the direction.
int fillThresholdConf(int index, int direction, const char *spec, thresholdConf *conf, float *sched,
                      float *stop) {
  if (!spec || !conf || !sched || !stop) return -1;
  float defSched = windowedNotSet(direction);
  float defStop = defSched;
  // Records from here on come from this call: these are what refuse() removes and what gets the
  // defaults below.
  const int first = conf->numThreshold;
  const float oldSched = *sched, oldStop = *stop;
  // A text that is refused takes back everything it did, so that "ignored" holds.
  auto refuse = [&]() {
    releaseFrom(conf, first);
    *sched = oldSched;
    *stop = oldStop;
    return -1;
  };
  std::vector<std::string> words = splitWords(spec);
  for (size_t i = 0; i < words.size(); i += 2) {
    float s, t;
    if (assignThread(words[i].c_str(), direction, &s, &t) < 0) return refuse();
    if (i + 1 >= words.size()) return refuse();
    const std::string &window = words[i + 1];
    if (window == "default") {
      defSched = *sched = s;
      defStop = *stop = t;
      continue;
    }
    if (!appendThreshold(conf, index, s, t, window)) return refuse();
  }
  // Done after the loop because the default pair may stand last, as in "0.2/0.5 8:00-18:00 0.5/0.9
  // default".
  for (int i = first; i < conf->numThreshold; i++) {
    conf->threshold[i].defLoadSched = defSched;
    conf->threshold[i].defLoadStop = defStop;
  }
  *sched = defSched;
  *stop = defStop;
  return 0;
}

// The first word names the load index, the rest is its specification; sched and stop are arrays
// with one entry per index. A refused text is only logged, as the caller gets no result.
void addThreshold(float *sched, float *stop, const char *text, thresholdConf *conf, vnInfo *info) {
  if (!text || !*text) return;
  if (!sched || !stop) {
    vnSysLog(LOG_ERR, "%s: Invalid thresholds of %s, ignored", "addThreshold", text);
    return;
  }
  std::string copy(text);
  char *cursor = copy.data();
  const char *name = getNextWord_(&cursor);
  int idx = -1;
  // The search ends at numIndx, so a resource behind the load indices is not found and its text is
  // refused.
  for (int i = 0; name && info && info->resTable && i < info->numIndx; i++) {
    if (strcmp(info->resTable[i].name, name) == 0) {
      idx = i;
      break;
    }
  }
  while (cursor && (*cursor == ' ' || *cursor == '\t')) cursor++;
  bool taken = false;
  if (idx >= 0 && cursor && *cursor) {
    const int direction = info->resTable[idx].orderType;
    // A "-" selects the windowed form, so "-1/2" is not read as a negative value but as a pair
    // without its window.
    if (!strchr(cursor, '-'))
      taken = assignThread(cursor, direction, &sched[idx], &stop[idx]) == 0;
    else
      taken = fillThresholdConf(idx, direction, cursor, conf, &sched[idx], &stop[idx]) == 0;
  }
  if (!taken) vnSysLog(LOG_ERR, "%s: Invalid thresholds of %s, ignored", "addThreshold", text);
}

void makeActiveThresholds(float *sched, float *stop, thresholdConf *conf, time_t now,
                          vnInfo *info) {
  if (!conf || conf->numThreshold <= 0 || !sched || !stop) return;
  dayhour dh;
  getDayHour(&dh, now);
  for (int i = 0; i < conf->numThreshold; i++) {
    threshold &t = conf->threshold[i];
    if (t.resIdx < 0 || (info && t.resIdx >= info->numIndx)) continue;
    // The edge starts as the coming midnight, and checkWindow may change it. dh.hour carries
    // fractions: 7:30 is 7.5, which leaves 16.5 hours or 59400 seconds.
    t.windEdge = now + std::lround((24.0 - dh.hour) * 3600);
    int active = 0;
    for (windows_t *w = t.week[dh.day]; w && !active; w = w->nextwind)
      checkWindow(&dh, &active, &t.windEdge, w, now);
    float &s = sched[t.resIdx];
    float &p = stop[t.resIdx];
    // With several open records for one index the last in the array wins, since it writes last.
    if (active) {
      s = t.loadSched;
      p = t.loadStop;
    } else if (s == t.loadSched && p == t.loadStop) {
      // Defaults return only while both entries still hold this record's own pair; values set
      // meanwhile by something else stay.
      s = t.defLoadSched;
      p = t.defLoadStop;
    }
  }
}

// The not-set value shows as NA with either sign, hence the fabs.
int sprintfThreshold(char *buf, size_t size, float sched, float stop) {
  char a[64], b[64];
  auto one = [](char *out, float v) {
    if (std::fabs(v) == VN_THRESHOLD_NOT_SET)
      snprintf(out, 64, "NA");
    else
      snprintf(out, 64, "%.2f", double(v));
  };
  one(a, sched);
  one(b, stop);
  return snprintf(buf, size, "%s/%s", a, b);
}

// 8.5 gives 8 and 30. An hour below 0 or above 24 becomes 0, so the closed-day mark 25 reads 0:00,
// while 24 stays 24.
void converthhmm(float hours, int *hour, int *minute) {
  int whole = int(hours);
  *hour = whole < 0 || whole > 24 ? 0 : whole;
  *minute = int(std::lround((hours - float(whole)) * 60));
}

// The text lives in one static buffer, so it lasts only until the next call.
char *printThresholdConf(thresholdConf *conf, vnInfo *info) {
  static char buf[PRINT_BUF];
  Printer p(buf);
  for (int i = 0; conf && i < conf->numThreshold && p.used() < PRINT_STOP; i++) {
    const threshold &t = conf->threshold[i];
    char defPair[160], pair[160];
    sprintfThreshold(defPair, sizeof defPair, t.defLoadSched, t.defLoadStop);
    sprintfThreshold(pair, sizeof pair, t.loadSched, t.loadStop);
    p.add(" ***%s: default=%s value=%s spec \"%s\"", indexName(info, t.resIdx), defPair, pair,
          t.windows ? t.windows : "");
    printWeek(p, t.week);
  }
  return buf;
}

// Leaves conf empty and ready for new records, so a second call does nothing. The struct itself
// stays with the caller.
void freeThresholdConf(thresholdConf *conf) {
  if (!conf) return;
  releaseFrom(conf, 0);
}
