// acctinfo: asks the scheduler for its batch users and user groups and prints one JSON
// object per record, or the user names alone. Every failure of the query prints an empty
// array, so that the portal shows an empty table.
#include "acctinfo.h"
#include "monitor.json.h"
#include "vnsched.h"
#include "vorn.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

namespace {

constexpr int EXIT_USAGE = 246;
constexpr size_t MAX_USER = 255;
constexpr float NO_PROC_LIMIT = 2147483648.0f;

// The name as a query value of the portal's link: characters that would end or change the
// value are percent-encoded, the characters of ordinary user names stay as they are.
std::string queryValue(const char *s) {
  static const char keep[] = "-._~@/:";
  std::string out;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s ? s : ""); *p; p++) {
    if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
        strchr(keep, *p)) {
      out += char(*p);
    } else {
      char esc[4];
      snprintf(esc, sizeof esc, "%%%02X", *p);
      out += esc;
    }
  }
  return out;
}

void member(std::string &out, const char *name, const std::string &value, bool last = false) {
  out += "\"";
  out += name;
  out += "\": \"";
  out += value;
  out += last ? "\"" : "\",";
}

std::string limitText(int value) {
  return value == INT_MAX ? "Unlimited" : std::to_string(value);
}

int usage(const char *prog) {
  printf("Usage: %s [-u user] [-h]\n", prog);
  return EXIT_USAGE;
}

bool listed(const userInfoEnt &u) {
  return !u.isGroup && strcmp(u.user ? u.user : "", "default") != 0;
}

} // namespace

std::string acctinfoObject(const userInfoEnt &u) {
  std::string out = "{\"USER\":\"" + jsonText(u.user) + "\",";
  out += "\"JOB_URL\":\"jobs.php?user=" + jsonText(queryValue(u.user).c_str()) + "\",";
  member(out, "NUM_JOBS", std::to_string(u.numJobs));
  member(out, "NUM_PENDING_JOBS", std::to_string(u.numPEND));
  member(out, "NUM_RUNNING_JOBS", std::to_string(u.numRUN));
  member(out, "NUM_SUSP_JOBS", std::to_string(u.numSSUSP + u.numUSUSP));
  member(out, "NUM_RESERVED_SLOTS", std::to_string(u.numRESERVE));
  member(out, "MAX_JOB_SLOTS", limitText(u.maxJobs));
  member(out, "ISGROUP", u.isGroup ? "y" : "n");
  if (u.procJobLimit >= NO_PROC_LIMIT) {
    member(out, "MAX_SLOTS_PER_PROCESSOR", "Unlimited");
  } else {
    char text[64];
    snprintf(text, sizeof text, "%.1f", double(u.procJobLimit));
    member(out, "MAX_SLOTS_PER_PROCESSOR", text);
  }
  member(out, "MAX_PEND_JOBS", limitText(u.maxPEND), true);
  return out + "}";
}

int acctinfoMain(int argc, char **argv) {
  const char *prog = argc > 0 ? argv[0] : "acctinfo";
  char user[MAX_USER + 1] = "";
  bool plain = false;
  optind = 1;
  for (int c; (c = getopt(argc, argv, "u:lh")) != -1;) {
    if (c == 'u')
      snprintf(user, sizeof user, "%s", optarg);
    else if (c == 'l')
      plain = true;
    else
      return usage(prog);
  }
  if (vnInit(prog) < 0) {
    vnSPerror("vnInit");
    return EXIT_USAGE;
  }
  setenv("VN_NTRIES", "1", 1);

  char *names[] = {user};
  int count = *user ? 1 : 0;
  userInfoEnt *users = vnUserInfo(*user ? names : nullptr, &count, 0);
  if (!users) {
    fputs("[]", stdout);
    return 0;
  }
  std::string out;
  if (plain) {
    for (int i = 0; i < count; i++)
      if (listed(users[i])) out += std::string(users[i].user) + "\n";
  } else {
    out = "[";
    for (int i = 0; i < count; i++) out += (i ? "," : "") + acctinfoObject(users[i]);
    out += "]\n";
  }
  fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
