// jidx.cpp: the index specification grammar. A shift-reduce parse whose stack depth is
// counted as the grammar's LALR(1) machine counts it: the list rule is right-recursive,
// so every range but the last keeps two states (its range and its comma) until "]", and
// a specification deeper than the stack fails as the stack overflows.
//
//   spec:     bracket | bracket "%" number
//   bracket:  "[" list "]"
//   list:     range | range "," list
//   range:    interval | interval ":" number
//   interval: number | "-" number | number "-" | number "-" number
#include "jidx.h"

#include "callex.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int idxerrno = 0;
char yyerr[4096];

namespace {

// Every range allocated during one parse, so that a failure frees them all.
struct mallocList {
  void *space;
  mallocList *next;
};
mallocList *idxAllocHead = nullptr;

void releaseTracking(bool freeSpaces) {
  while (idxAllocHead) {
    mallocList *m = idxAllocHead;
    idxAllocHead = m->next;
    if (freeSpaces) free(m->space);
    free(m);
  }
}

idxList *newRange() {
  auto *m = static_cast<mallocList *>(malloc(sizeof(mallocList)));
  auto *r = static_cast<idxList *>(calloc(1, sizeof(idxList)));
  if (!m || !r) {
    free(m);
    free(r);
    return nullptr;
  }
  m->space = r;
  m->next = idxAllocHead;
  idxAllocHead = m;
  return r;
}

// Where the parse stood, for the diagnostic.
void formatDiagnostic(const char *message) {
  char where[512] = "";
  const char *text = callexText();
  const int line = callexLine();
  if (line > 0) {
    const bool atNothing = text[0] == '\0' || text[0] == '\n';
    snprintf(where, sizeof where, "%s line %d", "", atNothing ? line - 1 : line);
  }
  if (text[0] != '\0') {
    int len = 0;
    while (len < 20 && text[len] != '\0' && text[len] != '\n') len++;
    size_t used = strlen(where);
    snprintf(where + used, sizeof where - used, " near \"%.*s%.8s\"", len, text, callexPeekText(8));
  }
  if (where[0] != '\0') strncat(where, ": ", sizeof where - strlen(where) - 1);
  snprintf(yyerr, sizeof yyerr, "[error %d] %s %s", 1, where, message);
}

class Parser {
public:
  // The result of one parse: 0, or 1 with the diagnostic written.
  int run(idxList **list, int *maxJLimit);

private:
  enum class Fail { none, syntax, boundary, overflow, memory };

  void next() {
    tok_ = callex();
    isChar_ = lastTokenIsChar_();
  }
  bool isChar(char c) const { return isChar_ && tok_ == static_cast<unsigned char>(c); }
  bool isNumber() const { return !isChar_ && tok_ == CT_INTEGER; }
  // One more state on the stack.
  bool push() {
    if (depth_ >= IDX_STACK_DEPTH) return fail(Fail::overflow);
    depth_++;
    return true;
  }
  bool fail(Fail why) {
    if (fail_ == Fail::none) fail_ = why;
    return false;
  }
  // Shifts the number token and takes its value.
  bool number(int *value);
  bool interval(int *start, int *end);
  bool range(idxList *r);

  int tok_ = 0;
  bool isChar_ = false;
  int depth_ = 1; // the initial state
  Fail fail_ = Fail::none;
};

bool Parser::number(int *value) {
  if (!isNumber()) return fail(Fail::syntax);
  if (!push()) return false;
  errno = 0;
  char *end;
  long v = strtol(callexText(), &end, 10);
  // A number no int holds cannot be an index or a limit.
  if (errno == ERANGE || v > INT_MAX) return fail(Fail::boundary);
  *value = int(v);
  next();
  return true;
}

bool Parser::interval(int *start, int *end) {
  const int base = depth_;
  if (isChar('-')) {
    if (!push()) return false;
    next();
    *start = 1;
    if (!number(end)) return false;
  } else {
    if (!number(start)) return false;
    *end = *start;
    if (isChar('-')) {
      if (!push()) return false;
      next();
      *end = IDX_OPEN_END;
      if (isNumber() && !number(end)) return false;
    }
  }
  depth_ = base + 1;
  return true;
}

bool Parser::range(idxList *r) {
  const int base = depth_;
  if (!interval(&r->start, &r->end)) return false;
  r->step = 1;
  if (isChar(':')) {
    if (!push()) return false;
    next();
    if (!number(&r->step)) return false;
  }
  depth_ = base + 1;
  if (r->start <= 0 || r->end < r->start || r->step <= 0) return fail(Fail::boundary);
  return true;
}

int Parser::run(idxList **list, int *maxJLimit) {
  idxList *head = nullptr, **tail = &head;
  next();
  bool ok = isChar('[') && push();
  if (!ok) fail(Fail::syntax);
  next();
  while (ok) {
    idxList r{};
    if (!(ok = range(&r))) break;
    idxList *kept = newRange();
    if (!kept) {
      ok = fail(Fail::memory);
      break;
    }
    *kept = r;
    *tail = kept;
    tail = &kept->next;
    if (isChar(']')) break;
    if (!isChar(',')) {
      ok = fail(Fail::syntax);
      break;
    }
    if (!(ok = push())) break;
    next();
  }
  int limit = 0;
  bool hasLimit = false;
  if (ok) {
    // The ranges reduce to the list, "]" closes the bracket.
    depth_ = 3;
    ok = push();
    depth_ = 2;
    next();
  }
  if (ok && isChar('%')) {
    ok = push();
    next();
    ok = ok && number(&limit);
    hasLimit = ok;
  }
  if (ok && tok_ != CT_END) ok = fail(Fail::syntax);
  if (!ok) {
    static constexpr const char *messages[] = {"", "syntax error", "boundary error",
                                               "yacc stack overflow", "No Memory"};
    idxerrno = fail_ == Fail::boundary ? 1 : fail_ == Fail::memory ? 2 : 0;
    formatDiagnostic(messages[int(fail_)]);
    callexReset();
    releaseTracking(true);
    return 1;
  }
  releaseTracking(false);
  *list = head;
  if (hasLimit) *maxJLimit = limit;
  return 0;
}

} // namespace

int idxparse(idxList **list, int *maxJLimit) {
  idxerrno = 0;
  releaseTracking(true);
  Parser p;
  return p.run(list, maxJLimit);
}

void freeIdxList(idxList *list) {
  while (list) {
    idxList *next = list->next;
    free(list);
    list = next;
  }
}

// ---- job id expansion ---------------------------------------------------------------------------

namespace {

constexpr VN_LONG_INT EMPTY = INT64_MIN; // no job id has it: numbers and indexes are positive

size_t slotOf(VN_LONG_INT id, size_t mask) {
  return size_t((uint64_t(id) * 0x9e3779b97f4a7c15ull) >> 32) & mask;
}

// True when no two ranges of the list share an index range, so that it names no id twice.
bool disjoint(const idxList *list) {
  for (const idxList *a = list; a; a = a->next)
    for (const idxList *b = a->next; b; b = b->next)
      if (a->start <= b->end && b->start <= a->end) return false;
  return true;
}

} // namespace

void JobIdExpansion::clear() {
  ids_.clear();
  slots_.clear();
  used_ = 0;
  filtering_ = false;
}

void JobIdExpansion::grow() {
  std::vector<VN_LONG_INT> old;
  old.swap(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, EMPTY);
  used_ = 0;
  for (VN_LONG_INT id : old)
    if (id != EMPTY) insert(id);
}

bool JobIdExpansion::insert(VN_LONG_INT id) {
  if ((used_ + 1) * 2 > slots_.size()) grow();
  const size_t mask = slots_.size() - 1;
  for (size_t i = slotOf(id, mask);; i = (i + 1) & mask) {
    if (slots_[i] == id) return false;
    if (slots_[i] == EMPTY) {
      slots_[i] = id;
      used_++;
      return true;
    }
  }
}

void JobIdExpansion::startFiltering() {
  if (filtering_) return;
  filtering_ = true;
  for (VN_LONG_INT id : ids_) insert(id);
}

void JobIdExpansion::add(VN_LONG_INT id) {
  if (!ids_.empty()) startFiltering();
  if (!filtering_ || insert(id)) ids_.push_back(id);
}

void JobIdExpansion::addList(const idxList *list, int jobNum) {
  if (!ids_.empty() || !disjoint(list)) startFiltering();
  size_t named = 0;
  for (const idxList *r = list; r; r = r->next)
    named += size_t((int64_t(r->end) - r->start) / r->step + 1);
  ids_.reserve(ids_.size() + named);
  for (const idxList *r = list; r; r = r->next) {
    for (int64_t i = r->start; i <= r->end; i += r->step) {
      const VN_LONG_INT id = (VN_LONG_INT(i) << 32) | uint32_t(jobNum);
      if (!filtering_ || insert(id)) ids_.push_back(id);
    }
  }
}
