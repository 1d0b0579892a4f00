// Time windows: window texts turned into per-weekday lists of opening intervals, and
// the open/closed state of a moment with the time of its next change.
#include "lib.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Both marks lie outside the hours a text can give, which end just below 24. The pair -1 and 25
// means the whole day, and 25 with 25 marks a closed day.
constexpr float BEFORE_DAY = -1;
constexpr float AFTER_DAY = 25;

struct WindowTime {
  bool hasDay = false;
  int day = 0; // 1 Monday .. 7 Sunday when hasDay
  float hour = 0;
};

bool timePart(const char *text, int max, int *value) {
  if (!isint_(text)) return false;
  int v = atoi(text);
  if (v < 0 || v > max) return false;
  *value = v;
  return true;
}

// H, H:M or D:H:M; with two parts it is always hours and minutes.
bool parseTime(const char *text, WindowTime *t) {
  char buf[64];
  // Longer texts are refused, not cut. The copy is needed because the split writes zero bytes over
  // the colons.
  if (strlen(text) >= sizeof buf) return false;
  strcpy(buf, text);
  char *parts[3];
  int n = 0;
  for (char *p = buf;;) {
    if (n == 3) return false;
    parts[n++] = p;
    char *colon = strchr(p, ':');
    if (!colon) break;
    *colon = '\0';
    p = colon + 1;
  }
  int day = 0, h = 0, m = 0;
  int first = 0;
  if (n == 3) {
    if (!timePart(parts[0], 7, &day)) return false;
    first = 1;
  }
  if (!timePart(parts[first], 23, &h)) return false;
  if (n > 1 && !timePart(parts[first + 1], 59, &m)) return false;
  t->hasDay = n == 3;
  t->day = day == 0 ? 7 : day; // 0 and 7 both name Sunday
  // Minutes become a fraction: 20:30 gives 20.5.
  t->hour = h + m / 60.0f;
  return true;
}

// A closing that is not after the opening yields the closed marker, so 10 to 9 is stored as 25 to
// 25. Returns null when memory runs out.
windows_t *newWindow(float ohour, float chour) {
  auto *w = static_cast<windows_t *>(malloc(sizeof(windows_t)));
  if (!w) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "new_wind", "malloc");
    return nullptr;
  }
  w->nextwind = nullptr;
  bool open = chour > ohour;
  w->opentime = open ? ohour : AFTER_DAY;
  w->closetime = open ? chour : AFTER_DAY;
  return w;
}

bool wholeDay(float o, float c) {
  return o == BEFORE_DAY && c == AFTER_DAY;
}

// Whether node takes the interval [o, c), widening itself when they meet.
bool mergeW(windows_t *node, float o, float c) {
  if (wholeDay(node->opentime, node->closetime)) return true;
  if (wholeDay(o, c)) {
    node->opentime = BEFORE_DAY;
    node->closetime = AFTER_DAY;
    return true;
  }
  // Has to come after the whole-day tests and before the marker is filled, or a second marker
  // would be treated as an interval.
  if (o >= c) return true; // the closed marker and empty intervals add nothing
  if (node->opentime == AFTER_DAY && node->closetime == AFTER_DAY) {
    node->opentime = o;
    node->closetime = c;
    return true;
  }
  if (o <= 0) o = BEFORE_DAY;
  if (c >= 24) c = AFTER_DAY;
  // Touching counts as meeting: 8-12 and 12-14 become 8-14, while 8-10 and 12-14 stay apart.
  if (node->opentime > c || o > node->closetime) return false;
  node->opentime = std::min(node->opentime, o);
  node->closetime = std::max(node->closetime, c);
  return true;
}

void closeEmptyDays(windows_t *week[]) {
  // Only days without a list get the marker; intervals from earlier windows stay.
  for (int d = 1; d <= 7; d++)
    if (!week[d]) insertW(&week[d], AFTER_DAY, AFTER_DAY);
}

} // namespace

void insertW(windows_t **window, float ohour, float chour) {
  if (!*window) {
    *window = newWindow(ohour, chour);
    return;
  }
  bool taken = false;
  windows_t *last = nullptr;
  // The interval is offered to each node, even after one has taken it, because it may bridge
  // several. The list is not empty here, so last is set.
  for (windows_t *w = *window; w; w = w->nextwind) {
    if (mergeW(w, ohour, chour)) taken = true;
    last = w;
  }
  if (!taken) {
    last->nextwind = newWindow(ohour, chour);
    return;
  }
  // Nodes that the widened ones now overlap are merged by offering them again.
  windows_t *rest = (*window)->nextwind;
  (*window)->nextwind = nullptr;
  while (rest) {
    windows_t *next = rest->nextwind;
    insertW(window, rest->opentime, rest->closetime);
    free(rest);
    rest = next;
  }
}

// The text is changed in place, so it must be writable. Days use indexes 1 to 7 of week. Bad texts
// return -1 before any list is touched.
int addWindow(char *wordpair, windows_t *week[], const char *context) {
  char *dash = strchr(wordpair, '-');
  WindowTime open, close;
  if (dash) *dash = '\0';
  if (!dash || !parseTime(dash + 1, &close) || !parseTime(wordpair, &open)) {
    vnSysLog(LOG_ERR, "Invalid time expression in %s", context);
    return -1;
  }
  if (open.hasDay != close.hasDay) {
    vnSysLog(LOG_ERR, "Ambiguous time in %s", context);
    return -1;
  }
  float o = open.hour, c = close.hour;
  if (!open.hasDay) {
    if (o == c) o = c = AFTER_DAY;
    for (int d = 1; d <= 7; d++) {
      // A window over midnight is split on each day: 22-6 gives 22 to 25 and -1 to 6.
      if (o > c) {
        insertW(&week[d], o, AFTER_DAY);
        insertW(&week[d], BEFORE_DAY, c);
      } else {
        insertW(&week[d], o, c);
      }
    }
    return 0;
  }
  if (open.day == close.day) {
    // With a day named there is no wrapping round the week, so a backward time on the same day is
    // refused.
    if (o > c) {
      vnSysLog(LOG_ERR, "Ambiguous time in %s", context);
      return -1;
    }
    if (o == c) o = c = AFTER_DAY;
    insertW(&week[open.day], o, c);
    closeEmptyDays(week);
    return 0;
  }
  insertW(&week[open.day], o, AFTER_DAY);
  // Fills the days strictly between, stepping from 7 back to 1: from 5 to 1 these are 6 and 7.
  // Neighbouring days leave nothing to fill.
  for (int d = open.day % 7 + 1; d != close.day; d = d % 7 + 1)
    insertW(&week[d], BEFORE_DAY, AFTER_DAY);
  insertW(&week[close.day], BEFORE_DAY, c);
  closeEmptyDays(week);
  return 0;
}

// Looks at one node only and needs it to be non-null. It sets active but does not clear it, and
// moves the edge only earlier, so the caller supplies both start values and can go through a list
// with them.
void checkWindow(struct dayhour *dayhour, int *active, time_t *wind_edge, windows_t *wp,
                 time_t now) {
  if (logclass & (LC_SCHED | LC_TRACE)) vnSysLog(LOG_DEBUG, "%s: Entering...", "checkWindow");
  float edge;
  if (dayhour->hour >= wp->opentime && dayhour->hour < wp->closetime) {
    *active = 1;
    edge = wp->closetime;
  } else {
    // The closed marker is cut to 24, so at hour 10 the next look is due at midnight, 14 hours on.
    edge = std::min(wp->opentime, 24.0f);
  }
  // Hours carry whole minutes, so rounding recovers the exact second that float
  // arithmetic may miss by a hair.
  time_t candidate = now + std::lround((static_cast<double>(edge) - dayhour->hour) * 3600);
  if (candidate < *wind_edge) *wind_edge = candidate;
}

void getDayHour(struct dayhour *dayPtr, time_t nowtime) {
  struct tm tm;
  localtime_r(&nowtime, &tm);
  dayPtr->day = static_cast<short>(tm.tm_wday == 0 ? 7 : tm.tm_wday);
  // Seconds are dropped: 13:45:59 gives 13.75.
  dayPtr->hour = tm.tm_hour + tm.tm_min / 60.0f;
}

void delWindow(windows_t *wp) {
  while (wp) {
    // The link is read before the node is freed. A null list is fine and does nothing.
    windows_t *next = wp->nextwind;
    free(wp);
    wp = next;
  }
}
