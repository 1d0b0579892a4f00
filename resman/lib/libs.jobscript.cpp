// The job script that travels behind a submission: a Bourne shell script that recreates
// the submitter's environment, leaves hooks for the execution side, runs the user's
// command and exits with its status, followed by the site hook's data block.
#include "libs.submit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Builds the script text in one string from the process environment and hands it over in a
// malloc'd block that the caller owns. The add and remove tables are filled before that and choose
// the variables that go in; building the script clears them, so they serve one submission. The
// data block comes last, behind a marker and its length, so that its bytes can be read by count.
// When the script cannot be built, vnserrno is set and no block is left to free.
extern char **environ;

namespace {

// Variables the execution side sets for the job itself.
const char *const kNeverWritten[] = {
    "VN_JOBID",
    "VN_HOSTS",
    "VN_QUEUE",
    "VN_JOBNAME",
    "VN_TRAPSIGS",
    "VN_JOBFILENAME",
    "VN_RESTART",
    "VN_EXIT_PRE_ABORT",
    "VN_EXIT_REQUEUE",
    "VN_JOBPID",
    "VN_INTERACTIVE",
    "VN_ACCT_MAP",
    "VN_JOB_STARTER",
    "VN_EVENT_ATTRIB",
    "VORN_VERSION",
    "HOME",
    "PWD",
    "USER",
};

// The text between single quotes of a shell word: each quote closes, is escaped and opens.
void quoted(std::string &out, const char *value) {
  for (const char *p = value; *p; p++) {
    // The value it's comes out as it'\''s, which the shell reads back as it's once the caller has
    // put quotes around it.
    if (*p == '\'')
      out += "'\\''";
    else
      out += *p;
  }
}

// A name the shell can assign to; anything else would change what the script runs.
bool shellName(const std::string &name) {
  if (name.empty() || !(isalpha((unsigned char)name[0]) || name[0] == '_')) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return isalnum((unsigned char)c) || c == '_'; });
}

// Names on the fixed list are refused first, so not even the add table brings them back. After
// that the add table and PATH win over the remove table: with "all" removed and FOO added, just
// FOO and PATH pass. TERM and TERMCAP need an interactive job even when added.
bool captured(const std::string &name, bool interactive) {
  for (const char *n : kNeverWritten)
    if (name == n) return false;
  if (name.rfind("VN_SUB_", 0) == 0) return false;
  if ((name == "TERM" || name == "TERMCAP") && !interactive) return false;
  const auto &rm = subRmEnv_();
  const auto &add = subAddEnv_();
  const bool removed = std::find(rm.begin(), rm.end(), "all") != rm.end() ||
                       std::find(rm.begin(), rm.end(), name) != rm.end();
  const bool added =
      std::any_of(add.begin(), add.end(), [&](const auto &kv) { return kv.first == name; });
  return !removed || added || name == "PATH";
}

} // namespace

std::vector<std::pair<std::string, std::string>> &subAddEnv_() {
  static std::vector<std::pair<std::string, std::string>> table;
  return table;
}
std::vector<std::string> &subRmEnv_() {
  static std::vector<std::string> table;
  return table;
}

void unsetZELEnv() {
  unsetenv("GPU_ALLOCATION");
}

// With 5 bytes of data the block grows by 20: 12 for the marker line, 2 for the length line, 1 for
// the NUL and 5 for the data. If realloc fails, jf keeps its old block, which the caller still has
// to free.
int appendEData(lenData *jf, lenData *ed) {
  std::string trailer = "# VN: edata\n" + std::to_string(ed && ed->len > 0 ? ed->len : 0) + "\n";
  const size_t text = size_t(jf->len);
  const size_t extra = ed && ed->len > 0 ? size_t(ed->len) : 0;
  char *grown = static_cast<char *>(realloc(jf->data, text + trailer.size() + 1 + extra));
  if (!grown) {
    vnserrno = VNSE_NO_MEM;
    return -1;
  }
  memcpy(grown + text, trailer.data(), trailer.size());
  grown[text + trailer.size()] = '\0';
  if (extra) memcpy(grown + text + trailer.size() + 1, ed->data, extra);
  jf->data = grown;
  jf->len = int(text + trailer.size() + 1 + extra);
  return 0;
}

int createJobInfoFile(submit *s, lenData *jf) {
  *jf = lenData{};
  if ((s->options & SUB_PROJECT_NAME) && s->projectName) {
    const char *name = chEnvPre("VN_PROJECT_NAME");
    if (!getenv(name)) setenv(name, s->projectName, 1);
  }
  const lenData &ed = subEsubData_();
  std::string script;
  script.reserve(std::max<size_t>(16384, strlen(s->command ? s->command : "") +
                                             size_t(std::max(ed.len, 0)) + 314));
  script += "#! /bin/sh\n\n";
  if (subAcctMapFound_()) {
    script += "VN_ACCT_MAP='";
    quoted(script, subAcctMap_().c_str());
    script += "'; export VN_ACCT_MAP\n";
  }
  subAcctMap_().clear();
  subAcctMapFound_() = false;
  script += "VORN_VERSION='" VN_VERSION "'; export VORN_VERSION\n";
  script +=
      "VORN_XDR_VERSION='" + std::to_string(VORN_XDR_VERSION) + "'; export VORN_XDR_VERSION\n";

  for (const auto &[name, value] : subAddEnv_()) setenv(name.c_str(), value.c_str(), 1);
  const bool interactive = (s->options & SUB_INTERACTIVE) != 0;
  for (char **e = environ; e && *e; e++) {
    const char *entry = *e;
    const char *eq = strchr(entry, '=');
    const std::string name = eq ? std::string(entry, size_t(eq - entry)) : std::string(entry);
    if (!eq) vnSysLog(LOG_DEBUG, "%s: environment variable <%s> doesn't have '='", __func__, entry);
    if (!captured(name, interactive) || !shellName(name)) continue;
    const char *value = eq ? eq + 1 : "";
    std::string rewritten;
    if (name == "DISPLAY") {
      // chDisplay_ gets a copy, so that this process's own DISPLAY entry is not written to, and
      // rewritten keeps the result alive after the copy is gone.
      std::string copy = entry;
      const char *changed = chDisplay_(copy.data());
      if (const char *v = strchr(changed, '=')) rewritten = v + 1;
      value = rewritten.c_str();
    }
    script += name + "='";
    quoted(script, value);
    script += "'; export " + name + "\n";
  }
  subAddEnv_().clear();
  subRmEnv_().clear();

  script += "$VN_TRAPSIGS\n$VN_RCP1\n$VN_RCP2\n$VN_RCP3\n";
  script += "# VN: User input\n";
  script += s->command ? s->command : "";
  script += "\n";
  script += "ExitStat=$?\nwait\n# VN: End user input\ntrue\n";
  // The true just before makes $? 0, so expr prints ExitStat: 3 gives exit 3 and 0 gives exit 0.
  // ExitStat is saved ahead of wait because wait sets $? anew.
  script += "exit `expr $? \"|\" $ExitStat`\n";

  jf->data = static_cast<char *>(malloc(script.size() + 1));
  if (!jf->data) {
    vnserrno = VNSE_NO_MEM;
    return -1;
  }
  memcpy(jf->data, script.data(), script.size());
  jf->len = int(script.size());
  lenData edCopy = ed;
  if (appendEData(jf, &edCopy) < 0) {
    free(jf->data);
    *jf = lenData{};
    return -1;
  }
  return 0;
}
