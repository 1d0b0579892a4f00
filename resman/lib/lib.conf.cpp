// Section files: the parser of conditional directives into a tree of blocks and
// conditions, the walk that reads it back, and the section and keyword helpers.
#include "lib.conf.h"
#include "lib.words.bytes.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pwd.h>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

namespace {

constexpr int STACK_START = 5;
constexpr int MACRO_START = 5;

// ---- small text helpers ------------------------------------------------------------------

// The next white-space separated word at *p, empty at the end; *p moves past it.
std::string_view nextWord(const char **p) {
  const char *s = *p;
  while (vnIsWhite_(*s)) s++;
  const char *start = s;
  while (!vnEndsWord_(*s)) s++;
  *p = s;
  return {start, size_t(s - start)};
}

bool sameWord(std::string_view word, const char *name) {
  return word.size() == strlen(name) && strncasecmp(word.data(), name, word.size()) == 0;
}

// ---- the walk stack ------------------------------------------------------------------------

} // namespace

pStack *initStack() {
  auto *stack = static_cast<pStack *>(malloc(sizeof(pStack)));
  if (!stack) return nullptr;
  stack->nodes = static_cast<confNode **>(malloc(STACK_START * sizeof(confNode *)));
  if (!stack->nodes) {
    free(stack);
    return nullptr;
  }
  stack->top = -1;
  stack->size = STACK_START;
  return stack;
}

int pushStack(pStack *stack, confNode *node) {
  if (!stack || !node) return -1;
  if (stack->top + 1 >= stack->size) {
    auto *grown = static_cast<confNode **>(
        realloc(stack->nodes, size_t(stack->size) * 2 * sizeof(confNode *)));
    if (!grown) {
      vnSysLog(LOG_ERR, "%s: %s() failed.", "pushStack", "malloc");
      return -1;
    }
    stack->nodes = grown;
    stack->size *= 2;
  }
  stack->nodes[++stack->top] = node;
  return 0;
}

confNode *popStack(pStack *stack) {
  if (!stack || stack->top < 0) return nullptr;
  return stack->nodes[stack->top--];
}

void freeStack(pStack *stack) {
  if (!stack) return;
  free(stack->nodes);
  free(stack);
}

namespace {

confNode *topStack(const pStack *stack) {
  return stack && stack->top >= 0 ? stack->nodes[stack->top] : nullptr;
}

// ---- the tree ----------------------------------------------------------------------------

// A block's lines live in the one allocation of its line array (see BlockLines).
void freeNode(confNode *node) {
  free(node->cond);
  free(node->lines);
  free(node);
}

// Iterative, so that a long chain of conditions cannot exhaust the call stack.
void freeTree(confNode *root) {
  std::vector<confNode *> todo;
  try {
    if (root) todo.push_back(root);
    while (!todo.empty()) {
      confNode *node = todo.back();
      todo.pop_back();
      for (confNode *next : {node->leftPtr, node->rightPtr, node->fwPtr})
        if (next) todo.push_back(next);
      freeNode(node);
    }
  } catch (const std::bad_alloc &) {
    // What is left cannot be reached without memory: it stays allocated.
  }
}

// ---- parse state ---------------------------------------------------------------------------

// The open "#if" nodes and the nodes whose branch is being built.
pStack *ifStack = nullptr;
pStack *branchStack = nullptr;

struct MacroTable {
  char **names = nullptr;
  char **conds = nullptr;
  int num = 0;
  int size = 0;
};

struct Parse {
  const char *fname;
  lsConf *conf = nullptr;
  confNode *root = nullptr;
  confNode *prev = nullptr;
  MacroTable macros;
  int lineNum = 0;
};

void freeMacros(MacroTable &m) {
  for (int i = 0; i < m.num; i++) {
    free(m.names[i]);
    free(m.conds[i]);
  }
  free(m.names);
  free(m.conds);
  m = MacroTable{};
}

const char *macroCond(const MacroTable &m, const char *name) {
  for (int i = 0; i < m.num; i++)
    if (strcmp(m.names[i], name) == 0) return m.conds[i];
  return nullptr;
}

void noMemory(const char *call, size_t size) {
  vnSysLog(LOG_ERR, "%s: %s(%d) failed.", "vnGetConf", call, int(size));
  vnerrno = VNE_NO_MEM;
}

void noMemoryFirst(const char *call, size_t size) {
  vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", "vnGetConf", call, int(size));
  vnerrno = VNE_NO_MEM;
}

bool addMacro(Parse &p, const char *name, const char *cond) {
  MacroTable &m = p.macros;
  if (macroCond(m, name)) return true; // the first definition stays
  if (const char *resolved = macroCond(m, cond)) cond = resolved;
  if (m.num == m.size) {
    size_t want = size_t(m.size) * 2;
    auto *names = static_cast<char **>(realloc(m.names, want * sizeof(char *)));
    if (!names) return noMemory("realloc", want * sizeof(char *)), false;
    m.names = names;
    auto *conds = static_cast<char **>(realloc(m.conds, want * sizeof(char *)));
    if (!conds) return noMemory("realloc", want * sizeof(char *)), false;
    m.conds = conds;
    m.size = int(want);
  }
  char *n = strdup(name);
  char *c = strdup(cond);
  if (!n || !c) {
    free(n);
    free(c);
    noMemory("malloc", strlen(name) + strlen(cond) + 2);
    return false;
  }
  m.names[m.num] = n;
  m.conds[m.num] = c;
  m.num++;
  return true;
}

bool registerCond(lsConf *conf, const char *cond) {
  for (int i = 0; i < conf->numConds; i++)
    if (strcmp(conf->conds[i], cond) == 0) return true;
  size_t n = size_t(conf->numConds) + 1;
  auto *conds = static_cast<char **>(realloc(conf->conds, n * sizeof(char *)));
  if (conds) conf->conds = conds;
  auto *values = conds ? static_cast<int *>(realloc(conf->values, n * sizeof(int))) : nullptr;
  if (values) conf->values = values;
  char *copy = values ? strdup(cond) : nullptr;
  if (!copy) {
    vnSysLog(LOG_ERR, "%s: %s() failed.", "vnGetConf", "malloc");
    vnerrno = VNE_NO_MEM;
    return false;
  }
  conf->conds[conf->numConds] = copy;
  conf->values[conf->numConds] = 0;
  conf->numConds++;
  return true;
}

// Links a new node after the previous one; false when no place is free, which the
// directive checks below rule out.
bool link(Parse &p, confNode *node) {
  if (!p.root) {
    p.root = p.prev = node;
    return true;
  }
  confNode *prev = p.prev;
  bool placed = false;
  if (prev->cond && prev->tag != 2) {
    if (prev->tag == 0 && !prev->leftPtr) {
      prev->leftPtr = node;
      placed = true;
    } else if (!prev->rightPtr) {
      prev->rightPtr = node;
      placed = true;
    }
  }
  if (!placed && !prev->fwPtr) {
    prev->fwPtr = node;
    placed = true;
  }
  if (placed) p.prev = node;
  return placed;
}

confNode *newNode(Parse &p, const char *cond) {
  auto *node = static_cast<confNode *>(calloc(1, sizeof(confNode)));
  if (!node) return noMemory("malloc", sizeof(confNode)), nullptr;
  if (cond && !(node->cond = strdup(cond))) {
    free(node);
    return noMemory("malloc", strlen(cond) + 1), nullptr;
  }
  node->beginLineNum = p.lineNum;
  if (!link(p, node)) {
    freeNode(node);
    vnSysLog(LOG_ERR, "vnGetConf: %s(%d): Misplaced directive.", p.fname, p.lineNum);
    vnerrno = VNE_NONE;
    return nullptr;
  }
  return node;
}

// The lines of the block being read, end to end with their end bytes, until a directive
// or the end of the file closes the block: its node then gets its line array and the texts
// behind it in one allocation, so that a block of any length costs one malloc and one free.
class BlockLines {
public:
  // Starts collecting for node, closing the block before it.
  bool open(confNode *node) {
    if (!close()) return false;
    node_ = node;
    return true;
  }
  bool add(const char *line, size_t length) {
    try {
      starts_.push_back(text_.size());
      text_.insert(text_.end(), line, line + length + 1);
      return true;
    } catch (const std::bad_alloc &) {
      return noMemory("malloc", length + 1), false;
    }
  }
  bool close() {
    confNode *node = node_;
    node_ = nullptr;
    if (!node || starts_.empty()) return true;
    const size_t n = starts_.size();
    const size_t size = n * sizeof(char *) + text_.size();
    auto *lines = static_cast<char **>(malloc(size));
    if (!lines) return noMemory("malloc", size), starts_.clear(), text_.clear(), false;
    char *text = reinterpret_cast<char *>(lines + n);
    memcpy(text, text_.data(), text_.size());
    for (size_t i = 0; i < n; i++) lines[i] = text + starts_[i];
    node->lines = lines;
    node->numLines = int(n);
    starts_.clear();
    text_.clear();
    return true;
  }

private:
  confNode *node_ = nullptr;
  std::vector<char> text_;
  std::vector<size_t> starts_;
};

enum class Directive { NONE, DEFINE, IF, ELIF, ELSE, ENDIF };

// The kind of a raw line and, for a directive, its argument (cut in place).
Directive classify(char *line, char **arg) {
  const char *p = line;
  // Raw lines hold blanks as their only white space.
  while (*p == ' ') p++;
  if (*p != '#') return Directive::NONE;
  std::string_view word = nextWord(&p);
  if (word.size() < 2 || word[0] != '#') return Directive::NONE;
  static constexpr struct {
    const char *name;
    Directive kind;
  } names[] = {{"#define", Directive::DEFINE},
               {"#if", Directive::IF},
               {"#elif", Directive::ELIF},
               {"#else", Directive::ELSE},
               {"#endif", Directive::ENDIF}};
  for (const auto &n : names) {
    if (!sameWord(word, n.name)) continue;
    char *a = line + (p - line);
    while (*a == ' ') a++;
    if (char *hash = strchr(a, '#')) *hash = '\0';
    size_t len = strlen(a);
    while (len > 0 && a[len - 1] == ' ') a[--len] = '\0';
    *arg = a;
    return n.kind;
  }
  return Directive::NONE;
}

bool syntaxError(const char *fmt, const Parse &p) {
  vnSysLog(LOG_ERR, fmt, p.fname, p.lineNum);
  vnerrno = VNE_NONE;
  return false;
}

bool doDefine(Parse &p, char *arg) {
  const char *rest = arg;
  std::string_view name = nextWord(&rest);
  if (name.empty()) {
    vnSysLog(LOG_ERR, "%s: %s(%d): %s.", "vnGetConf", p.fname, p.lineNum,
             "Both macro and condition name expected after #define");
    vnerrno = VNE_NONE;
    return false;
  }
  while (*rest == ' ') rest++;
  if (!*rest) {
    vnSysLog(LOG_ERR, "vnGetConf: %s(%d): %s", p.fname, p.lineNum,
             "Both macro and condition name expected after #define.");
    vnerrno = VNE_NONE;
    return false;
  }
  arg[name.data() - arg + name.size()] = '\0';
  return addMacro(p, name.data(), rest);
}

bool doCondition(Parse &p, Directive kind, const char *arg) {
  if (!*arg) {
    vnSysLog(LOG_ERR, "vnGetConf: %s(%d): %s.", p.fname, p.lineNum,
             kind == Directive::IF ? "Condition name expected after #if."
                                   : "Condition name expected after #elif.");
    vnerrno = VNE_NONE;
    return false;
  }
  if (const char *resolved = macroCond(p.macros, arg)) arg = resolved;
  if (kind == Directive::ELIF) {
    if (!topStack(ifStack)) return syntaxError("vnGetConf: %s(%d): If-less elif.", p);
    // An "#elif" after the chain's "#else" would have no place to go.
    if (topStack(branchStack)->tag == 1)
      return syntaxError("vnGetConf: %s(%d): Elif after else.", p);
  }
  if (!registerCond(p.conf, arg)) return false;
  if (kind == Directive::ELIF) {
    confNode *top = popStack(branchStack);
    top->tag = 1;
    p.prev = top;
  }
  confNode *node = newNode(p, arg);
  if (!node) return false;
  if (kind == Directive::IF && pushStack(ifStack, node) < 0) return noMemory("malloc", 0), false;
  if (pushStack(branchStack, node) < 0) return noMemory("malloc", 0), false;
  return true;
}

bool doElse(Parse &p) {
  if (!topStack(ifStack)) return syntaxError("vnGetConf: %s(%d): If-less else.", p);
  confNode *top = topStack(branchStack);
  if (top->tag == 1) return syntaxError("vnGetConf: %s(%d): Else after else.", p);
  top->tag = 1;
  p.prev = top;
  return true;
}

bool doEndif(Parse &p) {
  confNode *open = popStack(ifStack);
  if (!open) return syntaxError("vnGetConf: %s(%d): If-less endif.", p);
  open->tag = 2;
  p.prev = open;
  popStack(branchStack);
  return true;
}

bool handleDirective(Parse &p, Directive kind, char *arg) {
  switch (kind) {
  case Directive::DEFINE:
    return doDefine(p, arg);
  case Directive::IF:
  case Directive::ELIF:
    return doCondition(p, kind, arg);
  case Directive::ELSE:
    return doElse(p);
  case Directive::ENDIF:
    return doEndif(p);
  case Directive::NONE:
    break;
  }
  return false;
}

// Reads the file into the tree; false on a syntax error or exhausted memory.
bool parseLines(Parse &p, FILE *fp) {
  confNode *block = nullptr;
  BlockLines lines;
  char *line;
  reset_mygetc();
  while ((line = getNextLineD_(fp, nullptr, 0))) {
    // A line cut short by exhausted memory is not taken for the file's text.
    if (vnerrno == VNE_NO_MEM) break;
    p.lineNum++;
    char *arg = nullptr;
    Directive kind = classify(line, &arg);
    if (kind == Directive::NONE) {
      if (!block && (!(block = newNode(p, nullptr)) || !lines.open(block))) return false;
      if (!lines.add(line, strlen(line))) return false;
      continue;
    }
    block = nullptr;
    if (!lines.close() || !handleDirective(p, kind, arg)) return false;
  }
  if (vnerrno == VNE_NO_MEM) return noMemory("malloc", 0), false;
  if (!lines.close()) return false;
  if (topStack(ifStack)) {
    vnSysLog(LOG_ERR, "vnGetConf: %s(%d): %s endif.", p.fname, p.lineNum, "Missing");
    vnerrno = VNE_NONE;
    return false;
  }
  return true;
}

void endParse(Parse &p) {
  freeMacros(p.macros);
  freeStack(ifStack);
  freeStack(branchStack);
  ifStack = branchStack = nullptr;
}

void freeConds(lsConf *conf) {
  for (int i = 0; i < conf->numConds; i++) free(conf->conds[i]);
  free(conf->conds);
  free(conf->values);
}

// ---- reading ---------------------------------------------------------------------------------

bool holds(const lsConf *conf, const char *cond) {
  for (int i = 0; i < conf->numConds; i++)
    if (strcmp(conf->conds[i], cond) == 0) return conf->values[i] != 0;
  return false;
}

// A walk left unfinished by a reader that rewound only curNode and lineCount would
// otherwise take its stale marks for the way back out of a branch.
void dropStaleWalk(confHandle *h) {
  while (confNode *node = popStack(h->ptrStack)) node->tag &= ~3;
}

char *nextRawLine(lsConf *conf, int *lineNum) {
  confHandle *h = conf->confhandle;
  if (h->curNode == h->rootNode && h->lineCount == 0) dropStaleWalk(h);
  for (;;) {
    confNode *node = h->curNode;
    if (!node) {
      node = topStack(h->ptrStack);
      if (!node) return nullptr;
      h->curNode = node;
    }
    if (node->cond) {
      if ((node->tag & 3) != 3) {
        if (pushStack(h->ptrStack, node) < 0) return nullptr;
        node->tag = 3;
        h->curNode = holds(conf, node->cond) ? node->leftPtr : node->rightPtr;
      } else {
        popStack(h->ptrStack);
        node->tag &= ~3;
        h->curNode = node->fwPtr;
      }
      h->lineCount = 0;
      continue;
    }
    if (h->lineCount < node->numLines) {
      int at = h->lineCount++;
      *lineNum = node->beginLineNum + at;
      if (node->lines[at][0] != '\0') return node->lines[at];
      continue;
    }
    h->curNode = node->fwPtr;
    h->lineCount = 0;
  }
}

char *logical = nullptr;
size_t logicalCap = 0;

bool reserveLogical(size_t need) {
  if (need <= logicalCap) return true;
  size_t want = logicalCap ? logicalCap : 256;
  while (want < need) want *= 2;
  auto *grown = static_cast<char *>(realloc(logical, want));
  if (!grown) {
    vnerrno = VNE_NO_MEM;
    return false;
  }
  logical = grown;
  logicalCap = want;
  return true;
}

// Appends the logical form of one raw line at len; true when the line is continued. Runs
// without a comment mark, a backslash or white space other than blanks are copied whole.
bool appendPiece(const char *raw, size_t &len) {
  bool continued = false;
  for (const char *p = raw;;) {
    const size_t run = strcspn(p, "#\\\t\n\v\f\r");
    memcpy(logical + len, p, run);
    len += run;
    p += run;
    const char c = *p;
    if (c == '\0' || c == '#') break;
    if (c == '\\') {
      if (p[1] == '\0') {
        continued = true;
        break;
      }
      if (p[1] == ' ') {
        p += 2;
        continue;
      }
    }
    logical[len++] = c == '\\' ? c : ' ';
    p++;
  }
  if (!continued)
    while (len > 0 && logical[len - 1] == ' ') len--;
  logical[len] = '\0';
  return continued;
}

char *nextLogicalLine(lsConf *conf, int *lineNum) {
  size_t len = 0;
  char *raw;
  while ((raw = nextRawLine(conf, lineNum))) {
    if (!reserveLogical(len + strlen(raw) + 1)) return nullptr;
    if (appendPiece(raw, len)) continue;
    if (len > 0) return logical;
  }
  return nullptr;
}

} // namespace

// ---- section-file interface ------------------------------------------------------------------

lsConf *vnGetConf(const char *fname) {
  vnerrno = VNE_NONE;
  if (!fname) {
    vnSysLog(LOG_ERR, "%s: %s.", "vnGetConf", "Null filename");
    vnerrno = VNE_OPEN;
    return nullptr;
  }
  Parse p{fname};
  p.conf = static_cast<lsConf *>(calloc(1, sizeof(lsConf)));
  if (!p.conf) return noMemoryFirst("malloc", sizeof(lsConf)), nullptr;
  ifStack = initStack();
  branchStack = initStack();
  p.macros.names = static_cast<char **>(malloc(MACRO_START * sizeof(char *)));
  p.macros.conds = static_cast<char **>(malloc(MACRO_START * sizeof(char *)));
  p.macros.size = MACRO_START;
  FILE *fp = nullptr;
  bool ok = false;
  if (!ifStack || !branchStack || !p.macros.names || !p.macros.conds) {
    noMemoryFirst("malloc", MACRO_START * sizeof(char *));
  } else if (!(fp = fopen(fname, "r"))) {
    vnSysLog(LOG_DEBUG, "%s: %s <%s>.", "vnGetConf", "Can't open configuration file", fname);
    vnerrno = VNE_OPEN;
  } else {
    ok = parseLines(p, fp);
  }
  endParse(p);
  // A parse stopped early leaves bytes of this descriptor in the raw reader's buffer.
  reset_mygetc();
  confHandle *h = nullptr;
  if (ok) {
    h = static_cast<confHandle *>(calloc(1, sizeof(confHandle)));
    if (h && (!(h->fname = strdup(fname)) || !(h->ptrStack = initStack()))) {
      free(h->fname);
      free(h);
      h = nullptr;
    }
    if (!h) noMemory("malloc", sizeof(confHandle));
  }
  if (fp) fclose(fp);
  if (!h) {
    freeTree(p.root);
    freeConds(p.conf);
    free(p.conf);
    return nullptr;
  }
  h->rootNode = h->curNode = p.root;
  h->lineCount = 0;
  p.conf->confhandle = h;
  return p.conf;
}

void vnFreeConf(lsConf *conf) {
  if (!conf) return;
  if (confHandle *h = conf->confhandle) {
    freeTree(h->rootNode);
    free(h->fname);
    freeStack(h->ptrStack);
    free(h);
  }
  freeConds(conf);
  free(conf);
}

char *getNextLineC_conf(lsConf *conf, int *LineCount, int confFormat) {
  if (!conf || !conf->confhandle) return nullptr;
  int lineNum = 0;
  char *line = confFormat == 0 ? nextRawLine(conf, &lineNum) : nextLogicalLine(conf, &lineNum);
  if (LineCount && lineNum > 0) *LineCount = lineNum;
  return line;
}

char *getNextLine_conf(lsConf *conf, int confFormat) {
  return getNextLineC_conf(conf, nullptr, confFormat);
}

// ---- sections ----------------------------------------------------------------------------------

namespace {

// The rest of the line after a first word "begin", or null.
char *afterBegin(char *line) {
  const char *p = line;
  if (!sameWord(nextWord(&p), "begin")) return nullptr;
  return line + (p - line);
}

} // namespace

char *getBeginLine(FILE *fp, int *LineNum) {
  char *line;
  while ((line = getNextLineC_(fp, LineNum, 1)))
    if (char *rest = afterBegin(line)) return rest;
  return nullptr;
}

char *getBeginLine_conf(lsConf *conf, int *LineNum) {
  if (!conf) return nullptr;
  char *line;
  while ((line = getNextLineC_conf(conf, LineNum, 1)))
    if (char *rest = afterBegin(line)) return rest;
  return nullptr;
}

namespace {

// The rest of isSectionEnd, for a line whose first word starts with an 'e': kept apart so
// that the test every other line takes keeps its registers.
[[gnu::noinline]] int endLine(const char *p, const char *vnFile, int *LineNum,
                              const char *sectionName) {
  if (!sameWord(nextWord(&p), "end")) return 0;
  std::string_view name = nextWord(&p);
  if (name.empty()) {
    vnSysLog(LOG_ERR, "%s(%d): section %s ended without section name, ignored", vnFile, *LineNum,
             sectionName);
  } else if (!sameWord(name, sectionName)) {
    vnSysLog(LOG_ERR, "%s(%d): section %s ended with wrong section name %.*s,ignored", vnFile,
             *LineNum, sectionName, int(name.size()), name.data());
  }
  return 1;
}

} // namespace

int isSectionEnd(char *linep, const char *vnFile, int *LineNum, const char *sectionName) {
  if (!linep) return 0;
  const char *p = linep;
  // Most lines are no End line, which their first letter tells (in the locale's case, as
  // the comparison of the word has it).
  while (vnIsWhite_(*p)) p++;
  if ((*__ctype_tolower_loc())[static_cast<unsigned char>(*p)] != 'e') return 0;
  return endLine(p, vnFile, LineNum, sectionName);
}

namespace {

template <class NextLine>
void skipSection(NextLine next, const char *fn, int *LineNum, const char *vnFile,
                 const char *sectionName) {
  char *line;
  while ((line = next())) {
    const char *p = line;
    if (!sameWord(nextWord(&p), "end")) continue;
    std::string_view name = nextWord(&p);
    if (name.empty()) {
      vnSysLog(LOG_ERR, "%s(%d): Section ended without section name, ignored", vnFile, *LineNum);
    } else if (!sameWord(name, sectionName)) {
      vnSysLog(LOG_ERR, "%s(%d): Section %s ended with wrong section name: %.*s, ignored", vnFile,
               *LineNum, sectionName, int(name.size()), name.data());
    }
    return;
  }
  vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", fn, vnFile, *LineNum, sectionName);
}

} // namespace

void doSkipSection(FILE *fp, int *LineNum, const char *vnFile, const char *sectionName) {
  skipSection([&] { return getNextLineC_(fp, LineNum, 1); }, "doSkipSection", LineNum, vnFile,
              sectionName);
}

void doSkipSection_conf(lsConf *conf, int *LineNum, const char *vnFile, const char *sectionName) {
  if (!conf) return;
  skipSection([&] { return getNextLineC_conf(conf, LineNum, 1); }, "doSkipSection_conf", LineNum,
              vnFile, sectionName);
}

char *sectionFirstLine_(FILE *fp, int *LineNum, const char *fname, const char *fn,
                        const char *section) {
  char *linep = getNextLineC_(fp, LineNum, 1);
  if (!linep) {
    vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", fn, fname, *LineNum, section);
    return nullptr;
  }
  if (isSectionEnd(linep, fname, LineNum, section)) return nullptr;
  return linep;
}

bool horizontalSection_(FILE *fp, const char *linep, int *LineNum, const char *fname,
                        const char *fn, const char *section) {
  if (!strchr(linep, '=')) return false;
  vnSysLog(LOG_ERR,
           "%s: File %s at line %d: Horizontal %s section not implemented yet; use vertical "
           "format; section ignored",
           fn, fname, *LineNum, section);
  doSkipSection(fp, LineNum, fname, section);
  return true;
}

// ---- keyword and value lines -------------------------------------------------------------------

int keyMatch(keymap *keyList, const char *line, int exact) {
  for (keymap *k = keyList; k->key; k++) k->position = -1;
  const char *p = line;
  int column = 0;
  for (std::string_view word; !(word = nextWord(&p)).empty(); column++) {
    keymap *k = keyList;
    while (k->key && !sameWord(word, k->key)) k++;
    if (!k->key || k->position != -1) return 0;
    k->position = column;
  }
  if (exact)
    for (keymap *k = keyList; k->key; k++)
      if (k->position == -1) return 0;
  return 1;
}

namespace {

// Bytes of a text to be cut that are readable past its end byte.
constexpr size_t CUT_PAD = 8;

// The values of a value line as getNextValue reads them, cut in a copy of the line: each
// value starts where its first word starts and is ended there, a group's words moved down
// over the bytes already read, so that no value needs a store of its own. Words are cut to
// the word reader's length; a "(...)" group runs to the first ')' of its first word or the
// last ')' of a later one (or a lone ")"), its words joined by single blanks; "-" is an
// empty value.
class ValueCutter {
public:
  explicit ValueCutter(char *text) : in_(text) {}

  // The next value, ended in the text; none (a null data()) at the end of the text or for
  // a group that is never closed (vnerrno VNE_CONF_SYNTAX; left alone otherwise).
  std::string_view next() {
    const std::string_view w = word();
    if (w.empty()) return {};
    char *value = const_cast<char *>(w.data());
    size_t n = w.size();
    if (w[0] == '(' && !group(w, value, n)) {
      vnerrno = VNE_CONF_SYNTAX;
      return {};
    }
    if (n == 1 && value[0] == '-') n = 0;
    value[n] = '\0';
    return {value, n};
  }

private:
  // The next word, cut to the word reader's length. The cursor moves past the whole word
  // and the white-space byte after it, so that a value ended on that byte cannot end the
  // text for the words still to come.
  std::string_view word() {
    while (vnIsWhite_(*in_)) in_++;
    char *start = in_;
    in_ = wordEnd(in_);
    const std::string_view w{start, std::min(size_t(in_ - start), VN_MAX_WORD)};
    if (*in_) in_++;
    return w;
  }
  // The end of the word at p: the first white-space byte or the end of the text. Eight
  // bytes are tested at a time for a byte no greater than a blank (the text is readable
  // CUT_PAD bytes past its end byte); the lowest one found is exact, and ends the word
  // unless it is another control byte.
  static char *wordEnd(char *p) {
    if constexpr (std::endian::native == std::endian::little) {
      constexpr uint64_t ones = ~uint64_t(0) / 255;
      for (;;) {
        uint64_t bytes;
        memcpy(&bytes, p, sizeof bytes);
        const uint64_t low = (bytes - ones * 0x21) & ~bytes & ones * 0x80;
        if (!low) {
          p += sizeof bytes;
          continue;
        }
        p += __builtin_ctzll(low) / 8;
        if (vnEndsWord_(*p)) return p;
        p++;
      }
    }
    while (!vnEndsWord_(*p)) p++;
    return p;
  }
  // Copies from to at, which is never above it: a group only drops bytes of its words. A
  // word after a single blank is in its place already.
  static size_t put(std::string_view from, char *at) {
    if (at != from.data()) memmove(at, from.data(), from.size());
    return from.size();
  }
  // A group's value starts at its first word, after the '(' (so that words one blank apart
  // need not move).
  bool group(std::string_view w, char *&value, size_t &n) {
    if (w.size() == 1) {
      if ((w = word()).empty()) return false;
    } else {
      w.remove_prefix(1);
    }
    value = const_cast<char *>(w.data());
    if (const size_t close = w.find(')'); close != std::string_view::npos) {
      n = close;
      return true;
    }
    n = w.size();
    for (;;) {
      if ((w = word()).empty()) return false;
      if (w == ")") return true;
      const size_t close = w.rfind(')');
      value[n++] = ' ';
      n += put(w.substr(0, close), value + n);
      if (close != std::string_view::npos) return true;
    }
  }

  char *in_;
};

char *copyValue(std::string_view value) {
  char *copy = static_cast<char *>(malloc(value.size() + 1));
  if (copy) memcpy(copy, value.data(), value.size() + 1);
  return copy;
}

// The key of each column of keyList (the first key placed there) into byColumn; the
// number of placed keys.
int placeColumns(keymap *keyList, std::vector<keymap *> &byColumn) {
  byColumn.clear();
  int columns = 0;
  for (keymap *k = keyList; k->key; k++) {
    columns += k->position != -1;
    if (k->position < 0) continue;
    if (size_t(k->position) >= byColumn.size()) byColumn.resize(size_t(k->position) + 1);
    if (!byColumn[size_t(k->position)]) byColumn[size_t(k->position)] = k;
  }
  return columns;
}

// The values of text (a copy of a line, cut in place) given to their columns' keys, each
// made by store(value); 0, or -1 with every value dropped by drop(). vnerrno is
// VNE_CONF_SYNTAX after a group that is never closed, else VNE_NONE. The first found
// values may have been given already, text then starting at the next one's word (or at
// white space before it).
template <class Store, class Drop>
int mapLine(const std::vector<keymap *> &byColumn, int columns, char *text, Store store, Drop drop,
            int found = 0) {
  ValueCutter cut(text);
  // Read once: the values written through the keys could otherwise be the vector's own.
  keymap *const *const keys = byColumn.data();
  const size_t placed = byColumn.size();
  vnerrno = VNE_NONE;
  for (std::string_view value; (value = cut.next()).data(); found++) {
    keymap *k = size_t(found) < placed ? keys[found] : nullptr;
    if (!k || !(k->val = store(value))) {
      drop();
      return -1;
    }
  }
  if (found == columns) return 0;
  drop();
  return -1;
}

// Where cutPlain stopped: at the end of the line (every value given), at a value with no
// key to take it, or at the word of the first value that needs the general cutter.
struct PlainCut {
  enum Outcome { DONE, NO_KEY, GENERAL } outcome;
  int found; // the values given
  char *at;  // GENERAL: the word to go on from
};

// Marks, in the high bit of each byte, the bytes of x no greater than a blank. Exact for
// every byte (no carry runs from one byte into the next), so each mark is such a byte.
inline uint64_t lowBytes(uint64_t x) {
  constexpr uint64_t ones = ~uint64_t(0) / 255;
  return ~(((x & ones * 0x7f) + ones * 0x5f) | x) & ones * 0x80;
}

// The common value line, cut as ValueCutter cuts it but with less work a value: words one
// blank apart, each a plain word or a group closed within its own word, given to the keys
// of their columns as they come. The first word of any other form (white space before it
// other than one blank, a control byte in it, a group running past it) is left to the
// general cutter, with the values before it given. The line, from, is shorter than the
// word reader's length and readable in eights through the eight holding its end byte; it is
// copied to text, which has as much room, eight bytes at a time up to where the cut stops
// (the whole line when it is done; from its stopping word on the rest is not copied yet
// when text is not from itself).
PlainCut cutPlain(char *text, const char *from, keymap *const *keys, size_t placed) {
  int found = 0;
  // The marks are taken lowest first, which is the text's order on a little-endian host.
  if constexpr (std::endian::native != std::endian::little) return {PlainCut::GENERAL, 0, text};
  char *w = text; // the word under way
  if (static_cast<unsigned char>(*from) <= ' ')
    return {*from == '\0' ? PlainCut::DONE : PlainCut::GENERAL, found, w};
  // Eight bytes at a time: every word that ends in them is cut before the next eight are
  // read, so a line of short words costs a load per eight bytes and a few steps a value.
  for (char *at = text;; at += sizeof(uint64_t), from += sizeof(uint64_t)) {
    uint64_t bytes;
    memcpy(&bytes, from, sizeof bytes);
    memcpy(at, &bytes, sizeof bytes);
    for (uint64_t low = lowBytes(bytes); low; low &= low - 1) {
      char *const e = at + __builtin_ctzll(low) / 8;
      const char end = *e;
      if (end != ' ' && end != '\0') return {PlainCut::GENERAL, found, w};
      char *value = w;
      size_t n = size_t(e - w);
      if (*w == '(') {
        char *close = w + 1;
        while (close < e && *close != ')') close++;
        if (close == e) return {PlainCut::GENERAL, found, w};
        value = w + 1;
        n = size_t(close - value);
      }
      if (n == 1 && value[0] == '-') n = 0;
      keymap *const k = size_t(found) < placed ? keys[found] : nullptr;
      if (!k) return {PlainCut::NO_KEY, found, w};
      value[n] = '\0';
      k->val = value;
      found++;
      if (end == '\0') return {PlainCut::DONE, found, e};
      w = e + 1;
      // A second blank, or a blank at the end, is the general cutter's (its bit is the next
      // one taken, so it never ends a word here). The byte may be in the next eight, not
      // copied yet.
      const char next = from[w - at];
      if (static_cast<unsigned char>(next) <= ' ')
        return {next == '\0' ? PlainCut::DONE : PlainCut::GENERAL, found, w};
    }
  }
}

} // namespace

void freekeyval(keymap *keyList) {
  for (keymap *k = keyList; k->key; k++) {
    if (!k->val) continue;
    free(k->val);
    k->val = nullptr;
  }
}

char *getNextValue(char **line) {
  return getNextValueQ_(line, '(', ')');
}

int mapValues(keymap *keyList, char *line) {
  static std::vector<keymap *> byColumn;
  static std::vector<char> text;
  freekeyval(keyList);
  int columns;
  try {
    columns = placeColumns(keyList, byColumn);
    text.assign(line, line + strlen(line) + 1);
    text.resize(text.size() + CUT_PAD);
  } catch (const std::bad_alloc &) {
    return -1;
  }
  return mapLine(byColumn, columns, text.data(), copyValue, [&] { freekeyval(keyList); });
}

LineValues_::~LineValues_() {
  clear();
}

void LineValues_::clear() {
  if (placed_ && !holding_) return;
  if (placed_ && dense_) {
    for (keymap *k : byColumn_) k->val = nullptr;
  } else if (placed_) {
    for (keymap *k : byColumn_)
      if (k) k->val = nullptr;
  } else {
    for (keymap *k = keys_; k->key; k++) k->val = nullptr;
  }
  holding_ = false;
}

int LineValues_::map(char *line) {
  if (holding_) clear();
  // The logical line reader's buffer is readable to its capacity: a line in it is copied
  // eight bytes at a time as it is cut, without being measured first.
  const bool inReader =
      line == logical && logicalCap <= VN_MAX_WORD && logicalCap % sizeof(uint64_t) == 0;
  const size_t size = inReader ? 0 : strlen(line) + 1;
  const size_t room = (inReader ? logicalCap : size) + CUT_PAD;
  try {
    if (!placed_) {
      columns_ = placeColumns(keys_, byColumn_);
      dense_ = std::find(byColumn_.begin(), byColumn_.end(), nullptr) == byColumn_.end();
      placed_ = true;
    }
    // The values are cut in a copy of the line, which they never outgrow.
    if (store_.size() < room) store_.resize(room);
  } catch (const std::bad_alloc &) {
    return -1;
  }
  // Keys moved since the first map() would be given the values of other columns.
  assert([&] {
    for (size_t c = 0; c < byColumn_.size(); c++)
      if (byColumn_[c] && byColumn_[c]->position != int(c)) return false;
    return true;
  }());
  char *text = store_.data();
  if (!inReader) memcpy(text, line, size);
  holding_ = true;
  int found = 0;
  vnerrno = VNE_NONE;
  // A line that no word of could be cut to the word reader's length.
  if (inReader || size <= VN_MAX_WORD) {
    const PlainCut cut = cutPlain(text, inReader ? line : text, byColumn_.data(), byColumn_.size());
    if (cut.outcome == PlainCut::DONE) {
      if (cut.found == columns_) return 0;
      clear();
      return -1;
    }
    if (cut.outcome == PlainCut::NO_KEY) {
      clear();
      return -1;
    }
    text = cut.at;
    found = cut.found;
    // The rest of the line, not copied yet or copied in part.
    if (inReader) {
      const size_t at = size_t(text - store_.data());
      memcpy(text, line + at, strlen(line + at) + 1);
    }
  }
  return mapLine(
      byColumn_, columns_, text,
      [](std::string_view value) { return const_cast<char *>(value.data()); }, [&] { clear(); },
      found);
}

namespace {

keymap *findKey(keymap *keyList, std::string_view key) {
  if (key.empty()) return nullptr;
  // Keys of another first letter are passed over without a call.
  const int32_t *lower = *__ctype_tolower_loc();
  const int first = lower[static_cast<unsigned char>(key[0])];
  for (keymap *k = keyList; k->key; k++)
    if (lower[static_cast<unsigned char>(k->key[0])] == first &&
        strncasecmp(k->key, key.data(), key.size()) == 0 && k->key[key.size()] == '\0')
      return k;
  return nullptr;
}

// The keys of a table by the first letter of their names (in the locale's case), each
// letter's keys in table order, so that a name is compared only with keys that may match:
// those whose second letter (or end) is the name's too. Made for every section read, so it
// needs no heap and measures no key: a table of more keys than it has room for is searched
// plainly.
class KeyIndex {
public:
  explicit KeyIndex(keymap *keyList) : keys_(keyList), lower_(*__ctype_tolower_loc()) {
    size_t n = 0;
    while (keyList[n].key) n++;
    if (n > MAX_KEYS) return; // found by the plain search instead
    memset(head_, 0xff, sizeof head_);
    // Each key goes in front of its letter's chain, last key first: table order.
    for (size_t i = n; i-- > 0;) {
      const char *name = keyList[i].key;
      const unsigned char l = letter(name[0]);
      second_[i] = name[0] ? letter(name[1]) : 0;
      next_[i] = head_[l];
      head_[l] = static_cast<int16_t>(i);
    }
    indexed_ = true;
  }
  // As findKey.
  keymap *find(std::string_view key) const {
    if (!indexed_) return findKey(keys_, key);
    if (key.empty()) return nullptr;
    const unsigned char second = key.size() > 1 ? letter(key[1]) : 0;
    for (int i = head_[letter(key[0])]; i >= 0; i = next_[i])
      if (second_[i] == second && strncasecmp(keys_[i].key, key.data(), key.size()) == 0 &&
          keys_[i].key[key.size()] == '\0')
        return &keys_[i];
    return nullptr;
  }

private:
  static constexpr size_t MAX_KEYS = 256;
  unsigned char letter(char c) const {
    return static_cast<unsigned char>(lower_[static_cast<unsigned char>(c)]);
  }

  keymap *keys_;
  const int32_t *lower_;
  bool indexed_ = false;
  int16_t head_[256];
  int16_t next_[MAX_KEYS];
  unsigned char second_[MAX_KEYS];
};

// Stores a copy of value in k, as putValue does.
int storeValue(keymap *k, const char *value) {
  free(k->val);
  if (!(k->val = strdup(strcmp(value, "-") == 0 ? "" : value))) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  return 0;
}

// Where readHorizontal puts the values: a heap copy in each key.
struct HeapValues {
  keymap *keys;
  bool put(keymap *k, const char *value) { return storeValue(k, value) == 0; }
  bool has(const keymap *k) const { return k->val != nullptr; }
  void drop() { freekeyval(keys); }
  void done() {}
};

// Reads a horizontal section into store; fn names the routine in the messages, and warn
// tells whether a bad line sets vnserrno.
template <class NextLine, class Store>
int readHorizontal(const char *fn, bool warn, keymap *keyList, char *linep, NextLine next,
                   const char *file, int *LineNum, int exact, const char *section, Store &store) {
  struct Done {
    Store &store;
    ~Done() { store.done(); }
  } done{store};
  auto warning = [warn] {
    if (warn) vnserrno = VNSE_CONF_WARNING;
  };
  const KeyIndex keys(keyList);
  for (char *line = linep;;) {
    const char *p = line;
    std::string_view word = nextWord(&p);
    const std::string_view key = word.substr(0, word.find('='));
    const int keyLength = int(key.size());
    char *eq = strchr(line, '=');
    if (!eq) {
      vnSysLog(LOG_ERR, "%s: %s(%d): missing '=' after keyword %.*s, section %s ignoring the line",
               fn, file, *LineNum, keyLength, key.data(), section);
      warning();
    } else {
      char *value = eq + 1;
      while (*value == ' ') value++;
      if (!*value) {
        vnSysLog(LOG_ERR, "%s: %s(%d): null value after keyword %.*s, section %s ignoring the line",
                 fn, file, *LineNum, keyLength, key.data(), section);
        warning();
      } else {
        if (*value == '(') {
          value++;
          if (char *close = strrchr(value, ')')) *close = '\0';
        }
        keymap *k = keys.find(key);
        if (!k) {
          vnSysLog(LOG_ERR, "%s: %s(%d): invalid keyword %.*s in section %s, ignoring the line", fn,
                   file, *LineNum, keyLength, key.data(), section);
          warning();
        } else if (!store.put(k, value)) {
          vnSysLog(LOG_ERR, "%s: %s(%d) failed, %m.", fn, "malloc", int(strlen(value) + 1));
          if (warn) vnserrno = VNSE_NO_MEM;
          return -1;
        }
      }
    }
    if (!(line = next())) {
      vnSysLog(LOG_ERR, "%s: %s(%d): Premature EOF in section %s", fn, file, *LineNum, section);
      return -1;
    }
    if (isSectionEnd(line, file, LineNum, section)) break;
  }
  if (!exact) return 0;
  bool missing = false;
  for (keymap *k = keyList; k->key; k++) {
    if (store.has(k)) continue;
    vnSysLog(LOG_ERR,
             "%s: %s(%d): required keyword %s is missing in section %s, ignoring the section", fn,
             file, *LineNum, k->key, section);
    missing = true;
  }
  if (!missing) return 0;
  store.drop();
  return -1;
}

} // namespace

int putValue(keymap *keyList, const char *key, const char *value) {
  keymap *k = findKey(keyList, key);
  return k ? storeValue(k, value) : -1;
}

int readHvalues(keymap *keyList, char *linep, FILE *fp, const char *vnFile, int *LineNum, int exact,
                const char *section) {
  if (!linep || !fp) return -1;
  HeapValues store{keyList};
  return readHorizontal(
      "readHvalues", false, keyList, linep, [&] { return getNextLineC_(fp, LineNum, 1); }, vnFile,
      LineNum, exact, section, store);
}

int readHvalues_conf(keymap *keyList, char *linep, lsConf *conf, const char *cbFile, int *LineNum,
                     int exact, const char *section) {
  if (!linep || !conf) return -1;
  HeapValues store{keyList};
  return readHorizontal(
      "readHvalues_conf", true, keyList, linep, [&] { return getNextLineC_conf(conf, LineNum, 1); },
      cbFile, LineNum, exact, section, store);
}

SectionValues_::SectionValues_(keymap *keys) : keys_(keys) {
  size_t n = 0;
  while (keys[n].key) n++;
  at_.assign(n, -1);
}

SectionValues_::~SectionValues_() {
  clear();
}

void SectionValues_::clear() {
  text_.clear();
  std::fill(at_.begin(), at_.end(), -1);
  show();
}

void SectionValues_::show() {
  for (size_t i = 0; i < at_.size(); i++)
    keys_[i].val = at_[i] >= 0 ? text_.data() + at_[i] : nullptr;
}

struct SectionValues_::Store {
  SectionValues_ &values;

  bool put(keymap *k, const char *value) {
    ptrdiff_t &at = values.at_[size_t(k - values.keys_)];
    try {
      at = ptrdiff_t(values.text_.size());
      values.text_.append(strcmp(value, "-") == 0 ? "" : value);
      values.text_.push_back('\0');
      return true;
    } catch (const std::bad_alloc &) {
      at = -1;
      vnerrno = VNE_NO_MEM;
      return false;
    }
  }
  bool has(const keymap *k) const { return values.at_[size_t(k - values.keys_)] >= 0; }
  void drop() { values.clear(); }
  void done() { values.show(); }
};

int SectionValues_::read(char *linep, lsConf *conf, const char *file, int *LineNum, int exact,
                         const char *section) {
  clear();
  if (!linep || !conf) return -1;
  Store store{*this};
  return readHorizontal(
      "readHvalues_conf", true, keys_, linep, [&] { return getNextLineC_conf(conf, LineNum, 1); },
      file, LineNum, exact, section, store);
}

// ---- administrator lists
// -------------------------------------------------------------------------

int isInlist(char **adminNames, const char *userName, int actAds) {
  for (int i = 0; i < actAds; i++)
    if (adminNames[i] && strcmp(adminNames[i], userName) == 0) return 1;
  return 0;
}

namespace {

void releaseAdmins(admins *a) {
  for (int i = 0; i < a->nAdmins; i++) free(a->adminNames[i]);
  free(a->adminIds);
  free(a->adminGIds);
  free(a->adminNames);
  a->adminIds = nullptr;
  a->adminGIds = nullptr;
  a->adminNames = nullptr;
  a->nAdmins = 0;
}

bool growAdmins(admins *a, int *numAds) {
  size_t n = size_t(*numAds) * 2;
  if (auto *ids = static_cast<uid_t *>(realloc(a->adminIds, n * sizeof(uid_t))))
    a->adminIds = ids;
  else
    return false;
  if (auto *gids = static_cast<gid_t *>(realloc(a->adminGIds, n * sizeof(gid_t))))
    a->adminGIds = gids;
  else
    return false;
  if (auto *names = static_cast<char **>(realloc(a->adminNames, n * sizeof(char *))))
    a->adminNames = names;
  else
    return false;
  *numAds = int(n);
  return true;
}

} // namespace

int putInLists(const char *word, admins *admins, int *numAds, const char *forWhat) {
  struct passwd *pw = getpwnam(word);
  if (!pw && (logclass & LC_TRACE))
    vnSysLog(LOG_DEBUG, "%s: <%s> is not a valid user on this host", "putInLists", word);
  if (isInlist(admins->adminNames, word, admins->nAdmins)) {
    vnSysLog(LOG_WARNING, "%s: Duplicate user name <%s> %s; ignored", "putInLists", word, forWhat);
    return 0;
  }
  char *copy = strdup(word);
  if (!copy) {
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  int at = admins->nAdmins;
  admins->adminIds[at] = pw ? pw->pw_uid : uid_t(-1);
  admins->adminGIds[at] = pw ? pw->pw_gid : gid_t(-1);
  admins->adminNames[at] = copy;
  admins->nAdmins++;
  if (admins->nAdmins >= *numAds && !growAdmins(admins, numAds)) {
    vnSysLog(LOG_ERR, "%s: %s() failed, %m.", "putInLists", "realloc");
    releaseAdmins(admins);
    vnerrno = VNE_NO_MEM;
    return -1;
  }
  return 0;
}
