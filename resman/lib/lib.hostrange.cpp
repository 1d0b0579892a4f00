// Host name ranges of the YAML configuration store: node[001-128] stands for node001 to
// node128, in host entries and in host list texts.
#include "lib.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr size_t WORD_MAX = 1023;       // longest word that can be a range
constexpr size_t EXPANDED_MAX = 262143; // longest expansion of a word or of a list

struct Range {
  std::string_view prefix, suffix;
  long begin = 0, end = 0;
  int width = 0;
};

// A decimal number with an optional sign; reading stops at the first non-digit.
bool readNumber(std::string_view text, long &out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size() || text[i] < '0' || text[i] > '9') return false;
  long v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
    if (v > (INT_MAX - (text[i] - '0')) / 10) return false;
    v = v * 10 + (text[i] - '0');
  }
  out = negative ? -v : v;
  return true;
}

bool parseRange(std::string_view word, Range &r) {
  if (word.size() > WORD_MAX) return false;
  size_t open = word.find('[');
  if (open == std::string_view::npos) return false;
  size_t dash = word.find('-', open + 1);
  if (dash == std::string_view::npos) return false;
  size_t close = word.find(']', dash + 1);
  if (close == std::string_view::npos) return false;
  std::string_view begin = word.substr(open + 1, dash - open - 1);
  std::string_view end = word.substr(dash + 1, close - dash - 1);
  if (begin.size() != end.size()) return false;
  if (!readNumber(begin, r.begin) || !readNumber(end, r.end) || r.end < r.begin) return false;
  r.prefix = word.substr(0, open);
  r.suffix = word.substr(close + 1);
  r.width = static_cast<int>(begin.size());
  return true;
}

// n written in decimal with at least width digits (zero-padded); returns the length.
// Ranges are read from text without a "-" in front of the first bound, so n is never
// negative.
size_t formatNumber(long n, int width, char *buf) {
  char digits[24];
  size_t len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  size_t pad = static_cast<size_t>(width) > len ? static_cast<size_t>(width) - len : 0;
  for (size_t i = 0; i < pad; i++) buf[i] = '0';
  for (size_t i = 0; i < len; i++) buf[pad + i] = digits[len - 1 - i];
  return pad + len;
}

// Calls name(text) for every name of the word; false when the word is a range whose
// expansion would not fit the bound (nothing is produced then).
template <typename Sink> bool forEachName(std::string_view word, Sink name) {
  Range r;
  if (!parseRange(word, r) || r.begin < 0) {
    name(word);
    return true;
  }
  // The expansion is measured first, so that an oversized range produces nothing.
  size_t total = 0;
  char digits[WORD_MAX + 24]; // the width is at most the length of a word
  for (long n = r.begin; n <= r.end; n++) {
    total += r.prefix.size() + formatNumber(n, r.width, digits) + r.suffix.size() + (n > r.begin);
    if (total > EXPANDED_MAX) return false;
  }
  std::string one(r.prefix);
  for (long n = r.begin; n <= r.end; n++) {
    one.resize(r.prefix.size());
    one.append(digits, formatNumber(n, r.width, digits)).append(r.suffix);
    name(std::string_view(one));
  }
  return true;
}

void tooLarge(std::string_view word) {
  vnSysLog(LOG_WARNING, "%s: host name range %.*s expands beyond %zu characters; kept as written",
           "expandHostList", static_cast<int>(word.size()), word.data(), EXPANDED_MAX);
}

// Appends the names of word to out, each after a blank when out is not empty; returns the
// number of names.
int appendNames(std::string_view word, std::string &out) {
  int count = 0;
  auto add = [&](std::string_view name) {
    if (!out.empty()) out.push_back(' ');
    out.append(name);
    count++;
  };
  if (!forEachName(word, add)) {
    tooLarge(word);
    add(word);
  }
  return count;
}

template <typename Fn> void forEachWord(std::string_view text, Fn fn) {
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') i++;
    size_t start = i;
    while (i < text.size() && text[i] != ' ') i++;
    if (i > start) fn(text.substr(start, i - start));
  }
}

std::string expandBuf; // the names handed out by expandHostList

} // namespace

int expandHostList(const char *inname, char **outname) {
  try {
    expandBuf.clear();
    int count = appendNames(inname ? inname : "", expandBuf);
    *outname = expandBuf.data();
    return count;
  } catch (const std::bad_alloc &) {
    expandBuf.clear();
    *outname = expandBuf.data();
    return 0;
  }
}

char *expandHostListReplace(char *str) {
  if (!str) return nullptr;
  char *result = nullptr;
  try {
    std::string out, plain;
    bool anyRange = false;
    forEachWord(str, [&](std::string_view word) {
      Range r;
      anyRange = anyRange || parseRange(word, r);
      // Once past the bound the list stays as written: expanding the rest would only
      // cost memory.
      if (out.size() <= EXPANDED_MAX) appendNames(word, out);
      if (!plain.empty()) plain.push_back(' ');
      plain.append(word);
    });
    // A list whose expansion outgrows the bound stays as written, its words re-joined.
    if (out.size() > EXPANDED_MAX) {
      if (anyRange)
        vnSysLog(LOG_WARNING, "%s: host list expands beyond %zu characters; kept as written",
                 "expandHostListReplace", EXPANDED_MAX);
      out.swap(plain);
    }
    if (!out.empty()) result = strdup(out.c_str());
  } catch (const std::bad_alloc &) {
    result = nullptr;
  }
  free(str);
  return result;
}

char *dup_name(const char *name) {
  return name ? strdup(name) : nullptr;
}

char **dup_namelist(char **names, int count) {
  if (!names || count <= 0) return nullptr;
  char **copy = static_cast<char **>(calloc(static_cast<size_t>(count), sizeof(char *)));
  if (!copy) return nullptr;
  for (int i = 0; i < count; i++) {
    if (names[i] && !(copy[i] = strdup(names[i]))) {
      for (int j = 0; j < i; j++) free(copy[j]);
      free(copy);
      return nullptr;
    }
  }
  return copy;
}

namespace {

bool dupText(const char *src, char *&dst) {
  return !src || (dst = strdup(src)) != nullptr;
}

bool dupList(char **src, int count, char **&dst, int &dstCount) {
  if (!src || count <= 0) return true;
  if (!(dst = dup_namelist(src, count))) return false;
  dstCount = count;
  return true;
}

// A deep copy of h under another name; false, with nothing left allocated, when memory
// runs out.
bool copyHost(const host &h, std::string_view name, host &out) {
  out = host{};
  out.map1 = h.map1;
  out.ngpus = h.ngpus;
  out.ncpus = h.ncpus;
  out.maxmemmb = h.maxmemmb;
  bool ok = (out.name = strndup(name.data(), name.size())) != nullptr &&
            dupText(h.model, out.model) && dupText(h.type, out.type) && dupText(h.mxj, out.mxj) &&
            dupList(h.tags, h.tags_count, out.tags, out.tags_count) &&
            dupList(h.ts, h.ts_count, out.ts, out.ts_count) && dupText(h.attr, out.attr) &&
            dupText(h.proxy, out.proxy) && dupText(h.umap, out.umap) &&
            dupText(h.gpu_model, out.gpu_model) && dupText(h.cpubind, out.cpubind) &&
            dupText(h.define_ncpus, out.define_ncpus);
  if (!ok) vnYamlFreeFields_(vnHostEntry_.mapping.fields, &out);
  return ok;
}

size_t countNames(const char *name) {
  size_t n = 0;
  if (!name || !forEachName(name, [&](std::string_view) { n++; })) return 1;
  return n;
}

// Writes the n entries of h's range at array[*filled]; false when memory ran out, with
// array and h as they were.
bool expandEntry(host &h, host *array, size_t *filled) {
  size_t mark = *filled;
  char *first = nullptr;
  bool ok = true;
  try {
    forEachName(h.name, [&](std::string_view n) {
      if (!ok) return;
      if (!first) {
        ok = (first = strndup(n.data(), n.size())) != nullptr;
        if (ok) array[(*filled)++] = h;
      } else if ((ok = copyHost(h, n, array[*filled]))) {
        (*filled)++;
      }
    });
  } catch (const std::bad_alloc &) {
    ok = false;
  }
  if (!ok) {
    for (size_t j = mark + 1; j < *filled; j++)
      vnYamlFreeFields_(vnHostEntry_.mapping.fields, &array[j]);
    *filled = mark;
    free(first);
    return false;
  }
  free(h.name);
  array[mark].name = first;
  return true;
}

} // namespace

void expandHostStruct(cluster *c) {
  if (!c || !c->hosts || c->hosts_count <= 0) return;
  size_t total = 0;
  bool any = false;
  for (int i = 0; i < c->hosts_count; i++) {
    size_t n = countNames(c->hosts[i].name);
    if (n == 1 && c->hosts[i].name) {
      Range r;
      if (parseRange(c->hosts[i].name, r) && r.begin == r.end) {
        // A range of one name: the entry takes that name, as host lists do.
        char *name = nullptr;
        forEachName(c->hosts[i].name,
                    [&](std::string_view n) { name = strndup(n.data(), n.size()); });
        if (name) {
          free(c->hosts[i].name);
          c->hosts[i].name = name;
        }
      } else if (parseRange(c->hosts[i].name, r)) {
        tooLarge(c->hosts[i].name);
      }
    }
    any = any || n > 1;
    total += n;
  }
  if (!any) return;
  host *array = total <= INT_MAX ? static_cast<host *>(malloc(total * sizeof(host))) : nullptr;
  if (!array) {
    vnSysLog(LOG_ERR, "%s: no memory", "expandHostStruct");
    return;
  }
  size_t filled = 0;
  int i = 0;
  for (; i < c->hosts_count; i++) {
    host &h = c->hosts[i];
    if (countNames(h.name) == 1) {
      array[filled++] = h;
    } else if (!expandEntry(h, array, &filled)) {
      vnSysLog(LOG_ERR, "%s: no memory", "expandHostStruct");
      break;
    }
  }
  for (; i < c->hosts_count; i++) array[filled++] = c->hosts[i];
  free(c->hosts);
  c->hosts = array;
  c->hosts_count = static_cast<int>(filled);
}
