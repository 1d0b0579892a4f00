// User group administration: create and delete user groups, change their administrator,
// members and limits, set per-user job limits, and read the groups with their counters.
// Also the sending of one group change, shared with the host group administration.
#include "libs.comm.h"
#include "libs.confrec.h"
#include "libs.schedreq.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

// Stands for a limit the call leaves alone: 2147483647, the largest int. A value of -1 could not
// do this job, because vnUGGroupLimit accepts -1 as a limit of its own.
constexpr int NO_CHANGE = 0x7fffffff;
constexpr size_t GROUP_NAME_MAX = 159;
constexpr int CHANGE_BUF = 16384;
constexpr int MAX_GROUP_NAMES = 10240;
constexpr int ALL_GROUPS = 0x10;

// Shared by every text field that has nothing to say, so nothing may write to it or free it.
char emptyText[] = "";

// The change record of every call but the create, reset before each use.
groupInfoEnt ug;
// Storage behind the pointers in ug. It has to stay unchanged until the send is over, and since it
// is one set for the whole process, two changes must not run at the same time.
std::string ugGroup, ugMembers, ugAdmin;

groupInfoEnt &resetUg() {
  ug = groupInfoEnt{};
  ug.group = ug.memberList = ug.admin = ug.user_shares = ug.group_slots = emptyText;
  ug.max_slots = ug.ujob_limit = ug.max_jobs = ug.max_gpus = NO_CHANGE;
  return ug;
}

// Keeps a copy of text for the change record (the caller's text stays untouched).
char *keep(std::string &store, const char *text) {
  // The pointer returned holds only until the same store is filled again; a null text becomes an
  // empty one.
  store = text ? text : "";
  return store.data();
}

// Also takes the scheduler's answer, so a code of 0 passes through here and leaves vnserrno at 0.
int fail(int code) {
  vnserrno = code;
  return code;
}

bool known(const char *user) {
  uid_t uid;
  return user && getUid(user, &uid) == 0;
}

std::vector<std::string> words(const char *text) {
  std::istringstream in(text ? text : "");
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// 0 when the members may make up the group, else 16 (none, or the group itself) or 28
// (members from the system for a group the system does not have).
int checkMembers(const char *members, const char *group) {
  const auto names = words(members);
  if (names.empty()) return VNSE_BAD_USER;
  // Whole words are compared, case included: "root grp1" is refused for grp1, while "root grp10"
  // passes.
  for (const auto &n : names)
    if (group && n == group) return VNSE_BAD_USER;
  // Applies only when "@system" is the entire text. A null members cannot get this far, as it
  // yields no words and has returned above.
  if (strcmp(members, "@system") == 0 && !mygetgrnam(group)) return VNSE_BAD_GROUP;
  return 0;
}

bool reservedName(const char *name) {
  return strcasecmp(name, "all") == 0 || strcasecmp(name, "others") == 0 ||
         strcasecmp(name, "null") == 0;
}

// One reply, allocated by the first query and reused by later ones. What a caller got from
// vnUGInfo is overwritten by the next query, including the one that is_systemgroup makes inside a
// member change.
ugroupInfoReply *ugReply = nullptr;

} // namespace

int sendGroupChange_(int opCode, groupInfoEnt *g, bool credential) {
  vnAuth auth;
  if (credential && getAuthTokens(&auth, nullptr) == -1) return fail(VNSE_BAD_USER);
  // A shallow copy, so that filling in group_slots does not show in the caller's record.
  groupInfoEnt rec = *g;
  if (!rec.group_slots) rec.group_slots = emptyText;
  char *reply = nullptr;
  VNHeader replyHdr;
  if (sendSchedReq_(nullptr, CHANGE_BUF, opCode, &rec, xdr_groupInfoEnt,
                    credential ? &auth : nullptr, &reply, &replyHdr) < 0)
    return -1;
  // The result of a change is the code in the reply header; the body is not looked at.
  free(reply);
  return fail(replyHdr.opCode);
}

int vnUGCreate(groupInfoEnt *g) {
  if (!g || !g->group || !g->group[0] || strlen(g->group) > GROUP_NAME_MAX ||
      reservedName(g->group))
    return fail(VNSE_BAD_UGROUP);
  if (g->admin && g->admin[0] && !known(g->admin)) return fail(VNSE_BAD_USER);
  // A create has no "no change" and no -1: each limit must be 0 or more.
  if (g->max_slots < 0 || g->ujob_limit < 0 || g->max_jobs < 0 || g->max_gpus < 0)
    return fail(VNSE_BAD_LIMIT);
  if (!g->memberList) return fail(VNSE_BAD_USER);
  if (int cc = checkMembers(g->memberList, g->group)) return fail(cc);
  return sendGroupChange_(VN_UGRP_CREATE, g, true);
}

int vnUGDelete(char *group) {
  if (!group || !group[0]) return fail(VNSE_BAD_UGROUP);
  resetUg().group = keep(ugGroup, group);
  return sendGroupChange_(VN_UGRP_DELETE, &ug, true);
}

int vnUGAdmin(char *group, char *admin) {
  if (!group || !group[0] || !admin) return fail(VNSE_BAD_UGROUP);
  if (!known(admin) || strcmp(admin, group) == 0) return fail(VNSE_BAD_USER);
  resetUg();
  ug.group = keep(ugGroup, group);
  ug.admin = keep(ugAdmin, admin);
  return sendGroupChange_(VN_UGRP_ADMIN, &ug, true);
}

static int changeMembers(int opCode, char *group, char *members) {
  // Any objection of checkMembers ends as VNSE_BAD_USER here, even its VNSE_BAD_GROUP. Being
  // local, this test comes before the look-up below, which asks the scheduler.
  if (!group || !group[0] || !members || !members[0] || checkMembers(members, group) != 0)
    return fail(VNSE_BAD_USER);
  // A group the scheduler does not know counts as no system group, so the change is still sent and
  // the scheduler gives the answer.
  if (is_systemgroup(group)) return fail(VNSE_SYSTEM_GROUP);
  resetUg();
  ug.group = keep(ugGroup, group);
  ug.memberList = keep(ugMembers, members);
  return sendGroupChange_(opCode, &ug, true);
}

int vnUGAddMembers(char *group, char *members) {
  return changeMembers(VN_UGRP_ADDMEMBER, group, members);
}

int vnUGDelMembers(char *group, char *members) {
  return changeMembers(VN_UGRP_DELMEMBER, group, members);
}

int vnUGGroupLimit(char *group, int slotLimit, int jobLimit, int gpuLimit) {
  // -1 passes and -2 is refused; a missing group name is reported as a bad limit too.
  if (!group || !group[0] || slotLimit < -1 || jobLimit < -1 || gpuLimit < -1)
    return fail(VNSE_BAD_LIMIT);
  resetUg();
  ug.group = keep(ugGroup, group);
  ug.max_slots = slotLimit;
  ug.max_jobs = jobLimit;
  ug.max_gpus = gpuLimit;
  return sendGroupChange_(VN_UGRP_GRPLIMIT, &ug, true);
}

int vnUGUserLimit(char *group, int jobLimit) {
  if (!group || !group[0] || jobLimit < 0) return fail(VNSE_BAD_LIMIT);
  resetUg();
  ug.group = keep(ugGroup, group);
  ug.ujob_limit = jobLimit;
  return sendGroupChange_(VN_UGRP_ULIMIT, &ug, true);
}

static int userLimit(int opCode, char *user, int limit) {
  if (!known(user)) return fail(VNSE_BAD_USER);
  if (limit < 0) return fail(VNSE_BAD_ARG);
  resetUg();
  // The user's name travels as the member list with an empty group, and the limit as ujob_limit;
  // only the operation code tells a job limit from a pending limit.
  ug.memberList = keep(ugMembers, user);
  ug.ujob_limit = limit;
  return sendGroupChange_(opCode, &ug, true);
}

int vnUserLimit(char *user, int jobLimit) {
  return userLimit(VN_USER_LIMIT, user, jobLimit);
}

int vnUserPendLimit(char *user, int pendLimit) {
  return userLimit(VN_USER_PEND_LIMIT, user, pendLimit);
}

ugroupInfoReply *vnUGInfo(char **groups, int ngroups, int options) {
  if (ngroups < 0 || ngroups > MAX_GROUP_NAMES) {
    vnserrno = VNSE_BAD_ARG;
    return nullptr;
  }
  char user[VN_AUTH_USER_LEN];
  if (getUser(user, sizeof user) != 0) {
    vnserrno = VNSE_NO_USER;
    return nullptr;
  }
  const bool named = groups && ngroups > 0;
  std::vector<char *> names;
  if (named) names.assign(groups, groups + ngroups);
  // Keeps names.data() pointing at something when no group was named; numNames does not count this
  // entry.
  names.push_back(emptyText);
  infoReq req{};
  // The names decide this bit, not the caller: options 0x10 with two names goes out as 0x0, and
  // options 0 without names as 0x10.
  req.options = named ? options & ~ALL_GROUPS : options | ALL_GROUPS;
  req.options &= ~(VN_SNAPSHOT_MODE | VN_INFO_EXTRA_HOST | VN_INFO_EXTRA_USER);
  req.numNames = named ? ngroups : 0;
  req.names = names.data();
  req.resReq = emptyText;
  req.auth_user = user;
  if (!ugReply) {
    // Zeroed memory, so the first decode starts from null pointers and a count of 0.
    ugReply = static_cast<ugroupInfoReply *>(calloc(1, sizeof *ugReply));
    if (!ugReply) {
      vnserrno = VNSE_NO_MEM;
      return nullptr;
    }
  }
  char *reply = nullptr;
  VNHeader replyHdr;
  int cc;
  // Tests the caller's options, as the snapshot bit was already cleared from the request.
  if (options & VN_SNAPSHOT_MODE) {
    cc = readSnapshotReply_("ugroups.bin", &reply, &replyHdr);
  } else {
    // Room for every name asked for, never less than the customary buffer.
    size_t size = VN_HDR_LEN + 8 + size_t(getXdrStrlen(user)) + 4;
    for (int i = 0; i < req.numNames; i++) size += size_t(getXdrStrlen(names[size_t(i)]));
    cc = sendSchedReq_(nullptr, std::max(size, size_t(CHANGE_BUF)), VN_UGRP_INFO, &req, xdr_infoReq,
                       nullptr, &reply, &replyHdr);
  }
  // VNSE_BAD_GROUP is let through, so a query with one unknown name still returns the groups
  // found; callers must look at vnserrno to notice.
  if (!schedReplyOk_(cc, reply, replyHdr, VNSE_BAD_GROUP)) return nullptr;
  if (!decodeSchedReply_(reply, cc, ugReply, xdr_ugroupInfoReply, &replyHdr)) {
    freeUgroupInfoReply(ugReply);
    vnserrno = VNSE_XDR;
    return nullptr;
  }
  return ugReply;
}

int is_systemgroup(char *group) {
  char *one[] = {group};
  ugroupInfoReply *r = vnUGInfo(one, 1, 0);
  // A failed query reads the same as an ordinary group: 0.
  if (!r || r->ngroups == 0) return 0;
  return r->groups[0].attr;
}
