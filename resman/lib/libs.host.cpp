// The batch hosts reader: Host sections (slots, job limits, windows, migration, affinity and
// load thresholds per host, type, model or default) and the load threshold reader that the
// queue reader shares.
#include "libs.confrec.h"

#include <cstring>
#include <string>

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

// Reads one side of a threshold; false when the text is no number in range.
bool readThreshold(const vnInfo *info, int i, const keymap &key, std::string text, const char *side,
                   float *value, const char *fname, int lineNum, const char *section) {
  static const char fn[] = "getThresh";
  float v = my_atof(text.data(), THRESH_HIGH, THRESH_LOW);
  if (v == THRESH_HIGH) {
    vnSysLog(LOG_ERR,
             "%s: File %s%s at line %d: Value <%s> of %s <%s> isn't a float number between "
             "%1.1f and %1.1f; ignored",
             fn, fname, section, lineNum, text.c_str(), side, key.key, double(THRESH_LOW),
             double(THRESH_HIGH));
    vnserrno = VNSE_CONF_WARNING;
    *value = badThreshold(info, i);
    return false;
  }
  if (v < 0 && v > THRESH_LOW) {
    vnSysLog(LOG_WARNING,
             "%s: File %s%s at line %d: Warning: Value <%s> of %s <%s> is not a non-negative "
             "number",
             fn, fname, section, lineNum, text.c_str(), side, key.key);
    vnserrno = VNSE_CONF_WARNING;
  }
  *value = v;
  return true;
}

// A utilisation above 1 is taken as a percentage.
void utilisationPercent(float *value, const char *side, const keymap &key, const char *fname,
                        int lineNum, const char *section, bool blankBeforeSection) {
  if (!(*value > 1 && *value < THRESH_HIGH)) return;
  const char *fmt = blankBeforeSection
                        ? "%s: File %s %s at line %d: For load index <%s>, %s <%2.2f> is greater "
                          "than 1; assumming <%5.1f%%>"
                        : "%s: File %s%s at line %d: For load index <%s>, %s <%2.2f> is greater "
                          "than 1; assumming <%5.1f%%>";
  vnSysLog(LOG_INFO, fmt, "getThresh", fname, section, lineNum, key.key, side, double(*value),
           double(*value));
  vnserrno = VNSE_CONF_WARNING;
  *value /= 100;
}

void orderPair(const vnInfo *info, int i, const keymap &key, float *sched, float *stop,
               const char *fname, int lineNum, const char *section) {
  const int order = info->resTable[i].orderType;
  const char *how = nullptr;
  if (order == INCR && *sched > *stop)
    how = "lower";
  else if (order == DECR && *stop > *sched)
    how = "higher";
  if (!how) return;
  vnSysLog(LOG_ERR,
           "%s: File %s%s at line %d: For load index <%s>, loadStop <%2.2f> is %s than loadSched "
           "<%2.2f>; swapped",
           "getThresh", fname, section, lineNum, key.key, double(*stop), how, double(*sched));
  vnserrno = VNSE_CONF_WARNING;
  std::swap(*sched, *stop);
}

} // namespace

void initThresholds(vnInfo *info, float *loadSched, float *loadStop) {
  if (!info || !loadSched || !loadStop) return;
  for (int i = 0; i < info->numIndx; i++) loadSched[i] = loadStop[i] = noThreshold(info, i);
}

void getThresh(vnInfo *info, keymap *keylist, float *loadSched, float *loadStop, const char *fname,
               int *lineNum, const char *section) {
  if (!info || !keylist || !loadSched || !loadStop) return;
  initThresholds(info, loadSched, loadStop);
  const int line = lineNum ? *lineNum : 0;
  if (!section) section = "";
  for (int i = 0; i < info->numIndx; i++) {
    const keymap &key = keylist[i];
    if (key.position < 0 || !key.val || !*key.val) continue;
    std::string value = key.val;
    std::string schedPart = value, stopPart;
    if (size_t slash = value.find('/'); slash != std::string::npos) {
      schedPart = value.substr(0, slash);
      stopPart = value.substr(slash + 1);
    }
    if (!schedPart.empty()) {
      readThreshold(info, i, key, schedPart, "loadSched", &loadSched[i], fname, line, section);
      if (i == UT_INDEX)
        utilisationPercent(&loadSched[i], "loadSched", key, fname, line, section, true);
    }
    if (stopPart.empty()) continue;
    if (!readThreshold(info, i, key, stopPart, "loadStop", &loadStop[i], fname, line, section))
      continue;
    if (i == UT_INDEX)
      utilisationPercent(&loadStop[i], "loadStop", key, fname, line, section, false);
    orderPair(info, i, key, &loadSched[i], &loadStop[i], fname, line, section);
  }
}
