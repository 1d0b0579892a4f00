// Host group administration: create and delete host groups and add or remove hosts.
// These requests carry no credential in the scheduler's protocol; only root and the
// cluster's administrators may send them, which is checked here before sending.
#include "libs.comm.h"

#include <cstring>
#include <sstream>
#include <string>

namespace {

constexpr size_t GROUP_NAME_MAX = 159;

char emptyText[] = "";

// The change record of every call but the create, reset before each use.
groupInfoEnt hg;
std::string hgGroup, hgMembers;

groupInfoEnt &resetHg() {
  hg = groupInfoEnt{};
  hg.group = hg.memberList = emptyText;
  return hg;
}

int fail(int code) {
  vnserrno = code;
  return code;
}

// 0 when the expanded list names at least one host and every name resolves, else 23.
int checkHosts(const char *expanded) {
  std::istringstream in(expanded ? expanded : "");
  int count = 0;
  for (std::string w; in >> w; count++)
    if (!Gethostbyname_(w.c_str())) return VNSE_BAD_HOST;
  return count ? 0 : VNSE_BAD_HOST;
}

// The group fields that host groups do not have, cleared before a create or delete.
void clean(groupInfoEnt *g) {
  g->group_slots = g->admin = g->user_shares = nullptr;
  g->max_slots = g->ujob_limit = 0;
}

int send(int opCode, groupInfoEnt *g) {
  if (amIAdmin() != 1) return fail(VNSE_PERMISSION);
  return sendGroupChange_(opCode, g, false);
}

int changeMembers(int opCode, char *group, char *members) {
  // The member text is the library's from here on, refused or not.
  if (!group || !group[0] || !members || !members[0]) {
    free(members);
    return fail(VNSE_BAD_HOST);
  }
  // The expansion takes the member text over and answers in its own buffer.
  const char *expanded = expandCompactHostStr(members);
  if (int cc = checkHosts(expanded)) return fail(cc);
  resetHg();
  hgGroup = group;
  hgMembers = expanded;
  hg.group = hgGroup.data();
  hg.memberList = hgMembers.data();
  return send(opCode, &hg);
}

} // namespace

int vnHGCreate(groupInfoEnt *g) {
  if (!g || !g->group || !g->group[0] || strlen(g->group) > GROUP_NAME_MAX)
    return fail(VNSE_BAD_GROUP);
  if (!g->memberList) return fail(VNSE_BAD_HOST);
  g->memberList = expandCompactHostStr(g->memberList);
  if (int cc = checkHosts(g->memberList)) return fail(cc);
  clean(g);
  return send(VN_HGRP_CREATE, g);
}

int vnHGDelete(char *group) {
  if (!group || !group[0]) return fail(VNSE_BAD_GROUP);
  resetHg();
  hgGroup = group;
  hg.group = hgGroup.data();
  clean(&hg);
  return send(VN_HGRP_DELETE, &hg);
}

int vnHGAddMembers(char *group, char *members) {
  return changeMembers(VN_HGRP_ADDMEMBER, group, members);
}

int vnHGDelMembers(char *group, char *members) {
  return changeMembers(VN_HGRP_DELMEMBER, group, members);
}
