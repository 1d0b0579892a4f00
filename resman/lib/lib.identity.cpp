// Identity and administrators: user names and ids through the password database, and
// whether a user is one of the cluster's administrators as the load information daemon
// publishes them.
#include "lib.h"

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>
#include <vector>

vnAdminList VNAdmins = {0, nullptr};

namespace {

constexpr int USER_NAME_BUF = 1024;

// The password entry of a user id or name, through the re-entrant calls.
struct PasswdEntry {
  passwd pw{};
  std::vector<char> buf = std::vector<char>(16384);
  passwd *found = nullptr;
  bool byUid(uid_t uid) {
    return getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found;
  }
  bool byName(const char *name) {
    return getpwnam_r(name, &pw, buf.data(), buf.size(), &found) == 0 && found;
  }
};

int copyName(const PasswdEntry &e, char *userName, int size) {
  size_t len = strlen(e.found->pw_name);
  if (size < 0 || size_t(size) < len + 1) return VNE_BAD_ARGS;
  memcpy(userName, e.found->pw_name, len + 1);
  return 0;
}

// Steps 3 and 4 of the administrator test, for a name that is not root.
int adminByCluster(const char *name, const char *caller) {
  clusterInfo *c = vnGetClusterInfo(nullptr, nullptr, nullptr, 0, 0);
  if (!c) {
// "%M" is the library's own directive (its error text), unknown to the format checker.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    vnSysLog(LOG_ERR, "%s: %s() failed, %M.", caller, "vnGetClusterInfo");
#pragma GCC diagnostic pop
    return -1;
  }
  if (c->nAdmins <= 0) return strcmp(name, c->managerName) == 0 ? 1 : 0;
  for (int i = 0; i < c->nAdmins; i++)
    if (c->admins[i] && strcmp(name, c->admins[i]) == 0) return 1;
  return 0;
}

} // namespace

int getUserByUid(uid_t uid, char *userName, int size) {
  if (userName && size > 0) userName[0] = '\0';
  PasswdEntry e;
  if (!e.byUid(uid)) return VNE_BAD_USER;
  if (!userName) return VNE_BAD_ARGS;
  return copyName(e, userName, size);
}

int getUser(char *userName, int size) {
  return getUserByUid(getuid(), userName, size);
}

int getUid(const char *userName, uid_t *uid) {
  if (!userName || !*userName) return VNE_BAD_USER;
  PasswdEntry e;
  if (!e.byName(userName)) return VNE_BAD_USER;
  *uid = e.found->pw_uid;
  return 0;
}

int amIAdmin() {
  char name[USER_NAME_BUF];
  if (getUser(name, sizeof name) != 0) return -1;
  if (strcmp(name, "root") == 0) return 1;
  return adminByCluster(name, "amIAdmin");
}

int isUserAdmin(const char *user) {
  if (!user) {
    vnerrno = VNE_BAD_ARGS;
    return -1;
  }
  if (strcmp(user, "root") == 0) return 1;
  return adminByCluster(user, "isUserAdmin");
}

void getVNAdmins_() {
  clusterInfo *c = vnGetClusterInfo(nullptr, nullptr, nullptr, 0, 0);
  if (!c) return;
  for (int i = 0; i < VNAdmins.numAdmins; i++) free(VNAdmins.names[i]);
  free(VNAdmins.names);
  VNAdmins = {0, nullptr};
  if (c->nAdmins <= 0) return;
  char **names = static_cast<char **>(calloc(size_t(c->nAdmins), sizeof(char *)));
  if (!names) return;
  for (int i = 0; i < c->nAdmins; i++) {
    if (!(names[i] = putstr_(c->admins[i]))) {
      for (int k = 0; k < i; k++) free(names[k]);
      free(names);
      return;
    }
  }
  VNAdmins = {c->nAdmins, names};
}

int isVNAdmin_(const char *name) {
  if (!name) return 0;
  for (int i = 0; i < VNAdmins.numAdmins; i++)
    if (strcmp(VNAdmins.names[i], name) == 0) return 1;
  return 0;
}

void setUserHomeEnv(int uid) {
  if (uid < 0) return;
  PasswdEntry e;
  if (!e.byUid(uid_t(uid)) || !e.found->pw_dir) return;
  setenv("HOME", e.found->pw_dir, 1);
}
