// Resource requirements on top of the parser: merging two texts, checking a requirement
// against the cluster's hosts and configuration, and compound requirements.
#include "lib.h"
#include "lib.resreq.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The two texts of a merge must together stay below this: 5119 characters are accepted, 5120 are
// refused. Texts with braces are joined before the limit is tested.
constexpr size_t MERGE_LIMIT = 5120;

// ---- merge ----------------------------------------------------------------------------

int split(char *text, sections *sect) {
  // The order must match keywords[], since one index serves both: 0 is the select section and 3
  // the filter.
  char **fields[NUM_SECTIONS] = {&sect->select, &sect->order,    &sect->rusage, &sect->filter,
                                 &sect->span,   &sect->affinity, &sect->same};
  // Offsets into text, not pointers to the sections, are gathered first. If a section is
  // malformed, -1 is returned with the text still uncut, but sect may be only partly set and must
  // not be read.
  int keyAt[NUM_SECTIONS], openAt[NUM_SECTIONS], closeAt[NUM_SECTIONS];
  int earliest = -1;
  for (int i = 0; i < NUM_SECTIONS; i++) {
    *fields[i] = nullptr;
    int len = 0;
    keyAt[i] = keyPos(text, keywords[i], &len);
    if (keyAt[i] < 0) continue;
    const char *open = strchr(text + keyAt[i] + len, '[');
    const char *close = strchr(text + keyAt[i] + len, ']');
    // A keyword without a bracket pair after it spoils the whole text: "rusage[mem=1" has no
    // closing bracket and gives -1.
    if (!open || !close || close < open) return -1;
    openAt[i] = int(open - text);
    closeAt[i] = int(close - text);
    // The first section other than select marks where an unlabelled select text has to end.
    if (i != 0 && (earliest < 0 || keyAt[i] < earliest)) earliest = keyAt[i];
  }
  // The texts are cut only once every position is known.
  for (int i = 0; i < NUM_SECTIONS; i++) {
    // The filter gets no field, yet its closing bracket is still cut in the next loop.
    if (keyAt[i] < 0 || i == 3) continue;
    *fields[i] = text + openAt[i] + 1;
  }
  for (int i = 0; i < NUM_SECTIONS; i++) {
    if (keyAt[i] < 0) continue;
    // Each section becomes a string of its own inside text, so the fields are valid only as long
    // as the caller's buffer is.
    text[closeAt[i]] = '\0';
  }
  // Without a select keyword, whatever stands before the first section is the select text: "mem>1
  // rusage[mem=2]" yields "mem>1 ". If a section starts the text, the cut leaves it empty and
  // select stays null.
  if (keyAt[0] < 0) {
    if (earliest >= 0) text[earliest] = '\0';
    if (*text) sect->select = text;
  }
  sect->filter = nullptr; // a filter does not survive a merge
  return 0;
}

// Null means that a side lacks the section, and joint appears only when both have it. Merging
// rusage "mem=1" and "swp=2" with "," writes "rusage[mem=1,swp=2]".
void writeSection(std::string &out, const char *keyword, const char *a, const char *b,
                  const char *joint) {
  if (!a && !b) return;
  out += keyword;
  out += '[';
  if (a) out += a;
  if (a && b) out += joint;
  if (b) out += b;
  out += ']';
}

bool storeText(char **first, const std::string &text, size_t atLeast) {
  // *first must be a block that realloc accepts. On failure the old block stays valid and *first
  // still points to it; atLeast can ask for more room than the text needs.
  char *grown = static_cast<char *>(realloc(*first, std::max(text.size() + 1, atLeast)));
  if (!grown) return false;
  memcpy(grown, text.c_str(), text.size() + 1);
  *first = grown;
  return true;
}

// ---- check ----------------------------------------------------------------------------

struct KeptHost {
  std::string name;
  int maxCpus;
  int maxMem;
  int maxSwap;
  std::vector<std::string> resources;
};

// Shared by all checks and replaced by each checkInvalidResreq that gets a host list. A direct
// checkresreq call is judged against whatever the last one left, and there is no lock, so callers
// must not overlap.
std::vector<KeptHost> keptHosts;

void keepHosts(const hostInfo *hosts, int count) {
  keptHosts.clear();
  for (int i = 0; i < count; i++) {
    // Names and maxima are copied, so the later term checks do not lean on the array passed in.
    KeptHost h{hosts[i].hostName, hosts[i].maxCpus, hosts[i].maxMem, hosts[i].maxSwap, {}};
    for (int r = 0; r < hosts[i].nRes; r++)
      if (hosts[i].resources && hosts[i].resources[r])
        h.resources.emplace_back(hosts[i].resources[r]);
    keptHosts.push_back(std::move(h));
  }
}

// The name without its leading parentheses and quotes, cut at the next such character.
std::string cleanName(const char *name) {
  const char *junk = "()'\"";
  // For "('cs')" two characters are skipped and the copy stops at the next quote, leaving "cs". A
  // name made only of such characters becomes empty.
  name += strspn(name, junk);
  return std::string(name, strcspn(name, junk));
}

// Kinds 0 and 4 compare name, kinds 1 to 3 compare value. The numeric tests are strict, so a host
// whose maximum equals the value does not match.
bool someHost(int kind, const std::string &name, float value) {
  for (const KeptHost &h : keptHosts) {
    switch (kind) {
    case 0:
      for (const std::string &r : h.resources)
        if (r == name) return true;
      break;
    case 1:
      // A host without CPUs is passed over however much memory it has; the swap test does the
      // same.
      if (h.maxCpus > 0 && h.maxMem > value) return true;
      break;
    case 2:
      if (h.maxCpus > 0 && h.maxSwap > value) return true;
      break;
    case 3:
      if (h.maxCpus > 0 && h.maxCpus > value) return true;
      break;
    case 4:
      if (h.name == name) return true;
      break;
    default:
      break;
    }
  }
  return false;
}

bool definedBoolean(const std::string &name, const vornConf *conf) {
  // No configuration is an ordinary case here and defines nothing.
  if (!conf) return false;
  for (int i = 0; i < conf->cluster.resources_count; i++) {
    const resource &r = conf->cluster.resources[i];
    if (r.vType == LS_BOOLEAN && r.name && name == r.name) return true;
  }
  return false;
}

// One term of a select group; 0 when it passes or is not checked.
int checkTerm(const std::string &term, vornConf *conf) {
  // Negation is dropped along with parentheses: "!cs" asks whether cs exists, just as "cs" does. A
  // term of nothing but these characters passes.
  size_t from = term.find_first_not_of("(!");
  if (from == std::string::npos) return 0;
  const std::string t = term.substr(from);
  // The two-character operators must come first. Otherwise "mem>=5" would match at "=" and leave
  // "mem>" as the name.
  static const char *const ops[] = {"==", ">=", "<=", "!=", "=", "<", ">"};
  size_t at = std::string::npos;
  const char *op = nullptr;
  for (const char *o : ops)
    if ((at = t.find(o)) != std::string::npos) {
      op = o;
      break;
    }
  // A term without an operator is taken as the name of a resource.
  if (!op) return checkresreq(0, t.c_str(), 0, conf);
  // Upper bounds such as "mem<100" pass without looking at a host.
  if (op[0] == '<') return 0;
  const std::string name = cleanName(t.substr(0, at).c_str());
  size_t valueAt = at + strlen(op);
  // Handles a reversed operator: in "mem=>5000000" the "=" matches at 3, then the ">" at 4 is
  // skipped and the value is "5000000".
  if (valueAt < t.size() && strchr("=<>", t[valueAt])) valueAt++;
  const std::string value = t.substr(valueAt);
  // This has to come before the number is read, as the value is a host name; checkresreq strips
  // quotes and parentheses from it.
  if (name == "hname") return checkresreq(4, value.c_str(), 0, conf);
  float v = 0;
  // An unreadable number becomes 0, which any host with CPUs and a maximum above 0 satisfies.
  if (getValWithUnit(value.c_str(), &v) < 0) v = 0;
  if (name == "mem") return checkresreq(1, name.c_str(), v, conf);
  if (name == "swap" || name == "swp") return checkresreq(2, name.c_str(), v, conf);
  if (name == "ncpus") return checkresreq(3, name.c_str(), v, conf);
  // Other names, such as type or ut, are not checked.
  return 0;
}

// The select section, group by group. 0 pass, 1 fail.
int checkSelect(const std::string &select, vornConf *conf) {
  size_t pos = 0;
  // One brace anywhere switches to group mode, in which text outside the braces is not examined.
  // Every group examined has to pass.
  const bool braced = select.find('{') != std::string::npos;
  for (;;) {
    std::string group;
    if (braced) {
      size_t open = select.find('{', pos);
      // All groups have been used up without a failing term.
      if (open == std::string::npos) return 0;
      size_t close = select.find('}', open);
      // An unclosed group is refused without a printed reason.
      if (close == std::string::npos) return 1;
      group = select.substr(open + 1, close - open - 1);
      pos = close + 1;
    } else {
      group = select;
    }
    if (group.empty()) return 0;
    size_t start = 0;
    while (start <= group.size()) {
      // Both operators split alike, so each term must pass even in an "||" list: "cs||nosuch" is
      // refused when no host or configuration knows nosuch. The second character of "&&" yields an
      // empty term, which is skipped below.
      size_t end = group.find_first_of("&|", start);
      if (end == std::string::npos) end = group.size();
      const std::string term = group.substr(start, end - start);
      if (!term.empty() && checkTerm(term, conf)) return 1;
      // At the last term end equals the size, so start moves one past it and the loop stops.
      start = end + 1;
    }
    if (!braced) return 0;
  }
}

int checkRusage(const std::string &rusage, vornConf *conf) {
  size_t start = 0;
  while (start <= rusage.size()) {
    // "swp=100:mem=20" gives two items, each checked alone. Items without "=" are skipped.
    size_t end = rusage.find_first_of(":,", start);
    if (end == std::string::npos) end = rusage.size();
    const std::string item = rusage.substr(start, end - start);
    start = end + 1;
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = item.substr(0, eq);
    // 0 means "not checked" here, although checkresreq uses it for resource names; the next line
    // keeps it from getting there.
    const int kind = name == "mem" ? 1 : (name == "swap" || name == "swp") ? 2 : 0;
    if (!kind) continue;
    float v = 0;
    if (getValWithUnit(item.substr(eq + 1).c_str(), &v) < 0) v = 0;
    if (checkresreq(kind, name.c_str(), v, conf)) return 1;
  }
  return 0;
}

// ---- compound requirements ---------------------------------------------------------------

void freeMulti(resReqMulti *m) {
  // Relies on nresVal matching the arrays, so a resReqMulti must start zeroed or come from an
  // earlier parse. Resetting everything afterwards makes a second call harmless.
  for (int i = 0; i < m->nresVal; i++) {
    if (m->resVal) freeResVal(&m->resVal[i]);
    if (m->resSpec) free(m->resSpec[i]);
  }
  free(m->min_slots);
  free(m->max_slots);
  free(m->resVal);
  free(m->resSpec);
  m->min_slots = m->max_slots = nullptr;
  m->resVal = nullptr;
  m->resSpec = nullptr;
  m->nresVal = 0;
}

// The slot counts written before a part; p is left at its "{".
bool readSlots(char *&p, int *minSlots, int *maxSlots) {
  *minSlots = *maxSlots = 1;
  while (*p == ' ' || *p == '\t') p++;
  if (*p == '{') return true;
  char *open = strchr(p, '{');
  if (!open) return false;
  // Everything but digits is blanked in the caller's buffer, so "2-4 {" is read as the two numbers
  // 2 and 4. A single number sets both counts, and none leaves both at 1.
  for (char *q = p; q < open; q++)
    if (!isdigit(static_cast<unsigned char>(*q))) *q = ' ';
  const std::string counts(p, open);
  int a, b;
  const int n = sscanf(counts.c_str(), "%d %d", &a, &b);
  if (n >= 1) *minSlots = *maxSlots = a;
  if (n == 2) *maxSlots = b;
  p = open;
  return true;
}

} // namespace

// The text is cut in place, so it must be writable and must outlive sect.
int split_sections(char *text, sections *sect) {
  if (!text || !sect) return -1;
  return split(text, sect);
}

static int mergeResreqBody(char **first, const char *second) {
  if (!first || !*first || !second) return -1;
  // A braced text cannot be merged with a plain one; that returns -1 and leaves *first alone.
  const bool brace1 = strchr(*first, '{'), brace2 = strchr(second, '{');
  if (brace1 != brace2) return -1;
  if (brace1 || strchr(*first, '}') || strchr(second, '}')) {
    std::string joined = std::string(*first) + " " + second;
    return storeText(first, joined, 0) ? 0 : -1;
  }
  // split cuts its input, so it works on copies. They must live until out is complete, because sa
  // and sb point into them.
  std::string a(*first), b(second);
  sections sa, sb;
  if (split(a.data(), &sa) || split(b.data(), &sb)) return -1;
  const size_t len1 = strlen(*first), len2 = strlen(second);
  if (len1 + len2 >= MERGE_LIMIT) return -1;
  std::string out;
  if (sa.select && sb.select) {
    out += "select[";
    // The parentheses keep an "||" in the first text together: "mem>1||cs" and "fs" become
    // "select[(mem>1||cs)&&fs]".
    if (sa.select[0] == '(')
      out += sa.select;
    else
      out += std::string("(") + sa.select + ")";
    out += "&&";
    out += sb.select;
    out += ']';
  } else {
    writeSection(out, "select", sa.select, sb.select, "");
  }
  writeSection(out, "rusage", sa.rusage, sb.rusage, ",");
  writeSection(out, "order", sa.order, sb.order, ":");
  // Span and affinity are not combined: the first text wins and the second only fills a gap.
  writeSection(out, "span", sa.span ? sa.span : sb.span, nullptr, "");
  writeSection(out, "affinity", sa.affinity ? sa.affinity : sb.affinity, nullptr, "");
  // Two same sections cannot be reconciled. The merged text is still stored, without that section,
  // and -1 is returned; after the other failures *first is unchanged.
  const bool conflict = sa.same && sb.same;
  if (!conflict) writeSection(out, "same", sa.same ? sa.same : sb.same, nullptr, "");
  if (!storeText(first, out, len1 + len2 + 32)) return -1;
  return conflict ? -1 : 0;
}

static int checkresreqBody(int kind, const char *name, float value, vornConf *conf) {
  const std::string clean = cleanName(name ? name : "");
  // The hosts have the first word. Only a resource name, kind 0, gets a second chance through the
  // configuration, and any other miss prints its reason and returns 1.
  if (someHost(kind, clean, value)) return 0;
  switch (kind) {
  case 0:
    if (definedBoolean(clean, conf)) return 0;
    fprintf(stderr,
            conf ? "Resource <%s> is unknown.\n" : "Resource <%s> does not exist on any host.\n",
            clean.c_str());
    break;
  case 1:
    fprintf(stderr, "There is no host with memory bigger than <%.3fMB>.\n", double(value));
    break;
  case 2:
    fprintf(stderr, "There is no host with swap bigger than <%.3fMB>.\n", double(value));
    break;
  case 3:
    fprintf(stderr, "There is no host with <%.0f> or more CPUs.\n", double(value));
    break;
  case 4:
    fprintf(stderr, "There is no host with name <%s>.\n", clean.c_str());
    break;
  default:
    fprintf(stderr, "Unknown syntax.\n");
    break;
  }
  return 1;
}

static int checkInvalidResreqBody(const char *resReq) {
  if (!resReq) return 0;
  // The parameter is read only after initenv_ has succeeded. Any value switches the check off,
  // since only its presence is tested.
  if (initenv_(nullptr, nullptr) == 0 && genParams_[VN_NORESREQ_CHECK].paramValue) return 0;
  std::string text;
  for (const char *p = resReq; *p; p++)
    if (*p != ' ' && *p != '\t') text += *p;
  sections sect;
  if (split(text.data(), &sect)) return 1;
  int count = 0;
  hostInfo *hosts = vnGetHostInfo(nullptr, &count, nullptr, 0, 0);
  // With no hosts to compare with, the text passes; clearing drops the hosts of an earlier check.
  if (!hosts || count <= 0) {
    keptHosts.clear();
    return 0;
  }
  // Must precede the section checks, which read keptHosts through checkresreq.
  keepHosts(hosts, count);
  vornConf *conf = vn_conf(genParams_[VN_CONFDIR].paramValue, 1, nullptr);
  // The first failing term ends the check, so rusage is not looked at once select has failed.
  if (sect.select && checkSelect(sect.select, conf)) return 1;
  if (sect.rusage && checkRusage(sect.rusage, conf)) return 1;
  return 0;
}

static int checkInvalidResreqMultiBody(const char *resReq) {
  if (!resReq) return 0;
  if (!strchr(resReq, '{')) return checkInvalidResreq(resReq);
  const std::string text(resReq);
  size_t pos = 0;
  for (;;) {
    size_t open = text.find('{', pos);
    // Reached without a closed part having passed, so the whole text is refused.
    if (open == std::string::npos) return 1;
    size_t close = text.find('}', open);
    if (close == std::string::npos) return 0;
    // One passing part is enough. Slot counts in front of a part are ignored, and each part goes
    // through a complete check, host query included.
    if (!checkInvalidResreq(text.substr(open + 1, close - open - 1).c_str())) return 0;
    pos = close + 1;
  }
}

static int parseMultiResReqBody(const char *resReq, resReqMulti *multi, vnInfo *info, int options) {
  if (!resReq || !*resReq || !multi) return -1;
  // Releases the result of an earlier parse. A null or empty resReq has already returned, leaving
  // multi as it was.
  freeMulti(multi);
  int parts = 0;
  // The number of opening braces fixes the array sizes and the number of parts expected. In
  // "{a{b}}" it is 2, but after the first part no brace is left, so readSlots fails and the parse
  // returns -1.
  for (const char *p = resReq; *p; p++) parts += *p == '{';
  const int n = parts ? parts : 1;
  multi->min_slots = static_cast<int *>(calloc(n, sizeof(int)));
  multi->max_slots = static_cast<int *>(calloc(n, sizeof(int)));
  multi->resVal = static_cast<resVal *>(calloc(n, sizeof(resVal)));
  multi->resSpec = static_cast<char **>(calloc(n, sizeof(char *)));
  if (!multi->min_slots || !multi->max_slots || !multi->resVal || !multi->resSpec) {
    freeMulti(multi);
    return -1;
  }
  // Set only once all four arrays exist; until then it is 0 and freeMulti touches no element.
  multi->nresVal = n;
  // Every element is initialised before anything can fail, because later failures leave the arrays
  // in place for the next call's freeMulti.
  for (int i = 0; i < n; i++) initResVal(&multi->resVal[i]);
  if (!parts) {
    multi->min_slots[0] = multi->max_slots[0] = 1;
    if (!(multi->resSpec[0] = strdup(resReq))) return -1;
    return parseResReq(resReq, &multi->resVal[0], info, options);
  }
  std::string copy(resReq);
  char *p = copy.data();
  for (int i = 0; i < n; i++) {
    if (!readSlots(p, &multi->min_slots[i], &multi->max_slots[i])) return -1;
    char *close = strchr(p + 1, '}');
    if (!close) return -1;
    *close = '\0';
    if (!(multi->resSpec[i] = strdup(p + 1))) return -1;
    if (int rc = parseResReq(p + 1, &multi->resVal[i], info, options)) return rc;
    // Steps over the terminator just written, so the search for the next part goes on in the rest
    // of the copy.
    p = close + 1;
  }
  return 0;
}

// The entry points keep the library's contract: no exception leaves them, a shortage of
// memory is reported as the call's failure.

int mergeResreq(char **first, const char *second) {
  try {
    return mergeResreqBody(first, second);
  } catch (...) {
    return -1;
  }
}

int checkresreq(int kind, const char *name, float value, vornConf *conf) {
  try {
    return checkresreqBody(kind, name, value, conf);
  } catch (...) {
    // 0 is a pass: a check that cannot be carried out does not refuse the requirement.
    return 0;
  }
}

int checkInvalidResreq(const char *resReq) {
  try {
    return checkInvalidResreqBody(resReq);
  } catch (...) {
    return 0;
  }
}

int checkInvalidResreqMulti(const char *resReq) {
  try {
    return checkInvalidResreqMultiBody(resReq);
  } catch (...) {
    return 0;
  }
}

int parseMultiResReq(const char *resReq, resReqMulti *multi, vnInfo *info, int options) {
  try {
    return parseMultiResReqBody(resReq, multi, info, options);
  } catch (...) {
    return -1;
  }
}
