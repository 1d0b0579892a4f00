// The reader of statwatch.conf: KEY=VALUE lines whose keys are found anywhere in a line, in
// any letter case, and take effect one by one in file order.
#include "monitor.h"
#include "vorn.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>

namespace {

// Reads the file piece by piece and hands each piece to applyLine, which tries the known keys in a
// fixed order and calls the setter of each one found. namevaluepair returns a pointer into the
// line itself, so setters copy what they keep into the monitor's global settings. esurl must be
// allocated before the reader runs.
const char *const ME = "initialization";

// A line is read in pieces of this many characters at most.
constexpr int CONF_PIECE = 4094;

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}
bool isQuote(char c) {
  return c == '"' || c == '\'';
}

void addServer(const char *item) {
  if (esurl->num >= MAX_ES_SERVERS || !*item) return;
  size_t n = strlen(item) + 16;
  char *url = static_cast<char *>(malloc(n));
  if (!url) return;
  snprintf(url, n, strchr(item, ':') ? "http://%s" : "http://%s:9200", item);
  esurl->url[esurl->num++] = url;
}

// Items separated by ","; empty items name nothing. Returns how many were taken.
template <class Take> int forEachItem(char *value, const char *separators, Take take) {
  int n = 0;
  char *save = nullptr;
  for (char *item = strtok_r(value, separators, &save); item;
       item = strtok_r(nullptr, separators, &save))
    if (take(item)) n++;
  return n;
}

void setServers(char *value) {
  for (int i = 0; i < esurl->num; i++) free(esurl->url[i]);
  esurl->num = 0;
  forEachItem(value, ",", [](char *item) {
    addServer(item);
    return true;
  });
}

bool makeLicServers() {
  if (!licservers) licservers = static_cast<licServers *>(calloc(1, sizeof(licServers)));
  return licservers != nullptr;
}

void setLicServers(char *value) {
  if (!makeLicServers()) return;
  for (int i = 0; i < licservers->num; i++) free(licservers->lic[i]);
  licservers->num = 0;
  // strtok_r writes zeros into value, so the error message below needs an uncut copy.
  std::string copy = value;
  int n = forEachItem(value, ",", [](char *item) {
    if (licservers->num >= MAX_LIC_SERVERS) return false;
    char *lic = strdup(item);
    if (!lic) return false;
    licservers->lic[licservers->num++] = lic;
    vnSysLog(LOG_INFO, "%s: configured to monitor license from %s", ME, item);
    return true;
  });
  if (n == 0) vnSysLog(LOG_ERR, "%s: invalid license monitoring spec %s", ME, copy.c_str());
}

void setLmstat(const char *value) {
  struct stat st;
  if (stat(value, &st) == 0 && (st.st_mode & S_IXUSR)) {
    if (!makeLicServers()) return;
    free(licservers->lmstat);
    licservers->lmstat = strdup(value);
    return;
  }
  vnSysLog(LOG_ERR, "%s: configured lmstat path %s is invalid", ME, value);
  // A bad path also empties the licence list read so far; a later LICENSE_SERVERS line can fill it
  // again.
  if (licservers) {
    for (int i = 0; i < licservers->num; i++) free(licservers->lic[i]);
    licservers->num = 0;
  }
}

void setLogFiles(char *value) {
  if (!logfile_list) logfile_list = dlist_init();
  bool all = strcasecmp(value, "all") == 0;
  // Set before the server check, so it stays set even when the line is then ignored.
  if (all) scan_logdir = 1;
  // The files are indexed at once, which needs a server to talk to.
  if (esurl->num == 0) {
    vnSysLog(LOG_ERR, "%s: LOGFILES comes before HOSTMETRICSS in statwatch.conf: ignored", ME);
    return;
  }
  if (all)
    scan_logfiles();
  else
    init_logfiles(value);
}

// The password is handed to the HTTP client only; it never reaches the log.
void setAccess(const char *value) {
  const char *colon = strchr(value, ':');
  if (!colon) {
    vnSysLog(LOG_ERR,
             "%s: ESACCESS in statwatch.conf is incorrect: give the user name and the "
             "password separated by \":\"",
             ME);
    return;
  }
  std::string user(value, size_t(colon - value));
  free(es_username);
  free(es_password);
  es_username = strdup(user.empty() ? "elastic" : user.c_str());
  es_password = strdup(colon + 1);
}

// Words other than y and yes give 0 through atoi, and text after a leading number is ignored.
int numericValue(const char *v) {
  if (strcasecmp(v, "y") == 0 || strcasecmp(v, "yes") == 0) return 1;
  return atoi(v);
}

void applyLine(char *line) {
  // Returning here keeps key names inside the server list from being tried as settings.
  if (char *v = namevaluepair(line, "HOSTMETRICSS")) return setServers(v);
  for (monParam *p = parameter; p->name; p++)
    if (char *v = namevaluepair(line, p->name)) {
      p->value = numericValue(v);
      // The first match in table order wins, not the first in the line. The keys below are still
      // tried, on a line that namevaluepair may have cut at a "#".
      break;
    }
  if (char *v = namevaluepair(line, "USER_DATA_CMD")) {
    free(ecol);
    ecol = strdup(v);
  }
  if (char *v = namevaluepair(line, "LICENSE_SERVERS")) return setLicServers(v);
  if (char *v = namevaluepair(line, "LMSTAT_PATH")) return setLmstat(v);
  if (char *v = namevaluepair(line, "LOGFILES")) setLogFiles(v);
  if (char *v = namevaluepair(line, "USE_ESTREAM"))
    if (*v == 'y' || *v == 'Y') use_estream = 1;
  if (char *v = namevaluepair(line, "ESACCESS")) setAccess(v);
}

} // namespace

// Works in place and returns a pointer into text, which must not be freed on its own. A "#" cuts
// even inside quotes: "a#b" in quotes gives a. Quotes in the middle stay.
char *rmspacecomments(char *text) {
  while (isBlank(*text) || isQuote(*text)) text++;
  if (char *hash = strchr(text, '#')) *hash = '\0';
  size_t n = strlen(text);
  while (n > 0 && (isBlank(text[n - 1]) || isQuote(text[n - 1]) || text[n - 1] == '\n' ||
                   text[n - 1] == '\r'))
    text[--n] = '\0';
  return text;
}

// An empty value gives an empty string, not null, so "HOSTMETRICSS=" still counts as found and
// clears the servers.
char *namevaluepair(char *line, const char *key) {
  if (!strcasestr(line, key)) return nullptr;
  char *eq = strchr(line, '=');
  if (!eq) return nullptr;
  return rmspacecomments(eq + 1);
}

void readStatwatchConf_(FILE *fp) {
  char line[CONF_PIECE + 1];
  while (fgets(line, sizeof line, fp)) {
    // Only a "#" in the first column skips the piece; an indented one is still searched for keys.
    if (line[0] == '#') continue;
    applyLine(line);
  }
}
