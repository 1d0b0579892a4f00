// The ResourceMap section of the cluster definition file: where shared resources live,
// their LOCATION grammar and the form that names all hosts but some.
#include "lib.conf.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <vector>

namespace {

// Ties shared resources to the hosts that hold their instances and stores the result in the
// cluster configuration. doResourceMap matches the keyword line and passes the rows to
// resourceRow, which looks up the resource name, expands an "all ~host" list against the hosts
// already read, and lets addResourceMap split the LOCATION into instances. Rows and instances are
// appended to growing arrays in the shared clusterConf, so the hosts must be loaded first for the
// exclusion form to work. A bad row or instance is logged and skipped, and reading goes on.
constexpr size_t VALUE_MAX = 4095;
constexpr int RES_GLOBAL = 0x4;
constexpr int RES_SHARED = 0x8;

// The cast matters: isspace is undefined for negative values, which a plain char can hold for
// bytes above 127.
bool isBlank(char c) {
  return isspace(static_cast<unsigned char>(c)) != 0;
}

} // namespace

// Does nothing for a null list or a count below one; otherwise frees num strings and then the
// array, so num must be the count that parseHostList returned.
void freeSA_(char **list, int num) {
  if (!list || num <= 0) return;
  for (int i = 0; i < num; i++) free(list[i]);
  free(list);
}

// Splits the text into words and returns their count, with *hosts set to an array of copies that
// the caller releases through freeSA_. An empty list and a shortage of memory both give -1 and
// leave *hosts null.
int parseHostList(const char *hostList, const char *fname, int lineNum, char ***hosts) {
  (void)fname;
  (void)lineNum;
  *hosts = nullptr;
  std::vector<std::string> words;
  // The tokenizer advances a mutable cursor, so it runs on a copy and the caller's const text
  // stays untouched.
  std::string copy(hostList);
  char *cursor = copy.data();
  for (char *w; (w = getNextWord_(&cursor));) words.emplace_back(w);
  if (words.empty()) return -1;
  auto **list = static_cast<char **>(calloc(words.size(), sizeof(char *)));
  if (!list) return -1;
  for (size_t i = 0; i < words.size(); i++) {
    if (!(list[i] = strdup(words[i].c_str()))) {
      freeSA_(list, int(i));
      return -1;
    }
  }
  *hosts = list;
  return int(words.size());
}

// Appends one instance holding its own copies of the value and host names; the caller keeps
// ownership of hostNames.
int addHostInstance(vnSharedResourceInfo *sInfo, int nHosts, char **hostNames, const char *value) {
  auto *grown = static_cast<lsSharedResourceInstance *>(realloc(
      sInfo->instances, (size_t(sInfo->nInstances) + 1) * sizeof(lsSharedResourceInstance)));
  if (!grown) return -1;
  // Stored at once, because realloc may have moved the block and the old pointer is then invalid.
  // If a later step fails, the extra slot stays uncounted and the next call reuses it.
  sInfo->instances = grown;
  lsSharedResourceInstance inst{strdup(value), nHosts,
                                static_cast<char **>(calloc(size_t(nHosts), sizeof(char *)))};
  bool ok = inst.value && inst.hostList;
  for (int i = 0; ok && i < nHosts; i++) ok = (inst.hostList[i] = strdup(hostNames[i]));
  if (!ok) {
    free(inst.value);
    // The array came from calloc, so entries after the failed copy are null and can be passed to
    // free.
    for (int i = 0; inst.hostList && i < nHosts; i++) free(inst.hostList[i]);
    free(inst.hostList);
    return -1;
  }
  sInfo->instances[sInfo->nInstances++] = inst;
  return 0;
}

// Appends a row with its first instance to the shared table. The returned pointer aims into
// c->shareRes, so it holds only until the next addResource call, which may move the array.
vnSharedResourceInfo *addResource(const char *resName, int nHosts, char **hosts, const char *value,
                                  const char *fname, int lineNum) {
  clusterConf *c = vnClusterConf_();
  auto *grown = static_cast<vnSharedResourceInfo *>(
      realloc(c->shareRes, (size_t(c->numShareRes) + 1) * sizeof(vnSharedResourceInfo)));
  if (!grown) {
    vnSysLog(LOG_ERR, "%s: %s(%d): %s() failed, %m.", "addHostResource", fname, lineNum, "realloc");
    return nullptr;
  }
  c->shareRes = grown;
  vnSharedResourceInfo r{strdup(resName), 0, nullptr};
  if (!r.resourceName || addHostInstance(&r, nHosts, hosts, value) < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%d): %s() failed, %m.", "addHostResource", fname, lineNum, "malloc");
    free(r.resourceName);
    return nullptr;
  }
  // The row is copied in and counted only once it is complete, so a failure above leaves
  // numShareRes as it was.
  c->shareRes[c->numShareRes] = r;
  return &c->shareRes[c->numShareRes++];
}

// ---- LOCATION values ----------------------------------------------------------------------

namespace {

struct Instances {
  const char *resName;
  const char *fname;
  int line;
  vnSharedResourceInfo *row = nullptr;
};

// Stores one instance; a failure is reported and the instance dropped.
void storeInstance(Instances &st, const std::string &value, const std::string &list,
                   const std::string &text) {
  static const char fn[] = "addResourceMap";
  char **hosts = nullptr;
  int n = parseHostList(list.c_str(), st.fname, st.line, &hosts);
  if (n <= 0) {
    vnSysLog(LOG_ERR, "%s: %s(%d): %s(%s) failed; ignoring the instance <%s%s>", fn, st.fname,
             st.line, "parseHostList", list.c_str(), text.c_str(), "]");
    return;
  }
  // The row is created by the first instance that has hosts, so a resource whose instances are all
  // dropped gets none. Later instances go to the same row; st.row stays valid meanwhile, since
  // addHostInstance reallocates the row's instance array and not the row table.
  if (!st.row) {
    st.row = addResource(st.resName, n, hosts, value.c_str(), st.fname, st.line);
    if (!st.row)
      vnSysLog(LOG_ERR, "%s: %s(%d): %s() failed; ignoring the instance <%s>", fn, st.fname,
               st.line, "addResource", text.c_str());
  } else if (addHostInstance(st.row, n, hosts, value.c_str()) < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%d): %s() failed; ignoring the instance <%s>", fn, st.fname, st.line,
             "addHostInstance", text.c_str());
  }
  freeSA_(hosts, n);
}

} // namespace

// Reads a LOCATION made of instances such as "4@[hostA hostB] [hostC]": the first has value "4"
// and two hosts, the second an empty value and one host. A return of 0 means the text was scanned
// to its end; instances dropped on the way are only logged.
int addResourceMap(const char *resName, const char *location, const char *fname, int lineNum) {
  static const char fn[] = "addResourceMap";
  if (!resName || !location) {
    vnSysLog(LOG_ERR, "%s: %s(%d): Resource name <%s> location <%s>", fn, fname, lineNum,
             resName ? resName : "NULL", location ? location : "NULL");
    return -1;
  }
  Instances st{resName, fname, lineNum};
  // A lone "!" bypasses the grammar and is stored as a single instance with an empty value and "!"
  // as its host name.
  if (strcmp(location, "!") == 0) {
    char bang[] = "!";
    char *hosts[] = {bang};
    if (addResource(resName, 1, hosts, "", fname, lineNum)) return 0;
    vnSysLog(LOG_ERR, "%s: %s(%d): %s() failed; ignoring the instance <%s>", fn, fname, lineNum,
             "addResource", "!");
    return -1;
  }
  // Only the totals are compared, not the nesting or the order, so the scan below still has to
  // cope with a missing bracket.
  int opens = 0, closes = 0;
  for (const char *p = location; *p; p++) {
    opens += *p == '[';
    closes += *p == ']';
  }
  if (opens != closes) {
    vnSysLog(LOG_ERR,
             "%s: %s(%d): number of '[' is not match that of ']' in <%s> for resource <%s>; "
             "ignoring",
             fn, fname, lineNum, location, resName);
    return -1;
  }
  const char *p = location;
  bool any = false;
  for (;;) {
    while (isBlank(*p)) p++;
    // Text of blanks alone fails, while blanks after the last instance end the scan normally.
    if (!*p) return any ? 0 : -1;
    any = true;
    const char *start = p;
    const char *run = p;
    while (isalnum(static_cast<unsigned char>(*p))) p++;
    std::string value(run, std::min(size_t(p - run), VALUE_MAX));
    // A value needs an '@' before its bracket. For "4[hostA]" the flag is set but scanning
    // continues, so that the closing bracket is found and the next instance can still be read.
    bool malformed = false;
    if (!value.empty()) {
      if (isBlank(*p)) p++;
      if (*p == '@')
        p++;
      else
        malformed = true;
    }
    if (isBlank(*p)) p++;
    if (*p && *p != '[') {
      vnSysLog(LOG_ERR, "%s: %s(%d): Invalid character <%c> in instance; ignoring", fn, fname,
               lineNum, *p);
      // One stray character is stepped over, and the instance survives if a '[' follows it.
      p++;
      if (isBlank(*p)) p++;
    }
    if (*p != '[') {
      vnSysLog(LOG_ERR, "%s: %s(%d): No <[>  for instance in <%s>; ignoring", fn, fname, lineNum,
               location);
      const char *close = strchr(p, ']');
      if (!close) return -1;
      // Resumes after the next ']' so that one bad instance does not take the following ones with
      // it.
      p = close + 1;
      continue;
    }
    const char *close = strchr(p, ']');
    // Reached for text like "][", which passes the bracket count but has nothing closing the '['.
    if (!close) {
      vnSysLog(LOG_ERR, "%s: %s(%d): Invalid format for instance <%s>; ignoring the instance", fn,
               fname, lineNum, start);
      return -1;
    }
    // Stops before the ']', which is why the messages add it again.
    std::string text(start, size_t(close - start));
    if (malformed) {
      vnSysLog(LOG_ERR, "%s: %s(%d): Invalid format for instance <%s>; ignoringthe instance", fn,
               fname, lineNum, (text + "]").c_str());
    } else {
      storeInstance(st, value, std::string(p + 1, size_t(close - p - 1)), text);
    }
    p = close + 1;
  }
}

// ---- the exclusion form ----------------------------------------------------------------------

int resolveBaseNegHosts(const char *inHosts, char **outHosts, HostsArray *array) {
  std::string copy(inHosts);
  char *cursor = copy.data();
  char *word = getNextWord_(&cursor);
  if (!word || strcmp(word, "all") != 0) return -1;
  std::vector<std::string> excluded;
  for (char *w; (w = getNextWord_(&cursor));) {
    // Words without a '~' are ignored, since "all" already covers them.
    if (w[0] != '~') continue;
    if (!isalnum(static_cast<unsigned char>(w[1]))) return -1;
    excluded.emplace_back(w + 1);
  }
  std::string joined;
  int kept = 0;
  for (int i = 0; i < array->size; i++) {
    bool out = false;
    for (const std::string &e : excluded) out = out || equalHost_(array->hosts[i], e.c_str());
    if (out) continue;
    if (kept++) joined += ' ';
    joined += array->hosts[i];
  }
  if (!(*outHosts = strdup(joined.c_str()))) return -1;
  return kept;
}

// Rewrites the first "all " list in place: with hosts a, b and c, "4@[all ~b]" becomes "4@[a c]".
// The string must come from malloc, because success frees it and puts a new one in *value; on -1
// it is left alone.
int convertNegNotation_(char **value, HostsArray *array) {
  char *s = *value;
  char *all = strstr(s, "all ");
  if (!all) return -1;
  char *open = all;
  while (open > s && *open != '[') open--;
  char *close = strchr(all, ']');
  // The backward walk stops at the start of the string even without a '[', so the character has to
  // be tested here.
  if (*open != '[' || !close) return -1;
  vnSysLog(LOG_DEBUG, "convertNegNotation_: the original string is '%s'", s);
  std::string content(all, size_t(close - all));
  char *joined = nullptr;
  int kept = resolveBaseNegHosts(content.c_str(), &joined, array);
  if (kept < 0) return -1;
  std::string result = std::string(s, size_t(open - s + 1)) + joined + close;
  free(joined);
  char *copy = strdup(result.c_str());
  if (!copy) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "convertNegNotation_", "malloc");
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  // Freed only now, because open and close point into the old string while the result is built.
  free(*value);
  *value = copy;
  return kept;
}

// ---- the section -------------------------------------------------------------------------------

namespace {

// The names of the hosts read so far; false when memory runs out.
bool hostNames(HostsArray &array, std::vector<char *> &store) {
  clusterConf *c = vnClusterConf_();
  try {
    for (int i = 0; i < c->numHosts; i++) store.push_back(c->hosts[i].hostName);
  } catch (const std::bad_alloc &) {
    return false;
  }
  // Set after the last push_back, since growth would move the data. The array borrows from store
  // and from the configuration, so store must outlive it and stay unchanged.
  array.size = int(store.size());
  array.hosts = store.data();
  return true;
}

// One row; false only when the host name list cannot be built.
bool resourceRow(keymap *keys, const char *fname, int line) {
  static const char fn[] = "doResourceMap";
  // References rather than copies: convertNegNotation_ replaces the location string, and the later
  // freekeyval has to see the new pointer.
  char *&name = keys[0].val;
  char *&location = keys[1].val;
  int at = resNameDefined(name);
  if (at < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%d): Resource name <%s> is  not defined; ignoring line", fn, fname,
             line, name);
    return true;
  }
  if (!location || !*location) {
    vnSysLog(LOG_ERR, "%s: %s(%d): No LOCATION specified for resource <%s>; ignoring the line", fn,
             fname, line, name);
    return true;
  }
  if (strstr(location, "all ") && strchr(location, '~')) {
    HostsArray array{0, nullptr};
    std::vector<char *> store;
    if (!hostNames(array, store)) {
      vnSysLog(LOG_ERR, "%s: %s() failed, %m.", fn, "malloc");
      vnerrno = VNE_NO_MEM;
      return false;
    }
    // With no host read there is nothing to subtract from: the row is refused.
    int kept = array.size > 0 ? convertNegNotation_(&location, &array) : -1;
    if (kept == 0)
      vnSysLog(LOG_WARNING,
               "%s: %s(%d): convertNegNotation_: all the hosts are to be excluded %s !", fn, fname,
               line, location);
    else if (kept < 0)
      vnSysLog(LOG_WARNING, "%s: %s(%d): convertNegNotation_: Wrong syntax '%s'", fn, fname, line,
               location);
    // Only an empty host table ends the row here. Otherwise the location, rewritten or as it was,
    // goes on to addResourceMap.
    if (array.size == 0) return true;
  }
  if (addResourceMap(name, location, fname, line) < 0) {
    vnSysLog(LOG_ERR, "%s: %s(%d): addResourceMap() failed for resource <%s>; ignoring line", fn,
             fname, line, name);
    return true;
  }
  // The flags change only after the map was accepted, so a refused row leaves the resource's
  // definition as it was.
  resItem &r = vnSharedInfo_()->resTable[at];
  r.flags = (r.flags & ~RES_GLOBAL) | RES_SHARED;
  return true;
}

} // namespace

// Expects the keyword line first and then rows up to the section end. Returns -1 when the section
// cannot be used or the host list runs out of memory; rejected rows do not affect the result.
int doResourceMap(FILE *fp, const char *fname, int *LineNum) {
  static const char fn[] = "doResourceMap";
  static constexpr confKey_ mapKeys[] = {{"RESOURCENAME"}, {"LOCATION"}};
  keymap keys[std::size(mapKeys) + 1];
  placeKeys_(keys, mapKeys);
  char *linep = getNextLineC_(fp, LineNum, 1);
  if (!linep) {
    vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", fn, fname, *LineNum,
             "resourceMap");
    return -1;
  }
  if (isSectionEnd(linep, fname, LineNum, "resourceMap")) {
    vnSysLog(LOG_WARNING, "%s: %s(%d): Empty resourceMap, no keywords or resources defined.", fn,
             fname, *LineNum);
    return -1;
  }
  if (horizontalSection_(fp, linep, LineNum, fname, fn, "resourceMap")) return -1;
  if (!keyMatch(keys, linep, 1)) {
    vnSysLog(LOG_ERR,
             "%s: %s(%d): keyword line format error for section resourceMap, ignoring section", fn,
             fname, *LineNum);
    // Moves past the rest of the section, whose rows cannot be assigned without a valid keyword
    // line.
    doSkipSection(fp, LineNum, fname, "resourceMap");
    return -1;
  }
  while ((linep = getNextLineC_(fp, LineNum, 1))) {
    if (isSectionEnd(linep, fname, LineNum, "resourceMap")) return 0;
    if (mapValues(keys, linep) < 0) {
      vnSysLog(LOG_ERR,
               "%s: %s(%d): values do not match keys for resourceMap section, ignoring line", fn,
               fname, *LineNum);
      continue;
    }
    bool ok = resourceRow(keys, fname, *LineNum);
    // Releases this row's values before the next mapValues call fills the same keys.
    freekeyval(keys);
    if (!ok) return -1;
  }
  // End of file after the keyword line counts as success, unlike end of file before it.
  return 0;
}
