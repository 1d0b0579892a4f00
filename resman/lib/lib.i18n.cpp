// The message catalogue layer of the services and commands: start and end, and the time
// and message texts they print.
#include "lib.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
bool i18nStarted = false;
char timeText[80];
char msgText[1024];
} // namespace

int _i18n_init(int) {
  i18nStarted = true;
  return 0;
}

int _i18n_end(int) {
  i18nStarted = false;
  return 0;
}

void _i18n_ctime_init(int) {}

char *_i18n_ctime(int, int formatId, const time_t *t) {
  timeText[0] = '\0';
  tm local{};
  char full[64];
  if (!t || !localtime_r(t, &local) || !asctime_r(&local, full)) return timeText;
  // asctime gives "Www Mmm dd hh:mm:ss yyyy\n"; a year past four digits only lengthens it.
  const size_t len = strlen(full);
  const size_t noNl = len && full[len - 1] == '\n' ? len - 1 : len;
  switch (formatId) {
  case 1:
    snprintf(timeText, sizeof timeText, "%.*s", (int)noNl, full);
    break;
  case 2:
    snprintf(timeText, sizeof timeText, "%.*s", noNl > 4 ? (int)noNl - 4 : 0,
             noNl > 4 ? full + 4 : "");
    break;
  case 3:
    snprintf(timeText, sizeof timeText, "%.19s", full);
    break;
  case 4:
    snprintf(timeText, sizeof timeText, "%.12s", len > 4 ? full + 4 : "");
    break;
  case 5:
    snprintf(timeText, sizeof timeText, "%.2d/%.2d/%.4d", local.tm_mon + 1, local.tm_mday,
             local.tm_year + 1900);
    break;
  case 6:
    snprintf(timeText, sizeof timeText, "%.2d:%.2d:%.2d", local.tm_hour, local.tm_min,
             local.tm_sec);
    break;
  default:
    snprintf(timeText, sizeof timeText, "%s", full);
    break;
  }
  return timeText;
}

char *_i18n_printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msgText, sizeof msgText, fmt, ap);
  va_end(ap);
  return msgText;
}
