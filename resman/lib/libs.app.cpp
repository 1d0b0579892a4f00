// Application profiles: the user's and the cluster's vn.apps files and the scheduler's
// profiles, merged into one process-wide table in that order (a name lookup takes the
// first match, so the user's profile hides the cluster's, and both hide the scheduler's).
#include "libs.app.h"
#include "libs.comm.h"
#include "libs.schedreq.h"
#include "libs.subopt.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Limit on a line after joining; characters beyond it are dropped without a warning.
constexpr size_t MAX_LINE = 2047;
constexpr size_t MAX_WORD = 2047;
constexpr size_t APP_REQ_SIZE = 16 * 1024;

// Owned here and handed out by pointer: vnReadApp frees and rebuilds it, so a caller's pointer
// into it lasts only until the next vnReadApp.
appConf *table = nullptr;
bool verbose = false;
std::string homeForTests;

char *dup(const std::string &s) {
  char *p = strdup(s.c_str());
  if (!p) vnserrno = VNSE_NO_MEM;
  return p;
}

// Copies the struct but not its strings, so the table takes over the pointers in app and the
// caller must not clear it afterwards. The array may move as it grows, which makes earlier
// pointers to its entries stale.
void appendApp(const appInfoEnt &app) {
  if (!table) {
    table = static_cast<appConf *>(calloc(1, sizeof(appConf)));
    if (!table) return;
  }
  auto *grown = static_cast<appInfoEnt *>(
      realloc(table->apps, (size_t(table->numApps) + 1) * sizeof(appInfoEnt)));
  if (!grown) return;
  table->apps = grown;
  table->apps[table->numApps++] = app;
}

void releaseTable() {
  if (!table) return;
  for (int i = 0; i < table->numApps; i++) clearapp(&table->apps[i]);
  free(table->apps);
  free(table);
  table = nullptr;
}

bool blank(char c) {
  return c == ' ' || c == '\t';
}

bool sameWord(const std::string &a, const char *b) {
  return strcasecmp(a.c_str(), b) == 0;
}

// One profile as it is being read from a file.
struct Draft {
  std::string name, description;
  bool hasName = false, hasDescription = false;
  std::vector<std::string> options;
  std::vector<std::pair<std::string, std::string>> env;
};

bool finish(const Draft &d, const std::string &dir) {
  appInfoEnt app{};
  app.app = dup(d.name);
  app.description = d.hasDescription ? dup(d.description) : nullptr;
  app.confpath = dup(dir);
  app.bsubArgc = int(d.options.size());
  app.bsubArgv = static_cast<char **>(calloc(d.options.size() + 1, sizeof(char *)));
  for (size_t i = 0; app.bsubArgv && i < d.options.size(); i++) app.bsubArgv[i] = dup(d.options[i]);
  app.nenv = int(d.env.size());
  // Names sit at even places and values at odd ones, so nenv counts pairs: two variables fill
  // slots 0 to 3 and slot 4 stays null. The extra slot also keeps the size above zero for an empty
  // list, so a null result means a failed allocation.
  app.env = static_cast<char **>(calloc(2 * d.env.size() + 1, sizeof(char *)));
  for (size_t i = 0; app.env && i < d.env.size(); i++) {
    app.env[2 * i] = dup(d.env[i].first);
    app.env[2 * i + 1] = dup(d.env[i].second);
  }
  if (!app.app || !app.confpath || !app.bsubArgv || !app.env) {
    clearapp(&app);
    return false;
  }
  appendApp(app);
  return true;
}

// The next physical line without its newline; false at the end of the file.
bool physicalLine(FILE *f, std::string &line) {
  line.clear();
  int c;
  bool any = false;
  while ((c = getc(f)) != EOF) {
    any = true;
    if (c == '\n') return true;
    line.push_back(char(c));
  }
  // Text after the last newline still counts as a line: a file ending in "b" without a newline
  // yields b and then false.
  return any;
}

} // namespace

void syntaxerror(int lineNum, const char *file) {
  if (verbose) printf("Warning: line %d of file %s syntax error. Ignored\n", lineNum, file);
}

char *valuestring(char *rest) {
  while (*rest == '=' || blank(*rest)) rest++;
  // Quotes do not shield a "#": the value -J 'a#b' is cut to -J 'a.
  if (char *hash = strchr(rest, '#')) *hash = '\0';
  return rest;
}

// Quotes may open anywhere in a word, so -J'a b'c gives the one word -Ja bc, and an unclosed quote
// runs to the end of the text. An empty pair of quotes gives an empty word, so null marks the end
// alone.
char *nextwordinstring(char **line) {
  static char word[MAX_WORD + 1];
  char *p = *line;
  while (blank(*p)) p++;
  if (!*p) {
    *line = p;
    return nullptr;
  }
  size_t n = 0;
  char quote = 0;
  for (; *p; p++) {
    if (quote) {
      // Steps onto the quote character so that it is stored as text and the quoted part stays
      // open.
      if (*p == '\\' && p[1] == quote) {
        p++;
      } else if (*p == quote) {
        quote = 0;
        continue;
      }
    } else if (*p == '"' || *p == '\'') {
      quote = *p;
      continue;
    } else if (blank(*p)) {
      break;
    }
    // Excess characters are dropped, but the scan goes on, so the tail of a long word is not taken
    // for another word.
    if (n < MAX_WORD) word[n++] = *p;
  }
  word[n] = '\0';
  *line = p;
  return word;
}

// Accepts a partly filled record and leaves it zeroed, so clearing it again frees nothing.
void clearapp(appInfoEnt *app) {
  if (!app) return;
  free(app->app);
  free(app->description);
  free(app->confpath);
  // finish sets each count before allocating its array, so a count may be nonzero while the array
  // is null.
  for (int i = 0; app->bsubArgv && i < app->bsubArgc; i++) free(app->bsubArgv[i]);
  free(app->bsubArgv);
  for (int i = 0; app->env && i < 2 * app->nenv; i++) free(app->env[i]);
  free(app->env);
  *app = appInfoEnt{};
}

// A two-state reader: outside a block only "begin app" is accepted; inside, fields gather in draft
// until "end app" hands them to finish. A syntax error inside a block closes it and drops the
// draft, so its remaining lines are judged as outside lines. A block still open at the end of the
// file is dropped silently.
void readAppConfFile(const char *file) {
  FILE *f = fopenRegular_(file);
  if (!f) return;
  std::string dir = file;
  const size_t slash = dir.rfind('/');
  // The directory becomes confpath: "/etc/x/vn.apps" gives "/etc/x", "/vn.apps" gives "/" and a
  // bare "vn.apps" gives ".".
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);

  bool inBlock = false;
  Draft draft;
  std::string line, next;
  int lineNum = 0;
  while (physicalLine(f, line)) {
    // A warning about a joined pair names its first line.
    const int at = ++lineNum;
    // A backslash at the end joins the next physical line, once.
    if (!line.empty() && line.back() == '\\') {
      line.pop_back();
      if (physicalLine(f, next)) {
        lineNum++;
        line += next;
      }
    }
    if (line.size() > MAX_LINE) line.resize(MAX_LINE);

    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    char *p = buf.data();
    while (blank(*p)) p++;
    // Joining came first, so a comment ending in a backslash takes the next line with it.
    if (!*p || *p == '#') continue;
    char *end = p;
    while (*end && !blank(*end) && *end != '=') end++;
    const std::string key(p, end);
    // Drops one separator, blank or "=". "name = x" leaves "= x", but "name= x" leaves " x", which
    // holds no "=" and fails the check below.
    char *rest = *end ? end + 1 : end;

    if (!inBlock) {
      char *r = rest;
      const char *second = nextwordinstring(&r);
      if (sameWord(key, "begin") && second && strcasecmp(second, "app") == 0) {
        inBlock = true;
        draft = Draft{};
      } else {
        syntaxerror(at, file);
      }
      continue;
    }
    if (sameWord(key, "end")) {
      char *r = rest;
      const char *second = nextwordinstring(&r);
      if (!second) {
        syntaxerror(at, file);
      } else if (strcasecmp(second, "app") == 0) {
        if (!draft.hasName) {
          if (verbose) printf("Error: missing app name. Skip the app\n");
        } else {
          finish(draft, dir);
        }
      } else {
        // "end" of something else: not a line a profile may hold.
        syntaxerror(at, file);
      }
      inBlock = false;
      continue;
    }
    if (!strchr(rest, '=')) {
      syntaxerror(at, file);
      inBlock = false;
      continue;
    }
    const std::string value = valuestring(rest);
    if (sameWord(key, "name")) {
      draft.name = value;
      draft.hasName = true;
    } else if (sameWord(key, "description")) {
      draft.description = value;
      draft.hasDescription = true;
    } else if (sameWord(key, "vsub_options")) {
      std::vector<char> words(value.begin(), value.end());
      words.push_back('\0');
      char *w = words.data();
      // A repeated vsub_options line replaces the earlier words instead of adding to them.
      draft.options.clear();
      while (const char *word = nextwordinstring(&w)) draft.options.emplace_back(word);
    } else {
      // Repeated names are all kept in file order; setappOptions sets them in that order, so the
      // last one wins.
      draft.env.emplace_back(key, value);
    }
  }
  fclose(f);
}

// Appends to the table as it stands, without releasing it. On failure the table comes back
// unchanged, possibly null, so only vnserrno tells that the scheduler's profiles are absent.
appConf *vnAppInfo(int options) {
  char *reply = nullptr;
  VNHeader replyHdr;
  const int cc = (options & VN_SNAPSHOT_MODE)
                     ? readSnapshotReply_("apps.bin", &reply, &replyHdr)
                     : sendSchedReq_(nullptr, APP_REQ_SIZE, VN_APP_INFO, nullptr, nullptr, nullptr,
                                     &reply, &replyHdr);
  if (cc < 0) return table;
  vnserrno = replyHdr.opCode;
  if (vnserrno != VNSE_NO_ERROR) {
    free(reply);
    return table;
  }
  appConf received{};
  if (!decodeSchedReply_(reply, cc, &received, xdr_apps, &replyHdr)) {
    xdr_vnfree(xdr_apps, &received, nullptr);
    vnserrno = VNSE_XDR;
    return table;
  }
  for (int i = 0; i < received.numApps; i++) {
    appInfoEnt app{};
    // The name moves to the table, and the source is nulled so that xdr_vnfree below leaves it
    // alone.
    app.app = received.apps[i].app;
    received.apps[i].app = nullptr;
    app.job_rate = received.apps[i].job_rate;
    app.ptime_limit = received.apps[i].ptime_limit;
    app.bsubArgv = static_cast<char **>(calloc(1, sizeof(char *)));
    app.env = static_cast<char **>(calloc(1, sizeof(char *)));
    appendApp(app);
  }
  xdr_vnfree(xdr_apps, &received, nullptr);
  return table;
}

void vnSetAppHome_(const char *home) {
  homeForTests = home ? home : "";
}

appConf *vnReadApp(int verboseFlag) {
  releaseTable();
  const char *envDir = getenv("VN_ENVDIR");
  // The old table is already gone here, and neither the files nor the scheduler are consulted.
  if (!envDir || !*envDir) return nullptr;
  verbose = verboseFlag != 0;
  std::string home = homeForTests;
  struct passwd pw, *found = nullptr;
  char pwbuf[4096];
  if (home.empty() && getpwuid_r(getuid(), &pw, pwbuf, sizeof pwbuf, &found) == 0 && found &&
      pw.pw_dir)
    home = pw.pw_dir;
  if (!home.empty()) readAppConfFile((home + "/.vorn/vn.apps").c_str());
  const std::string cluster = std::string(envDir) + "/vn.apps";
  readAppConfFile(cluster.c_str());
  // Clears errors left by reading the files, so that what the caller finds afterwards comes from
  // the scheduler's request.
  vnserrno = VNSE_NO_ERROR;
  return vnAppInfo(0);
}

// Looks up req->app by exact, case-sensitive name, exports the profile's variables into this
// process, where they outlast the call, and runs its options through setOption_ as if typed after
// a command name. Returns -1 if no profile matches.
int setappOptions(submit *req, const char *tmpl, int mask, int mask2, char **errMsg) {
  // A profile that names itself (or a ring of them) would recurse without end.
  static int depth = 0;
  // Depths 0 to 7 may run; a profile naming itself is refused at the ninth nested call.
  if (!req || !req->app || depth >= 8) return -1;
  appConf *apps = vnReadApp(0);
  if (!apps) return -1;
  const appInfoEnt *app = nullptr;
  for (int i = 0; i < apps->numApps && !app; i++)
    if (apps->apps[i].app && strcmp(apps->apps[i].app, req->app) == 0) app = &apps->apps[i];
  if (!app) return -1;
  for (int i = 0; app->env && i < app->nenv; i++)
    if (app->env[2 * i] && app->env[2 * i + 1]) setenv(app->env[2 * i], app->env[2 * i + 1], 1);
  // The words are copied: a nested profile re-reads the table, and the parser writes into
  // its arguments. The record keeps copies of what it takes, so they live for this call.
  std::vector<std::string> words{"vsub"};
  for (int i = 0; app->bsubArgv && i < app->bsubArgc; i++)
    if (app->bsubArgv[i]) words.emplace_back(app->bsubArgv[i]);
  std::vector<char *> argv;
  // These pointers hold only because words no longer grows from here on.
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The caller may be in the middle of its own getopt loop, so the scan's globals are put back
  // after the nested parse.
  const int savedInd = optind;
  char *const savedArg = optarg;
  optind = 1;
  depth++;
  int rc = setOption_(int(words.size()), argv.data(), tmpl, req, mask, mask2, errMsg);
  depth--;
  optind = savedInd;
  optarg = savedArg;
  return rc;
}
