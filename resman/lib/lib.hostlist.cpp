// Compact host lists: expansion of bracketed number ranges (node[01-10]) into host
// names and condensing of host name lists back into ranges. Pure text, nothing resolved.
#include "lib.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t HOSTLIST_TEXT_BUF = 262144;
// One text expands to at most this many names; a range beyond stands for itself.
constexpr unsigned long long MAX_EXPANDED_NAMES = 1u << 20;
// ... and at most this many bytes of names, so that long names cannot multiply a short
// text into gigabytes.
constexpr unsigned long long MAX_EXPANDED_BYTES = 64ull << 20;
// Condensed runs keep their numbers in an int; longer heads or digit runs stand for
// themselves.
constexpr size_t MAX_RUN_HEAD = 59;
constexpr size_t MAX_RUN_DIGITS = 9;
constexpr size_t MAX_RANGE_DIGITS = 18;

std::vector<std::string> expandedNames;
std::vector<char *> expandedArray;
char expandedText[HOSTLIST_TEXT_BUF];
char condensedText[HOSTLIST_TEXT_BUF];
std::string condenseCopy;

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

unsigned long long decimal(std::string_view s) {
  unsigned long long v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

std::vector<std::string_view> splitAtSpaces(std::string_view text) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') at++;
    size_t end = text.find(' ', at);
    if (end == text.npos) end = text.size();
    if (end > at) words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// Receives expanded names; returning false stops the expansion.
using NameSink = bool (*)(void *ctx, std::string_view name);

// The prefix, number and suffix are joined as text: a '%' in a host name is an ordinary
// character, never a conversion. *budget counts the names still allowed: a range that
// would exceed it stands for itself, so no text can make the expansion exhaust memory.
bool expandWord(std::string_view word, unsigned long long &budget, unsigned long long &bytes,
                NameSink sink, void *ctx) {
  const size_t open = word.find('[');
  const size_t dash = open == word.npos ? word.npos : word.find('-', open + 1);
  const size_t close = dash == word.npos ? word.npos : word.find(']', dash + 1);
  if (close == word.npos) return sink(ctx, word);
  const std::string_view firstText = word.substr(open + 1, dash - open - 1);
  const std::string_view lastText = word.substr(dash + 1, close - dash - 1);
  if (!allDigits(firstText) || !allDigits(lastText) || lastText.size() != firstText.size() ||
      firstText.size() > MAX_RANGE_DIGITS)
    return sink(ctx, word);
  const unsigned long long first = decimal(firstText), last = decimal(lastText);
  if (last < first || last - first >= budget) return sink(ctx, word);
  const std::string_view prefix = word.substr(0, open), suffix = word.substr(close + 1);
  const int width = (int)firstText.size();
  const unsigned long long nameLen = prefix.size() + width + suffix.size();
  if (last - first >= bytes / nameLen) return sink(ctx, word);
  budget -= last - first + 1;
  bytes -= (last - first + 1) * nameLen;
  char number[32];
  std::string name;
  for (unsigned long long n = first; n <= last; n++) {
    snprintf(number, sizeof number, "%0*llu", width, n);
    name.assign(prefix).append(number).append(suffix);
    if (!sink(ctx, name)) return false;
  }
  return true;
}

void expandText(std::string_view text, NameSink sink, void *ctx) {
  unsigned long long budget = MAX_EXPANDED_NAMES, bytes = MAX_EXPANDED_BYTES;
  for (std::string_view word : splitAtSpaces(text))
    if (!expandWord(word, budget, bytes, sink, ctx)) return;
}

// Copies whole items into a fixed result buffer; an item that would not fit ends the
// text, so a result never holds a cut host name.
class TextBuffer {
public:
  explicit TextBuffer(char *buf) : buf_(buf) { buf_[0] = '\0'; }
  bool add(std::string_view item) {
    const size_t need = item.size() + (len_ ? 1 : 0);
    if (len_ + need >= HOSTLIST_TEXT_BUF) return false;
    if (len_) buf_[len_++] = ' ';
    memcpy(buf_ + len_, item.data(), item.size());
    len_ += item.size();
    buf_[len_] = '\0';
    return true;
  }

private:
  char *buf_;
  size_t len_ = 0;
};

bool isHeadEnd(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '~' || c == '_' || c == '-';
}

// A name that can join a run: a head of two or more characters ending in a letter, '~',
// '_' or '-', then the trailing digits.
struct RunName {
  std::string_view head;
  int digits = 0;
  int number = 0;
};

bool splitRunName(std::string_view name, RunName &out) {
  size_t digits = 0;
  while (digits < name.size() && name[name.size() - 1 - digits] >= '0' &&
         name[name.size() - 1 - digits] <= '9')
    digits++;
  const size_t headLen = name.size() - digits;
  if (digits == 0 || digits > MAX_RUN_DIGITS || headLen < 2 || headLen > MAX_RUN_HEAD ||
      !isHeadEnd(name[headLen - 1]))
    return false;
  out.head = name.substr(0, headLen);
  out.digits = (int)digits;
  out.number = (int)decimal(name.substr(headLen));
  return true;
}

std::string condItem(std::string_view head, int first, int last, int width) {
  char numbers[64];
  if (first < last)
    snprintf(numbers, sizeof numbers, "[%0*d-%0*d]", width, first, width, last);
  else
    snprintf(numbers, sizeof numbers, "%0*d", width, first);
  std::string item(head);
  item += numbers;
  return item;
}

char *condenseSorted(char **names, int count) {
  TextBuffer out(condensedText);
  bool open = false, full = false;
  RunName run;
  int first = 0;
  auto flush = [&] {
    if (open && !full) full = !out.add(condItem(run.head, first, run.number, run.digits));
    open = false;
  };
  for (int i = 0; i < count && !full; i++) {
    const std::string_view name = names[i] ? names[i] : "";
    RunName cur;
    if (!splitRunName(name, cur)) {
      flush();
      if (!full) full = !out.add(name);
      continue;
    }
    if (open && cur.head == run.head && cur.digits == run.digits && cur.number == run.number + 1) {
      run.number = cur.number;
      continue;
    }
    flush();
    run = cur;
    first = cur.number;
    open = true;
  }
  flush();
  return condensedText;
}

} // namespace

char **expandCompactHost(const char *text, int *count) {
  *count = 0;
  expandedNames.clear();
  expandedArray.clear();
  if (!text) return nullptr;
  try {
    expandText(
        text,
        [](void *, std::string_view name) {
          expandedNames.emplace_back(name);
          return true;
        },
        nullptr);
    expandedArray.reserve(expandedNames.size() + 1);
    for (std::string &name : expandedNames) expandedArray.push_back(name.data());
  } catch (const std::bad_alloc &) {
    expandedNames.clear();
    expandedArray.clear();
    vnerrno = VNE_NO_MEM;
    return nullptr;
  }
  *count = (int)expandedArray.size();
  return expandedArray.data();
}

char *expandCompactHostStr(char *text) {
  TextBuffer out(expandedText);
  if (!text) return expandedText;
  try {
    expandText(
        text,
        [](void *ctx, std::string_view name) { return static_cast<TextBuffer *>(ctx)->add(name); },
        &out);
  } catch (const std::bad_alloc &) {
    vnerrno = VNE_NO_MEM;
  }
  free(text);
  return expandedText;
}

int hcomp(const void *a, const void *b) {
  const char *x = *static_cast<char *const *>(a);
  const char *y = *static_cast<char *const *>(b);
  return strcmp(x ? x : "", y ? y : "");
}

char *condenseHostList(char **names, int count) {
  if (!names || count <= 0) {
    condensedText[0] = '\0';
    return condensedText;
  }
  qsort(names, count, sizeof(char *), hcomp);
  try {
    return condenseSorted(names, count);
  } catch (const std::bad_alloc &) {
    vnerrno = VNE_NO_MEM;
    condensedText[0] = '\0';
    return condensedText;
  }
}

char *condenseHostListStr(const char *text) {
  condensedText[0] = '\0';
  if (!text || !*text) return condensedText;
  try {
    condenseCopy.assign(text);
    std::vector<char *> words;
    char *p = condenseCopy.data();
    while (*p) {
      while (*p == ' ') *p++ = '\0';
      if (!*p) break;
      words.push_back(p);
      while (*p && *p != ' ') p++;
    }
    if (words.empty()) return condensedText;
    return condenseHostList(words.data(), (int)words.size());
  } catch (const std::bad_alloc &) {
    vnerrno = VNE_NO_MEM;
    condensedText[0] = '\0';
    return condensedText;
  }
}

int sprintCond(char *buffer, const char *head, int first, int last, int width, int blank) {
  std::string item = blank ? " " : "";
  item += condItem(head ? head : "", first, last, width);
  memcpy(buffer, item.c_str(), item.size() + 1);
  return (int)item.size();
}
