// The cluster definition file: administrators, daemon parameters, hosts with their load
// thresholds and run windows, and the records and services the batch readers share.
#include "lib.conf.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <iterator>
#include <pwd.h>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Two to the 31st, which a float holds exactly. It stands for a threshold that is not set: the
// plus sign is used for an index that grows with load, the minus sign for one that shrinks, so the
// limit lies far beyond ordinary values on the side where the host would count as busy.
constexpr float NO_THRESHOLD = 2147483648.0f;
constexpr int BUILTIN_INDICES = 11;
constexpr int LAST_INCREASING_BUILTIN = 6; // r15s to up grow with load; it to mem shrink
constexpr int UT_INDEX = 3;
// Characters kept of a section name; the buffer below has one more for the terminator.
constexpr size_t ADMIN_SECTION_MAX = 39;

// The one configuration of the process. The first read allocates it and later reads empty and
// refill the same object, so a pointer from an earlier read shows the contents of the latest one.
clusterConf *cConf = nullptr;
// Not allocated: cConf->clinfo points here, so it must not be passed to free. Only the arrays
// inside it are on the heap.
clusterInfo clinfo;
// Scratch list between getAdmins, which fills it from one section, and setAdmins, which copies
// from it. The arrays are kept for the next section.
admins tempAdmins{};
int tempAdminsRoom = 0;
// Name of the administrator section merged last, by which getClusAdmins picks the merge order. It
// outlives a read, but a leftover name changes nothing there: clinfo starts empty, and merging
// with an empty list gives just the new names.
char lastAdminSection[ADMIN_SECTION_MAX + 1];

// True when the row gave a non-empty value. This is a different question from position != -1,
// which says that the keyword line had the column at all.
bool has(const keymap &k) {
  return k.val && k.val[0] != '\0';
}

// A null array is accepted whatever the count says, so records that were only partly built, or
// were freed before, can come through here.
void freeNames(char **names, int n) {
  for (int i = 0; names && i < n; i++) free(names[i]);
  free(names);
}

} // namespace

// Null until the first read gets as far as allocating. After a read that returned null this still
// gives the object, emptied or partly filled.
clusterConf *vnClusterConf_() {
  return cConf;
}

// ---- records --------------------------------------------------------------------------------

void initClusterInfo(clusterInfo *info) {
  // Overwrites the pointers without freeing them, so a record that owns anything has to go through
  // freeClusterInfo first.
  if (info) *info = clusterInfo{};
}

// Frees what the record owns, not the record. The pointers are nulled but the counts keep their
// values, so a record that is to be used again goes through initClusterInfo next, as
// vnReadCluster_ex does.
void freeClusterInfo(clusterInfo *info) {
  if (!info) return;
  freeNames(info->resources, info->nRes);
  freeNames(info->hostTypes, info->nTypes);
  freeNames(info->hostModels, info->nModels);
  freeNames(info->admins, info->nAdmins);
  free(info->adminIds);
  info->resources = info->hostTypes = info->hostModels = info->admins = nullptr;
  info->adminIds = nullptr;
}

// Like initClusterInfo, this drops old pointers without freeing them.
void initHostInfo(hostInfo *host) {
  if (host) *host = hostInfo{};
}

// Releases the parts of a host and leaves the record itself, which may be a local variable or an
// element of cConf->hosts. Nulling the pointers lets a second call find nothing to free.
void freeHostInfo(hostInfo *host) {
  if (!host) return;
  free(host->hostType);
  free(host->hostModel);
  freeNames(host->resources, host->nRes);
  free(host->windows);
  free(host->busyThreshold);
  hostPieceFree_(host->gpuInfo.gpus);
  host->hostType = host->hostModel = host->windows = nullptr;
  host->resources = nullptr;
  host->busyThreshold = nullptr;
  host->gpuInfo.gpus = nullptr;
}

// Gives dst its own array of GPU records. An empty source is no error: it returns 0 and leaves dst
// as it was, shared figures included. With -1, out of memory, dst is unchanged too.
int copyGpuInfo(gpu_info *dst, const gpu_info *src) {
  if (!dst || !src || src->nGpus < 1 || !src->gpus) return 0;
  auto *gpus = static_cast<gpuAttr *>(calloc(size_t(src->nGpus), sizeof(gpuAttr)));
  if (!gpus) return -1;
  for (int i = 0; i < src->nGpus; i++) {
    const gpuAttr &from = src->gpus[i];
    gpuAttr &to = gpus[i];
    to.id = from.id;
    memcpy(to.gModel, from.gModel, sizeof to.gModel);
    to.gTotalMem = from.gTotalMem;
    to.gFreeMem = from.gFreeMem;
    to.gTemp = from.gTemp;
    to.gUt = from.gUt;
    to.gMut = from.gMut;
    to.power = from.power;
    memcpy(to.uuid, from.uuid, sizeof to.uuid);
    // The count bounds the loop below, so it is held to the room in migs: a negative count copies
    // none and one that is too large copies VN_MAX_MIGS. Entries after the count stay zero from
    // calloc.
    to.nmigs = std::clamp(from.nmigs, 0, VN_MAX_MIGS);
    for (int m = 0; m < to.nmigs; m++) to.migs[m] = from.migs[m];
  }
  // The old array goes only now that the new one is complete, which is what keeps dst whole when
  // the allocation fails.
  hostPieceFree_(dst->gpus);
  dst->gpus = gpus;
  dst->nGpus = src->nGpus;
  dst->sharedUt = src->sharedUt;
  dst->sharedMut = src->sharedMut;
  return 0;
}

// Clears value and position in n slots, then names the first m, so m must not exceed n. Names come
// from rows with flag 0x2, the load indices, in table order. With an info, at most numIndx names
// are taken; without one they come from the built-in table.
void initkeylist(keymap *keyList, int m, int n, vnInfo *info) {
  for (int i = 0; i < n; i++) {
    keyList[i].val = nullptr;
    keyList[i].position = -1;
  }
  int k = 0;
  if (info) {
    for (int i = 0; i < info->nRes && k < m && k < info->numIndx; i++)
      if (info->resTable[i].flags & 0x2) keyList[k++].key = info->resTable[i].name;
  } else {
    for (const builtIn *b = builtInRes; b->name && k < m; b++)
      if (b->flags & 0x2) keyList[k++].key = b->name;
  }
  // Slots left over get an empty name instead of a null pointer. With 11 built-in indices and m =
  // 13, slots 11 and 12 end up as "".
  for (; k < m; k++) keyList[k].key = "";
}

// ---- run windows --------------------------------------------------------------------------

// A time: hour, hour:minutes or day:hour:minutes. day is -1 without a day.
int parse_time(const char *text, float *hour, int *day) {
  // Split at every colon first, since the number of parts decides what the first one means:
  // "17:30" is hour and minutes, "5:18:00" is day 5 at 18:00. An empty part, as in "8:", is kept
  // and refused below.
  std::vector<std::string> parts;
  std::string s(text);
  for (size_t at = 0;;) {
    size_t colon = s.find(':', at);
    parts.push_back(s.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  if (parts.size() > 3) return -1;
  std::vector<int> v;
  for (const std::string &p : parts) {
    // The digit test on the first character refuses a leading sign and an empty part, so the
    // values below cannot be negative.
    if (!isint_(p.c_str()) || !isdigit(static_cast<unsigned char>(p[0]))) return -1;
    v.push_back(atoi(p.c_str()));
  }
  *day = -1;
  // Index of the hour: 0 without a day, 1 after a day. A day of 0 is stored as 7, so both numbers
  // name the same day.
  size_t h = 0;
  if (v.size() == 3) {
    *day = v[0] == 0 ? 7 : v[0];
    if (*day < 1 || *day > 7) return -1;
    h = 1;
  }
  // Without a part after the hour the minutes are 0: "9" gives 9.0 and "17:30" gives 17.5.
  int minutes = h + 1 < v.size() ? v[h + 1] : 0;
  // 23:59 is the latest time; 24:00 is refused. On failure hour is not written, but day may
  // already be.
  if (v[h] > 23 || minutes > 59) return -1;
  *hour = float(v[h]) + float(minutes) / 60.0f;
  return 0;
}

// Checks one open-close word without storing its times. The order of the two is not compared, so a
// window over midnight such as 22-2 is accepted.
bool validWindow(const char *word, const char *section) {
  const char *dash = strchr(word, '-');
  float openHour, closeHour;
  int openDay, closeDay;
  // The split is at the first dash. In "-1-3" the opening time is therefore empty and the closing
  // one is "1-3", and the word is refused.
  if (!dash || parse_time(dash + 1, &closeHour, &closeDay) < 0 ||
      parse_time(std::string(word, size_t(dash - word)).c_str(), &openHour, &openDay) < 0) {
    vnSysLog(LOG_ERR, "Invalid time expression in %s", section);
    return false;
  }
  // Either both ends carry a day or neither does. "8:00-5:18:00" opens on no stated day and closes
  // on day 5, so it is refused.
  if ((openDay < 0) != (closeDay < 0)) {
    vnSysLog(LOG_ERR, "Ambiguous time in %s", section);
    return false;
  }
  return true;
}

// Keeps the valid windows of a RUNWINDOW value as they were written, joined by single blanks. The
// result is on the heap and the caller frees it; null means there was no value or no valid window.
char *parsewindow(const char *value, const char *fname, int lineNum, const char *section) {
  if (!value) return nullptr;
  std::string out;
  char *word;
  std::string copy(value);
  char *cursor = copy.data();
  while ((word = getNextWord_(&cursor))) {
    if (!validWindow(word, section)) {
      vnSysLog(LOG_ERR, "File %s section %s at line %d: Invalid time expression <%s>; ignored.",
               fname, section, lineNum, word);
      // One bad word does not spoil the others: it is logged and left out, and vnerrno records it
      // even when a string is returned.
      vnerrno = VNE_CONF_SYNTAX;
      continue;
    }
    if (!out.empty()) out += ' ';
    out += word;
  }
  // For example "22-2  x 1-2" becomes "22-2 1-2".
  return out.empty() ? nullptr : strdup(out.c_str());
}

// ---- administrators --------------------------------------------------------------------------

namespace {

// Frees the names but keeps the three arrays and their room for the next section.
void emptyTempAdmins() {
  for (int i = 0; i < tempAdmins.nAdmins; i++) free(tempAdmins.adminNames[i]);
  tempAdmins.nAdmins = 0;
}

// adminNames stands for all three arrays: they are made together, and when one allocation fails
// all are given back, so a later call starts afresh.
bool reserveTempAdmins() {
  if (tempAdmins.adminNames) return true;
  tempAdminsRoom = 8;
  tempAdmins.adminIds = static_cast<uid_t *>(calloc(8, sizeof(uid_t)));
  tempAdmins.adminGIds = static_cast<gid_t *>(calloc(8, sizeof(gid_t)));
  tempAdmins.adminNames = static_cast<char **>(calloc(8, sizeof(char *)));
  if (tempAdmins.adminIds && tempAdmins.adminGIds && tempAdmins.adminNames) return true;
  free(tempAdmins.adminIds);
  free(tempAdmins.adminGIds);
  free(tempAdmins.adminNames);
  tempAdmins = admins{};
  return false;
}

// Splits the list into the module's administrator list, groups standing for their
// members with lookupAdmins. False when memory runs out.
bool getAdmins(const char *list, int lookupAdmins) {
  static const char forWhat[] = "for ZEL administrator";
  emptyTempAdmins();
  if (!reserveTempAdmins()) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "getAdmins", "malloc");
    vnerrno = VNE_NO_MEM;
    return false;
  }
  std::string copy(list);
  char *cursor = copy.data();
  for (char *word; (word = getNextWord_(&cursor));) {
    // Group members are copied into strings before putInLists runs, because getgrnam returns
    // static storage that a later group lookup may overwrite.
    std::vector<std::string> names;
    const group *gr = nullptr;
    // A user name wins over a group of the same name. A group without listed members adds nobody,
    // so the whole list can come out empty; getClusAdmins checks for that.
    if (lookupAdmins && !getpwnam(word) && (gr = getgrnam(word)))
      for (char **m = gr->gr_mem; m && *m; m++) names.emplace_back(*m);
    else
      names.emplace_back(word);
    for (const std::string &name : names) {
      if (putInLists(name.c_str(), &tempAdmins, &tempAdminsRoom, forWhat) < 0) {
        tempAdmins = admins{};
        tempAdminsRoom = 0;
        return false;
      }
    }
  }
  return true;
}

bool inNames(char **names, int n, const char *name) {
  return isInlist(names, name, n) != 0;
}

// Builds the cluster's new administrator list from the current one and the new names.
bool setAdmins(int mode) {
  // Room for the case without duplicates; the extra slot keeps calloc from being asked for zero
  // elements.
  const int most = clinfo.nAdmins + tempAdmins.nAdmins;
  auto **names = static_cast<char **>(calloc(size_t(most) + 1, sizeof(char *)));
  auto *ids = static_cast<int *>(calloc(size_t(most) + 1, sizeof(int)));
  int n = 0;
  bool ok = names && ids;
  // The first entry of a name wins together with its id, so the order of the add calls decides
  // both the sequence and which id survives. After a failed strdup the remaining calls do nothing.
  auto add = [&](const char *name, int id) {
    if (!ok || inNames(names, n, name)) return;
    if (!(names[n] = strdup(name))) {
      ok = false;
      return;
    }
    ids[n++] = id;
  };
  auto addCurrent = [&] {
    for (int i = 0; i < clinfo.nAdmins; i++) add(clinfo.admins[i], clinfo.adminIds[i]);
  };
  auto addNew = [&] {
    for (int i = 0; i < tempAdmins.nAdmins; i++)
      add(tempAdmins.adminNames[i], int(tempAdmins.adminIds[i]));
  };
  // Mode 1 puts the current names first, mode 2 the new names first, and mode 3 drops the current
  // ones. Modes 1 and 2 both leave the manager's names in front.
  if (mode == 1) {
    addCurrent();
    addNew();
  } else {
    addNew();
    if (mode == 2) addCurrent();
  }
  if (!ok) {
    freeNames(names, n);
    free(ids);
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "setAdmins", "malloc");
    vnerrno = VNE_NO_MEM;
    return false;
  }
  // The current list was the source of the strdup copies, so it is freed only after they are all
  // made. On the failure path above, clinfo keeps its old list.
  freeNames(clinfo.admins, clinfo.nAdmins);
  free(clinfo.adminIds);
  clinfo.admins = names;
  clinfo.adminIds = ids;
  clinfo.nAdmins = n;
  return true;
}

} // namespace

// Turns one section's value into administrators of the cluster. It fails when memory runs out or
// when the value leaves no name.
bool getClusAdmins(const char *list, const char *fname, int lineNum, const char *section,
                   int lookupAdmins) {
  if (!getAdmins(list, lookupAdmins)) return false;
  if (tempAdmins.nAdmins == 0) {
    vnSysLog(LOG_ERR, "%s: %s(%d): No valid user for section %s: %s", "getClusAdmins", fname,
             lineNum, section, list);
    return false;
  }
  // The two sections may come in either order. ClusterManager after ClusterAdmins gives mode 2,
  // ClusterAdmins after ClusterManager gives mode 1, and the first of them to be read gives mode
  // 3.
  const bool manager = strcasecmp(section, "clustermanager") == 0;
  int mode = 3;
  if (manager && strcasecmp(lastAdminSection, "clusteradmins") == 0)
    mode = 2;
  else if (!manager && strcasecmp(lastAdminSection, "clustermanager") == 0)
    mode = 1;
  // Forgotten before the merge, so that a failed merge leaves no name for a later section to pair
  // with.
  if (mode != 3) lastAdminSection[0] = '\0';
  if (!setAdmins(mode)) return false;
  snprintf(lastAdminSection, sizeof lastAdminSection, "%s", section);
  return true;
}

// Reads either administrator section in both layouts: "MANAGER = root" on one line, or the keyword
// on one line and the names on the next. The section name selects the single keyword that is
// accepted.
bool do_Manager(FILE *fp, const char *fname, int *LineNum, const char *section, int lookupAdmins) {
  static const char fn[] = "do_Manager";
  const bool manager = strcasecmp(section, "clustermanager") == 0;
  const confKey_ adminKeys[] = {{manager ? "MANAGER" : "ADMINISTRATORS"}};
  keymap keys[std::size(adminKeys) + 1];
  placeKeys_(keys, adminKeys);
  char *linep = sectionFirstLine_(fp, LineNum, fname, fn, section);
  if (!linep) return false;
  bool ok = false;
  // An equals sign in the first line decides the layout for the whole section.
  if (strchr(linep, '=')) {
    if (readHvalues(keys, linep, fp, fname, LineNum, 1, section) == 0)
      ok = getClusAdmins(keys[0].val, fname, *LineNum, section, lookupAdmins);
    freekeyval(keys);
    return ok;
  }
  if (!keyMatch(keys, linep, 1)) {
    vnSysLog(LOG_ERR, "%s: %s(%d): keyword line format error for section %s, ignoring section", fn,
             fname, *LineNum, section);
    doSkipSection(fp, LineNum, fname, section);
    return false;
  }
  if (!(linep = getNextLineC_(fp, LineNum, 1))) return true;
  // A keyword line followed directly by the end line names nobody, so the section counts as
  // failed.
  if (isSectionEnd(linep, fname, LineNum, section)) return false;
  if (mapValues(keys, linep) < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%d): values do not match keys for section %s, ignoring section", fn,
             fname, *LineNum, section);
    doSkipSection(fp, LineNum, fname, section);
    return false;
  }
  // The value belongs to keys, so the keys are freed only after getClusAdmins has copied the
  // names.
  ok = getClusAdmins(keys[0].val, fname, *LineNum, section, lookupAdmins);
  freekeyval(keys);
  return ok;
}

// Checks that the section can be read and keeps none of its values: they are freed again right
// after parsing. Only the "key = value" layout is accepted.
bool do_Clparams(FILE *fp, const char *fname, int *LineNum) {
  static const char fn[] = "do_Clparams";
  static constexpr confKey_ clparamKeys[] = {{"EXINTERVAL"},
                                             {"ELSARGS"},
                                             {"PROBE_TIMEOUT"},
                                             {"ELS_POLL_INTERVAL"},
                                             {"HOST_INACTIVITY_LIMIT"},
                                             {"MASTER_INACTIVITY_LIMIT"},
                                             {"RETRY_LIMIT"},
                                             {"ADJUST_DURATION"},
                                             {"VN_ELS_DEBUG"},
                                             {"VN_ELS_BLOCKTIME"},
                                             {"VN_ELS_RESTARTS"}};
  keymap keys[std::size(clparamKeys) + 1];
  placeKeys_(keys, clparamKeys);
  char *linep = getNextLineC_(fp, LineNum, 1);
  if (!linep) {
    vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", fn, fname, *LineNum, "parameters");
    return false;
  }
  // An empty section is fine here, unlike an empty host section.
  if (isSectionEnd(linep, fname, LineNum, "parameters")) return true;
  if (!strchr(linep, '=')) {
    vnSysLog(LOG_ERR, "%s: %s(%d): vertical section not supported, ignoring section", fn, fname,
             *LineNum);
    doSkipSection(fp, LineNum, fname, "parameters");
    return false;
  }
  bool ok = readHvalues(keys, linep, fp, fname, LineNum, 0, "parameters") == 0;
  freekeyval(keys);
  return ok;
}

// ---- hosts ------------------------------------------------------------------------------------

namespace {

// Offsets of the fixed columns behind the load index columns. The order must match hostKeys below,
// since an enumerator is used to index both that table and the parsed keys.
enum HostKey {
  H_NAME,
  H_MODEL,
  H_TYPE,
  H_ND,
  H_RESOURCES,
  H_RUNWINDOW,
  H_REXPRI,
  H_SERVER,
  H_R,
  H_S,
  H_KEYS
};
constexpr confKey_ hostKeys[] = {{"HOSTNAME"},  {"MODEL"},  {"TYPE"},   {"ND"}, {"RESOURCES"},
                                 {"RUNWINDOW"}, {"REXPRI"}, {"SERVER"}, {"R"},  {"S"}};
// Catches a column added to one list only; it cannot see two entries that were swapped.
static_assert(sizeof hostKeys / sizeof hostKeys[0] == H_KEYS);

// The threshold of an index the row says nothing about. Index 6 gives plus NO_THRESHOLD and index
// 7 minus. From 11 on the table row decides, so info must have its load indices first, as
// orderedCopy arranges.
float defaultThreshold(const vnInfo *info, int k) {
  if (k < BUILTIN_INDICES) return k <= LAST_INCREASING_BUILTIN ? NO_THRESHOLD : -NO_THRESHOLD;
  return info->resTable[k].orderType == INCR ? NO_THRESHOLD : -NO_THRESHOLD;
}

// The host's thresholds from the load index columns (the first numIndx keys).
void putThreshold(hostInfo &h, const keymap *keys, const vnInfo *info, const char *fname,
                  int line) {
  // Slots after the built-in and user-defined indices have no index behind them and get plus
  // NO_THRESHOLD.
  const int used = BUILTIN_INDICES + info->numUsrIndx;
  for (int k = 0; k < info->numIndx; k++) {
    float &t = h.busyThreshold[k];
    if (k >= used)
      t = NO_THRESHOLD;
    else if (keys[k].position != -1 && has(keys[k]))
      t = float(atof(keys[k].val));
    else
      t = defaultThreshold(info, k);
    // Utilisation is kept as a fraction, so 85 becomes 0.85 while 1 stays 1. The upper bound
    // leaves the unset value alone, which would otherwise be divided by 100 as well.
    if (k == UT_INDEX && t > 1.0f && t < NO_THRESHOLD) {
      vnSysLog(LOG_INFO,
               "%s: %s(%d): value for threshold ut <%2.2f> is greater than 1, assumming <%5.1f%%>",
               "do_Hosts", fname, line, double(t), double(t));
      t /= 100.0f;
    }
  }
}

// The words of a RESOURCES value, each once.
bool putResources(hostInfo &h, const char *value, const char *fname, int line) {
  std::string copy(value);
  char *cursor = copy.data();
  std::vector<std::string> words;
  for (char *w; (w = getNextWord_(&cursor));) {
    bool seen = false;
    for (const std::string &s : words) seen = seen || s == w;
    if (seen) {
      vnSysLog(LOG_ERR,
               "%s: %s(%d): Resource <%s> multiply specified for host %s in section host. "
               "Ignored.",
               "do_Hosts", fname, line, w, h.hostName);
      continue;
    }
    words.emplace_back(w);
  }
  // One slot more than needed, so a host without resources gets a real array and null can only
  // mean that memory ran out.
  h.resources = static_cast<char **>(calloc(words.size() + 1, sizeof(char *)));
  if (!h.resources) return false;
  for (const std::string &w : words) {
    // The count grows only after the copy succeeded, so freeHostInfo releases exactly the names
    // that exist.
    if (!(h.resources[h.nRes] = strdup(w.c_str()))) return false;
    h.nRes++;
  }
  return true;
}

} // namespace

// Takes over everything host owns, whatever the result: it moves into the array or is freed here.
// The caller must not free it afterwards. The first definition of a host wins.
bool addHost(hostInfo *host, const char *fname, int lineNum) {
  for (int i = 0; i < cConf->numHosts; i++) {
    if (equalHost_(cConf->hosts[i].hostName, host->hostName)) {
      vnSysLog(LOG_WARNING, "%s: %s(%d): host <%s> redefined, using previous definition", "addHost",
               fname, lineNum, host->hostName);
      freeHostInfo(host);
      return false;
    }
  }
  // The array may move, so a pointer to an element does not survive adding another host. When
  // realloc fails the old array is still valid and stays in cConf.
  auto *grown = static_cast<hostInfo *>(
      realloc(cConf->hosts, (size_t(cConf->numHosts) + 1) * sizeof(hostInfo)));
  if (!grown) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "addHost", "realloc");
    vnerrno = VNE_NO_MEM;
    freeHostInfo(host);
    return false;
  }
  cConf->hosts = grown;
  // A plain copy of the struct moves the ownership of its pointers to the array element.
  cConf->hosts[cConf->numHosts++] = *host;
  return true;
}

namespace {

// Builds one host from a matched row; 1 appended or refused, 0 dropped, -1 out of memory.
int hostRow(keymap *keys, const vnInfo *info, const char *fname, int line) {
  static const char fn[] = "do_Hosts";
  keymap *hk = keys + info->numIndx;
  const char *name = hk[H_NAME].val;
  // The terminator must fit too, so the snprintf below never shortens a name.
  if (strlen(name) >= sizeof(hostInfo::hostName)) {
    vnSysLog(LOG_ERR, "%s: %s(%d): too long host name, ignored.", fn, fname, line);
    return 0;
  }
  if (!Gethostbyname_(name)) {
    vnSysLog(LOG_ERR, "%s: %s(%d): Invalid hostname %s in section host. Ignoring host", fn, fname,
             line, name);
    return 0;
  }
  // Zeroed at once, so the failure path can free a host that is only half built.
  hostInfo h{};
  snprintf(h.hostName, sizeof h.hostName, "%s", name);
  h.hostModel = strdup(hk[H_MODEL].val);
  h.hostType = strdup(hk[H_TYPE].val);
  // At least one element, since calloc of zero may return null and would look like a failure.
  h.busyThreshold = static_cast<float *>(calloc(size_t(std::max(info->numIndx, 1)), sizeof(float)));
  bool ok = h.hostModel && h.hostType && h.busyThreshold &&
            putResources(h, hk[H_RESOURCES].val, fname, line);
  if (ok) {
    // The default applies only when the column is absent. A column that is present but empty in
    // this row goes through atoi and gives 0, not INT_MAX; REXPRI and SERVER are decided in the
    // same way.
    h.nDisks = hk[H_ND].position != -1 ? atoi(hk[H_ND].val) : INT_MAX;
    putThreshold(h, keys, info, fname, line);
    h.rexPriority = hk[H_REXPRI].position != -1 ? atoi(hk[H_REXPRI].val) : 0;
    // A host is a server unless told otherwise. R counts only when there is no SERVER column, even
    // if SERVER is empty in this row.
    h.isServer = 1;
    if (hk[H_R].position != -1 && hk[H_SERVER].position == -1) h.isServer = char(atoi(hk[H_R].val));
    if (hk[H_SERVER].position != -1) h.isServer = char(atoi(hk[H_SERVER].val));
    if (has(hk[H_RUNWINDOW])) h.windows = parsewindow(hk[H_RUNWINDOW].val, fname, line, "Host");
    h.numIndx = info->numIndx;
  }
  if (!ok) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "malloc");
    vnerrno = VNE_NO_MEM;
    freeHostInfo(&h);
    return -1;
  }
  // addHost also returns false for a redefined host, which is no reason to stop; vnerrno tells
  // that case from lack of memory.
  if (!addHost(&h, fname, line) && vnerrno == VNE_NO_MEM) return -1;
  return 1;
}

} // namespace

// Reads a host section: a keyword line that fixes the columns, then one host for each line. A bad
// line costs only that host, whereas a bad keyword line or lack of memory gives up the section.
bool do_Hosts(FILE *fp, const char *fname, int *LineNum, vnInfo *info) {
  static const char fn[] = "do_Hosts";
  const int m = info->numIndx;
  // Load index columns first, then the fixed ones, then a last entry whose null key ends the list.
  std::vector<keymap> keys(size_t(m) + H_KEYS + 1, keymap{nullptr, nullptr, -1});
  initkeylist(keys.data(), m, m, info);
  keymap *hk = keys.data() + m;
  placeKeys_(hk, hostKeys);
  char *linep = getNextLineC_(fp, LineNum, 1);
  if (!linep) {
    vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", fn, fname, *LineNum, "host");
    return false;
  }
  if (isSectionEnd(linep, fname, LineNum, "host")) {
    vnSysLog(LOG_ERR, "%s: %s(%d): empty host section", fn, fname, *LineNum);
    return false;
  }
  if (horizontalSection_(fp, linep, LineNum, fname, fn, "host")) return false;
  if (!keyMatch(keys.data(), linep, 0)) {
    vnSysLog(LOG_ERR, "%s: %s(%d): keyword line format error for section host, ignoring section",
             fn, fname, *LineNum);
    doSkipSection(fp, LineNum, fname, "host");
    return false;
  }
  // These four columns are needed because hostRow uses their values without asking whether the
  // column exists.
  for (HostKey k : {H_NAME, H_MODEL, H_TYPE, H_RESOURCES}) {
    if (hk[k].position != -1) continue;
    vnSysLog(LOG_ERR,
             "%s: %s(%d): keyword line: key %s is missing in section host, ignoring section", fn,
             fname, *LineNum, hostKeys[k].name);
    doSkipSection(fp, LineNum, fname, "host");
    return false;
  }
  if (hk[H_R].position != -1 && hk[H_SERVER].position != -1)
    vnSysLog(LOG_WARNING,
             "%s: %s(%d): keyword line: conflicting keyword definition: you cannot define both "
             "'R' and 'SERVER'. 'R' ignored",
             fn, fname, *LineNum);
  while ((linep = getNextLineC_(fp, LineNum, 1))) {
    if (isSectionEnd(linep, fname, LineNum, "host")) return true;
    if (mapValues(keys.data(), linep) < 0) {
      vnSysLog(LOG_ERR, "%s: %s(%d): values do not match keys for section host, ignoring line", fn,
               fname, *LineNum);
      continue;
    }
    int row = hostRow(keys.data(), info, fname, *LineNum);
    // hostRow has copied what it keeps, so the row's values can go before the next line is mapped.
    freekeyval(keys.data());
    if (row < 0) {
      doSkipSection(fp, LineNum, fname, "host");
      return false;
    }
  }
  vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", fn, fname, *LineNum, "host");
  return true;
}

// ---- the reader -------------------------------------------------------------------------------

namespace {

// Frees from the inside out: the host names of each instance, the instances, then the resources.
// The count is reset too, so the list can be filled again.
void freeShareRes(clusterConf *c) {
  for (int i = 0; i < c->numShareRes; i++) {
    vnSharedResourceInfo &r = c->shareRes[i];
    free(r.resourceName);
    for (int j = 0; j < r.nInstances; j++) {
      free(r.instances[j].value);
      freeNames(r.instances[j].hostList, r.instances[j].nHosts);
    }
    free(r.instances);
  }
  free(c->shareRes);
  c->shareRes = nullptr;
  c->numShareRes = 0;
}

// Keeps the cConf object itself, so pointers handed out earlier stay usable. The cluster record is
// emptied separately.
void emptyClusterConf() {
  for (int i = 0; i < cConf->numHosts; i++) freeHostInfo(&cConf->hosts[i]);
  free(cConf->hosts);
  cConf->hosts = nullptr;
  cConf->numHosts = 0;
  freeShareRes(cConf);
}

// A copy of info whose table holds the dynamic rows first, each group in table order.
bool orderedCopy(const vnInfo *info, vnInfo *copy) {
  *copy = *info;
  // The order matters because initkeylist numbers the load indices by counting flagged rows, while
  // defaultThreshold uses that number as a row index. Both agree only with the flagged rows in
  // front. The strings are shared with info, so only the table itself is freed later.
  copy->resTable = static_cast<resItem *>(calloc(size_t(std::max(info->nRes, 1)), sizeof(resItem)));
  if (!copy->resTable) return false;
  int n = 0;
  // Two passes keep the table order within each group: rows index A, flag B, index C come out as
  // A, C, B.
  for (bool dynamic : {true, false})
    for (int i = 0; i < info->nRes; i++)
      if (((info->resTable[i].flags & 0x2) != 0) == dynamic)
        copy->resTable[n++] = info->resTable[i];
  return true;
}

// What has happened so far in one read. adminRead means that at least one administrator section
// succeeded; failed, once set, is not cleared.
struct ReadState {
  bool managerSeen = false, adminsSeen = false, adminRead = false, failed = false;
};

// Goes from one Begin line to the next and hands each section to its reader. Problems are
// collected in st instead of ending the loop, so later sections are still read and their errors
// logged.
void readSections(FILE *fp, const char *fname, vnInfo *ordered, int lookupAdmins, int &lineNum,
                  ReadState &st) {
  static const char fn[] = "vnReadCluster";
  char *rest;
  while ((rest = getBeginLine(fp, &lineNum))) {
    char *cursor = rest;
    char *word = getNextWord_(&cursor);
    if (!word) {
      vnSysLog(LOG_ERR, "%s: %s(%d): Keyword expected after Begin. Ignoring section",
               "vnReadClusterfname", fname, lineNum);
      doSkipSection(fp, &lineNum, fname, "unknown");
      continue;
    }
    // An own copy, because the name is still needed for messages and skipping after the current
    // line has been dealt with.
    std::string name = word;
    const char *n = name.c_str();
    const bool manager = strcasecmp(n, "clustermanager") == 0;
    if (manager || strcasecmp(n, "clusteradmins") == 0) {
      bool &seen = manager ? st.managerSeen : st.adminsSeen;
      if (seen) {
        vnSysLog(LOG_ERR, "%s: %s(%d): More than one %s section defined; ignored.", fn, fname,
                 lineNum, n);
        doSkipSection(fp, &lineNum, fname, n);
        continue;
      }
      // Set before the section is read, so a second section is ignored even if this one fails.
      seen = true;
      // A failed administrator section is forgiven when the other one was read before it. In the
      // reverse order the failure stands, even if the later section succeeds.
      if (do_Manager(fp, fname, &lineNum, manager ? "clustermanager" : "clusteradmins",
                     lookupAdmins))
        st.adminRead = true;
      else if (!st.adminRead)
        st.failed = true;
    } else if (strcasecmp(n, "parameters") == 0) {
      if (!do_Clparams(fp, fname, &lineNum)) st.failed = true;
    } else if (strcasecmp(n, "host") == 0) {
      // This reader gets the reordered table, which its threshold columns depend on.
      if (!do_Hosts(fp, fname, &lineNum, ordered)) st.failed = true;
    } else if (strcasecmp(n, "resourceMap") == 0) {
      if (doResourceMap(fp, fname, &lineNum) < 0) st.failed = true;
    } else {
      vnSysLog(LOG_ERR, "%s %s(%d): Invalid section name %s, ignoring section", fn, fname, lineNum,
               n);
      doSkipSection(fp, &lineNum, fname, n);
    }
  }
}

} // namespace

// Empties the previous configuration, reads the file into it and returns it, or null on failure.
// The result belongs to this module and must not be freed. lookupAdmins decides whether a group
// name stands for its members.
clusterConf *vnReadCluster_ex(const char *filename, vnInfo *info, int lookupAdmins) {
  static const char fn[] = "vnReadCluster";
  vnerrno = VNE_NONE;
  if (!filename || !info) {
    vnSysLog(LOG_ERR, filename ? "%s: ZEL information is NULL" : "%s: filename is NULL", fn);
    vnerrno = VNE_OPEN;
    return nullptr;
  }
  // The old contents go before the file is opened, so even a missing file costs the caller the
  // previous configuration.
  if (cConf) {
    emptyClusterConf();
  } else if (!(cConf = static_cast<clusterConf *>(calloc(1, sizeof(clusterConf))))) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "malloc");
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  // Free first, then initialise: the other way round would lose the old arrays.
  freeClusterInfo(&clinfo);
  initClusterInfo(&clinfo);
  cConf->clinfo = &clinfo;
  vnInfo ordered;
  if (!orderedCopy(info, &ordered)) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "malloc");
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  FILE *fp = fopen(filename, "r");
  if (!fp) {
    vnSysLog(LOG_INFO, "%s: %s(%s) failed.", fn, "fopen", filename);
    free(ordered.resTable);
    vnerrno = VNE_OPEN;
    return nullptr;
  }
  ReadState st;
  int lineNum = 0;
  readSections(fp, filename, &ordered, lookupAdmins, lineNum, st);
  fclose(fp);
  free(ordered.resTable);
  // Tested before st.failed: a file without hosts returns the configuration even when a section
  // failed, so callers have to look at numHosts as well.
  if (cConf->numHosts == 0) {
    vnSysLog(LOG_ERR, "%s: %s(%d): No hosts configured.", fn, filename, lineNum);
    return cConf;
  }
  return st.failed ? nullptr : cConf;
}

// The usual entry, with groups expanded to their members.
clusterConf *vnReadCluster(const char *filename, vnInfo *info) {
  return vnReadCluster_ex(filename, info, 1);
}
