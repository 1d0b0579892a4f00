// Resource requirement parsing: the name tables, section splitting, the value readers, and
// the translation of each section into a resVal (the select text for the evaluator).
#include "lib.h"
#include "lib.resreq.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

// Turns a resource requirement string into a resVal, including the expression text that selects
// hosts. parseResReq makes sure the name tables match the given vnInfo, cuts the string into
// sections, fills in defaults and then runs a parser for each section requested in the options,
// stopping at the first error. Resource names are resolved to indices through hash tables kept
// between calls and rebuilt when the resource table changes. The tables, the section buffer and
// the text returned by vnResReqSelect_ are static, so a later call may replace what an earlier one
// produced.
const char *const keywords[NUM_SECTIONS] = {"select|pick", "order|sort",    "rusage|need", "filter",
                                            "span|map",    "affinity|numa", "same"};

namespace {

// Marks an unset value or decay; it is 2 to the power 31, exact in a float, and also the largest
// amount parseGroup accepts.
constexpr float NO_VALUE = 2147483648.0f;
constexpr int MIN_SELECT_BUF = 5120;
constexpr size_t GUARD = 1024;
constexpr size_t MAX_PIECE = 8191;
constexpr size_t MAX_NAME = 4095;
constexpr int MAX_PHASES = 11;
// Must agree with the "idle" alias in initParseBody, which maps to the same index.
constexpr int IDLE_INDEX = 7;
constexpr int FIRST_NON_INDEX = 12;
constexpr int FLAG_INTERVAL = 0x2;
constexpr int FLAG_LOCATION = 0x8;

// ---- name tables ----------------------------------------------------------------------

hTab resNameTbl;
hTab keyNameTbl;
hashtable *varTbl = nullptr;
bool resTblMade = false;
bool keyTblMade = false;
int *resIndices = nullptr; // the data of resNameTbl and varTbl
// Compared by address and not dereferenced, so it may outlive the vnInfo it came from.
const vnInfo *builtFrom = nullptr;
int builtNRes = -1;

// "ptile" and "perhost" share number 3, which makes them synonyms in the span section. The table
// entries point at these ints, so they need static storage.
int keyNumbers[] = {1, 2, 3, 3, 4};
const char *const keyNames[] = {"duration", "hosts", "ptile", "perhost", "decay"};

// Returns the resource tables to the unbuilt state and can be called repeatedly. The index block
// goes last because entries in both tables point into it.
void dropResTables() {
  if (resTblMade) h_freeRefTab_(&resNameTbl);
  resTblMade = false;
  if (varTbl) ht_free(varTbl);
  varTbl = nullptr;
  free(resIndices);
  resIndices = nullptr;
  builtFrom = nullptr;
  builtNRes = -1;
}

// Frees the tables at program exit. builtNames is declared later and so is destroyed earlier,
// which means dropResTables must not touch it.
struct ReleaseAtExit {
  ~ReleaseAtExit() {
    dropResTables();
    if (keyTblMade) h_freeRefTab_(&keyNameTbl);
  }
} releaseAtExit;

bool addName(const char *name, int *index) {
  int isNew = 0;
  hEnt *e = h_addEnt_(&resNameTbl, name, &isNew);
  if (!e) return false;
  // The first entry for a name wins, so an alias such as "swap" does not displace a real resource
  // of that name.
  if (isNew) e->hData = index;
  return true;
}

// The index of a name for the select translation.
int selectEntry(const vnInfo *info, const char *name) {
  // With no load indices the lookup uses varTbl, which holds the table's own names but none of the
  // aliases.
  if (info->numIndx == 0 && varTbl) {
    int *p = static_cast<int *>(ht_get(varTbl, name));
    return p ? *p : -1;
  }
  return getResEntry(name);
}

// The names the tables were built from, each ended by a NUL: a table that the library
// refills in place is noticed by its names, not only by its address.
std::string builtNames;

// The count is compared first, so the walk through builtNames has exactly one stored name for each
// resource. A switch between zero and nonzero numIndx also forces a rebuild, because varTbl exists
// only for zero.
bool sameTable(const vnInfo *info) {
  if (!resTblMade || builtFrom != info || builtNRes != info->nRes ||
      (info->numIndx == 0) != (varTbl != nullptr))
    return false;
  const char *p = builtNames.c_str();
  for (int i = 0; i < info->nRes; i++) {
    if (strcmp(p, info->resTable[i].name) != 0) return false;
    p += strlen(p) + 1;
  }
  return true;
}

void ensureTables(vnInfo *info) {
  if (!sameTable(info)) initParse(info);
}

// ---- small text helpers -----------------------------------------------------------------

bool isNameChar(char c) {
  return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '~';
}

const char *skipBlanks(const char *p) {
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

void cutTrailingBlanks(char *s) {
  size_t n = strlen(s);
  while (n && (s[n - 1] == ' ' || s[n - 1] == '\t')) s[--n] = '\0';
}

bool allBlank(const char *s) {
  return *skipBlanks(s) == '\0';
}

std::string withoutBlanks(const char *s) {
  std::string out;
  for (; *s; s++)
    if (*s != ' ' && *s != '\t') out += *s;
  return out;
}

// Writes a value between double quotes so that the evaluator sees literal text only:
// the characters that start a substitution or end the word are escaped.
void appendQuoted(std::string &out, const char *value, size_t n) {
  out += '"';
  for (size_t i = 0; i < n; i++) {
    char c = value[i];
    if (c == '[' || c == ']' || c == '$' || c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

// Produces text such as [type "eq" "any"]. Only the value is escaped; name and operator must come
// from the tables or from literals.
void appendCompare(std::string &out, const char *name, const char *op, const char *value,
                   size_t n) {
  out += '[';
  out += name;
  out += " \"";
  out += op;
  out += "\" ";
  appendQuoted(out, value, n);
  out += ']';
}

// Empty parts are kept: "a,,b" gives three parts and an empty string gives one. Callers that do
// not want them filter them out.
std::vector<std::string> splitAt(const std::string &s, const char *sep) {
  std::vector<std::string> parts;
  size_t from = 0, len = strlen(sep);
  for (;;) {
    size_t at = s.find(sep, from);
    parts.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return parts;
    from = at + len;
  }
}

// ---- defaults -------------------------------------------------------------------------

int bitmapWords(const vnInfo *info) {
  return info->nRes / 32 + 1;
}

std::string defaultSelect(const char *type) {
  std::string sel = "expr ";
  appendCompare(sel, "type", "eq", type, strlen(type));
  return sel;
}

// Fills the record with what holds when a section is absent. selectStr and selectStrSize must be
// set beforehand. On a shortage of memory the whole record is released, including selectStr.
int setDefaults(resVal *rv, vnInfo *info, int options) {
  static const std::string anyType = defaultSelect("any"), localType = defaultSelect("local");
  const std::string &sel = (options & PR_DEFTYPE) ? localType : anyType;
  if (size_t(rv->selectStrSize) > sel.size()) strcpy(rv->selectStr, sel.c_str());
  rv->nphase = 2;
  // Order entries are the resource index plus one, so these stand for indices 0 and 10.
  // defaultSort tests for exactly this pair.
  rv->order[0] = 1;
  rv->order[1] = 11;
  const int nRes = info->nRes > 0 ? info->nRes : 0;
  // One element more than needed, so the request is never for zero bytes, where malloc may return
  // null.
  rv->val = static_cast<float *>(malloc(sizeof(float) * (nRes + 1)));
  rv->rusgBitMaps = static_cast<int *>(calloc(bitmapWords(info), sizeof(int)));
  rv->indicies = static_cast<int *>(malloc(sizeof(int) * (info->numIndx + 1)));
  if (!rv->val || !rv->rusgBitMaps || !rv->indicies) {
    vnerrno = VNE_NO_MEM;
    vnPerror("intlib:resreq");
    freeResVal(rv);
    return PARSE_BAD_MEM;
  }
  for (int i = 0; i < nRes; i++) rv->val[i] = NO_VALUE;
  rv->genClass = 0;
  // Unless PR_NOLOAD is given, the first three resources count as used with 1.0 each; 7 is the
  // mask of bits 0 to 2.
  if (!(options & PR_NOLOAD)) {
    rv->genClass = 7;
    for (int i = 0; i < 3 && i < nRes; i++) rv->val[i] = 1.0f;
    rv->rusgBitMaps[0] |= 7;
  }
  for (int i = 0; i < info->numIndx; i++) rv->indicies[i] = i;
  rv->nindex = info->numIndx;
  rv->duration = INT_MAX;
  rv->decay = NO_VALUE;
  // INT_MAX stands for "not given"; the final check in parseResReqBody relies on that for pTile.
  rv->numHosts = rv->maxNumHosts = rv->pTile = INT_MAX;
  rv->options = 0;
  return 0;
}

// ---- select ---------------------------------------------------------------------------

bool validValue(const char *value, const vnInfo *info, int index) {
  if (!strcmp(value, "any") || !strcmp(value, "local")) return true;
  const char *name = info->resTable[index].name;
  if (!strcmp(name, "type")) {
    for (int i = 0; i < info->nTypes; i++)
      if (!strcmp(info->hostTypes[i], value)) return true;
    return false;
  }
  if (!strcmp(name, "model")) {
    for (int i = 0; i < info->nModels; i++)
      if (!strcmp(info->hostModels[i], value)) return true;
    return false;
  }
  if (!strcmp(name, "status")) {
    static const char *const states[] = {"ok",     "busy",   "lockU",  "lockW",   "lock",   "lockM",
                                         "lockUW", "lockUM", "lockWM", "lockUWM", "unavail"};
    for (const char *s : states)
      if (!strcmp(s, value)) return true;
    return false;
  }
  return true;
}

// The output of one select translation, with the buffer limits of the record.
struct SelectOut {
  std::string text;
  size_t size; // selectStrSize

  explicit SelectOut(size_t bufferSize) : size(bufferSize) {
    text.reserve(std::min(bufferSize, size_t(256)));
    text = "expr ";
  }

  // Asks for more than 1024 spare bytes before each token: with a 5120-byte buffer, the step is
  // refused once the text reaches 4096 characters.
  bool roomForStep() const { return text.size() + GUARD < size; }
  // Counts the terminating NUL as well, which is what lets translateSelect copy the result into
  // selectStr without another check.
  int put(const std::string &piece) {
    if (piece.size() > MAX_PIECE || text.size() + piece.size() + 1 >= size) return PARSE_BAD_VAL;
    text += piece;
    return 0;
  }
};

// A string resource's comparison: operator, value; p is just after the name.
int stringCompare(const char *&p, const vnInfo *info, int index, std::string &piece) {
  // The two-character operators come before "<" and ">", otherwise ">=" would match as ">" and
  // leave the '=' in the value.
  static const char *const ops[][2] = {{"==", "eq"}, {"!=", "ne"}, {">=", "ge"},
                                       {"<=", "le"}, {"<", "lt"},  {">", "gt"}};
  p = skipBlanks(p);
  const char *word = nullptr;
  for (const auto &op : ops)
    if (!strncmp(p, op[0], strlen(op[0]))) {
      word = op[1];
      p += strlen(op[0]);
      break;
    }
  if (!word) return PARSE_BAD_EXP;
  p = skipBlanks(p);
  if (!*p) return PARSE_BAD_EXP;
  std::string value;
  // A quoted value runs to the next single quote and may hold characters that a bare word cannot;
  // there is no escape for the quote itself.
  if (*p == '\'') {
    const char *end = strchr(p + 1, '\'');
    if (!end) return PARSE_BAD_EXP;
    value.assign(p + 1, end);
    p = end + 1;
  } else {
    const char *start = p;
    while (isNameChar(*p)) p++;
    value.assign(start, p);
  }
  if (value.empty() || !validValue(value.c_str(), info, index)) return PARSE_BAD_VAL;
  appendCompare(piece, info->resTable[index].name, word, value.data(), value.size());
  return 0;
}

// defined(name); p is just after the word.
int definedTest(const char *&p, const vnInfo *info, std::string &piece) {
  p = skipBlanks(p);
  if (*p != '(') return PARSE_BAD_EXP;
  p = skipBlanks(p + 1);
  const char *start = p;
  while (isNameChar(*p)) p++;
  std::string name(start, p);
  if (name.size() > MAX_NAME || selectEntry(info, name.c_str()) < 0) return PARSE_BAD_NAME;
  p = skipBlanks(p);
  if (*p != ')') return PARSE_BAD_EXP;
  p++;
  piece = "[defined ";
  appendQuoted(piece, name.data(), name.size());
  piece += " ]";
  return 0;
}

// Translates the expression syntax token by token: "r1m < 2 && type == any" becomes expr
// r1m()<2&&[type "eq" "any"], given a numeric r1m and a string type. Operators and digits are
// passed through, so whether the expression is well formed is not decided here.
int resToClassNew(const char *text, resVal *rv, const vnInfo *info, std::string &result) {
  SelectOut out(size_t(rv->selectStrSize));
  for (const char *p = text; *p;) {
    if (!out.roomForStep()) return PARSE_BAD_EXP;
    const char c = *p;
    if (c == ' ' || c == '\t') {
      p++;
      continue;
    }
    if (strchr("()=!><|&+-*/.", c) || isdigit(static_cast<unsigned char>(c))) {
      if (int rc = out.put(std::string(1, c))) return rc;
      p++;
      continue;
    }
    if (!isalpha(static_cast<unsigned char>(c))) return PARSE_BAD_EXP;
    const char *start = p;
    while (isNameChar(*p)) p++;
    std::string name(start, p);
    if (name.size() > MAX_NAME) return PARSE_BAD_VAL;
    std::string piece;
    const int index = selectEntry(info, name.c_str());
    if (index >= 0) {
      switch (info->resTable[index].valueType) {
      case LS_BOOLEAN:
      case LS_NUMERIC:
        // The table's own name, so that an alias calls the resource's function.
        piece = std::string(info->resTable[index].name) + "()";
        break;
      case LS_STRING:
        if (int rc = stringCompare(p, info, index, piece)) return rc;
        break;
      default:
        break; // external resources are judged elsewhere
      }
    } else if (!strncmp("defined", name.c_str(), name.size())) {
      if (int rc = definedTest(p, info, piece)) return rc;
    } else {
      return PARSE_BAD_NAME;
    }
    if (int rc = out.put(piece)) return rc;
  }
  rv->options |= PR_SELECT;
  result = std::move(out.text);
  return 0;
}

// Translates the older list of names and name=value terms. Terms end in "&&" and a final "1"
// completes the chain, so a single boolean x gives "expr x()&&1". Blank text succeeds with an
// empty result, which keeps the default selection.
int resToClassOld(const char *text, resVal *rv, const vnInfo *info, std::string &result) {
  if (allBlank(text)) return 0;
  if (*text == ':' || *text == '=') return PARSE_BAD_EXP;
  SelectOut out(size_t(rv->selectStrSize));
  std::string copy(text);
  char *cursor = copy.data();
  while (char *tok = getNextToken(&cursor)) {
    if (!out.roomForStep()) return PARSE_BAD_EXP;
    // The token is copied because the name is edited below and still needed after the cursor moves
    // on to the value.
    std::string name(tok);
    if (isdigit(static_cast<unsigned char>(name[0]))) return PARSE_BAD_EXP;
    std::string piece;
    if (name == "-") {
      appendCompare(piece, "type", "eq", "any", 3);
      piece += " &&";
      if (int rc = out.put(piece)) return rc;
      continue;
    }
    // A leading '-' means "not" and is accepted only for booleans.
    const bool negated = name[0] == '-';
    if (negated) name.erase(0, 1);
    const int index = selectEntry(info, name.c_str());
    if (index < 0) return PARSE_BAD_NAME;
    const resItem &res = info->resTable[index];
    if (negated && res.valueType != LS_BOOLEAN) return PARSE_BAD_EXP;
    const bool hasValue = *cursor == '=';
    char *valTok = hasValue ? getNextToken(&cursor) : nullptr;
    char buf[VN_LS_NAME_LEN + 64];
    switch (res.valueType) {
    case LS_BOOLEAN:
      piece = std::string(negated ? "!" : "") + res.name + "()&&";
      break;
    case LS_NUMERIC: {
      float value = 0;
      if (hasValue && (!valTok || getValWithUnit(valTok, &value) < 0 || value < 0))
        return PARSE_BAD_VAL;
      bool withValue = hasValue;
      // A bare idle name means a threshold of 5, not a test for nonzero.
      if (!hasValue && index == IDLE_INDEX) {
        value = 5;
        withValue = true;
      }
      if (withValue && (res.flags & FLAG_INTERVAL)) rv->val[index] = value;
      if (withValue) {
        // The direction follows the resource's sort order: for an INCR resource a smaller value is
        // better, so 0.5 becomes "<=  0.50", and for the others the value is a minimum.
        snprintf(buf, sizeof buf, res.orderType == INCR ? "%s()<=%6.2f&&" : "%s()>=%6.2f&&",
                 res.name, double(value));
        piece = buf;
      } else {
        piece = std::string(res.name) + "()&&";
      }
      break;
    }
    case LS_STRING:
      if (!valTok) return PARSE_BAD_EXP;
      if (!validValue(valTok, info, index)) return PARSE_BAD_VAL;
      appendCompare(piece, res.name, "eq", valTok, strlen(valTok));
      piece += "&&";
      break;
    default:
      break;
    }
    if (int rc = out.put(piece)) return rc;
  }
  if (int rc = out.put("1")) return rc;
  rv->options |= PR_SELECT;
  result = std::move(out.text);
  return 0;
}

// Decides by characters that the older form does not use. '-' is left out because it negates
// there, and a single '=' belongs to name=value; only the first '=' is checked for being doubled.
bool newSyntax(const char *text) {
  if (strpbrk(text, " ()|!><&+*/")) return true;
  const char *eq = strchr(text, '=');
  return eq && eq[1] == '=';
}

int translateSelect(const char *text, resVal *rv, const vnInfo *info) {
  std::string result;
  int rc;
  if (newSyntax(text)) {
    rc = resToClassNew(text, rv, info, result);
  } else {
    rc = resToClassOld(text, rv, info, result);
    // Bad names and values are final, but a format error may just mean the guess was wrong. A lone
    // "5", for instance, is refused by the old parser and accepted by the new one.
    if (rc != 0 && rc != PARSE_BAD_NAME && rc != PARSE_BAD_VAL)
      rc = resToClassNew(text, rv, info, result);
  }
  if (rc != 0) {
    rv->selectStr[0] = '\0';
    return rc;
  }
  // An empty result leaves the default text from setDefaults in place.
  if (!result.empty()) memcpy(rv->selectStr, result.c_str(), result.size() + 1);
  return 0;
}

// The list ends at the first null pointer, so a partly filled one can be released too.
void freeXor(resVal *rv) {
  if (!rv->xorExprs) return;
  for (char **p = rv->xorExprs; *p; p++) free(*p);
  free(rv->xorExprs);
  rv->xorExprs = nullptr;
}

// A comma-separated select: each part translated alone, then all of them as one.
int parseAlternatives(const char *text, resVal *rv, vnInfo *info, int options,
                      std::string &joined) {
  std::vector<std::string> parts;
  for (const std::string &p : splitAt(text, ","))
    if (!allBlank(p.c_str())) parts.push_back(p);
  if (parts.size() < 2) return PARSE_BAD_EXP;
  if (logclass & LC_TRACE)
    vnSysLog(LOG_DEBUG3, "%s: numXorExprs = %d", "parseSelect", int(parts.size()));
  // The extra zeroed element is the terminator that freeXor stops at.
  rv->xorExprs = static_cast<char **>(calloc(parts.size() + 1, sizeof(char *)));
  if (!rv->xorExprs) return PARSE_BAD_MEM;
  for (size_t i = 0; i < parts.size(); i++) {
    resVal one;
    initResVal(&one);
    one.selectStrSize = rv->selectStrSize;
    one.selectStr = static_cast<char *>(calloc(one.selectStrSize, 1));
    int rc = one.selectStr ? setDefaults(&one, info, options) : PARSE_BAD_MEM;
    if (rc == 0) rc = translateSelect(parts[i].c_str(), &one, info);
    if (rc == 0) rc = (rv->xorExprs[i] = strdup(one.selectStr)) ? 0 : PARSE_BAD_MEM;
    freeResVal(&one);
    if (rc != 0) {
      freeXor(rv);
      return rc;
    }
    if (logclass & LC_TRACE)
      vnSysLog(LOG_DEBUG3, "%s: xorExprs[%d] = %s", "parseSelect", int(i), rv->xorExprs[i]);
    joined += (i ? ")||(" : "(") + parts[i];
  }
  joined += ")";
  if (logclass & LC_TRACE)
    vnSysLog(LOG_DEBUG3, "%s: new selectStr=%s", "parseSelect", joined.c_str());
  return 0;
}

int parseSelect(const char *text, resVal *rv, vnInfo *info, int options) {
  if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG3, "%s: resReq=%s", "parseSelect", text);
  // Declared outside the block because text may point into it until translateSelect is done.
  std::string joined;
  if ((options & PR_XOR) && *text) {
    size_t nonBlank = 0;
    for (const std::string &p : splitAt(text, ","))
      if (!allBlank(p.c_str())) nonBlank++;
    // Rejects a list made of commas alone and one like "a,", where a comma has only one real part
    // beside it.
    if (nonBlank == 0 || (nonBlank == 1 && strchr(text, ','))) return PARSE_BAD_EXP;
    if (nonBlank > 1) {
      if (int rc = parseAlternatives(text, rv, info, options, joined)) return rc;
      text = joined.c_str();
    }
  }
  return translateSelect(text, rv, info);
}

// ---- order, rusage, filter, span, affinity, same ---------------------------------------

int parseOrder(const char *text, resVal *rv, const vnInfo *info) {
  if (allBlank(text)) return 0;
  std::string copy = withoutBlanks(text);
  char *cursor = copy.data();
  rv->nphase = 0;
  while (char *tok = getNextToken(&cursor)) {
    const bool negated = tok[0] == '-';
    const int index = getResEntry(tok + negated);
    if (index < 0 || info->resTable[index].orderType == NA) return PARSE_BAD_NAME;
    // Further names are dropped without an error once eleven are stored.
    if (rv->nphase == MAX_PHASES) break;
    // Ascending is index + 1 and descending is ~index, which equals -(index + 1). Index 1 gives 2
    // or -2, and index 0 can still carry a sign.
    rv->order[rv->nphase++] = negated ? ~index : index + 1;
  }
  rv->options |= PR_ORDER;
  return 0;
}

// Takes a void pointer so that it can serve as the list's element destructor; accepts a partly
// built record.
void freeRusage(void *p) {
  auto *r = static_cast<_rusage_ *>(p);
  if (!r) return;
  free(r->bitmap);
  free(r->val);
  free(r->duration);
  free(r->decay);
  free(r);
}

// Amounts start at 0 here, unlike rv->val, where unset is NO_VALUE; the bitmap tells which ones
// were named.
_rusage_ *newRusage(const vnInfo *info) {
  auto *r = static_cast<_rusage_ *>(calloc(1, sizeof(_rusage_)));
  if (!r) return nullptr;
  const int nRes = info->nRes > 0 ? info->nRes : 0;
  r->bitmap = static_cast<int *>(calloc(bitmapWords(info), sizeof(int)));
  r->val = static_cast<float *>(calloc(nRes + 1, sizeof(float)));
  r->duration = static_cast<int *>(malloc(sizeof(int) * (nRes + 1)));
  r->decay = static_cast<float *>(malloc(sizeof(float) * (nRes + 1)));
  if (!r->bitmap || !r->val || !r->duration || !r->decay) {
    freeRusage(r);
    return nullptr;
  }
  for (int i = 0; i < nRes; i++) {
    r->duration[i] = INT_MAX;
    r->decay[i] = NO_VALUE;
  }
  return r;
}

bool plainNumber(const std::string &text, float *value) {
  if (!isanumber_(text.c_str())) return false;
  *value = strtof(text.c_str(), nullptr);
  return true;
}

// One group of an alternative: "name=value:duration=...:decay=...".
int parseGroup(const std::string &group, _rusage_ *r, resVal *rv, const vnInfo *info) {
  std::vector<int> named;
  int duration = INT_MAX;
  float decay = NO_VALUE;
  for (std::string tok : splitAt(group, ":")) {
    if (!tok.empty() && tok[0] == '-') tok.erase(0, 1);
    const size_t eq = tok.find('=');
    const std::string name = tok.substr(0, eq);
    const bool hasValue = eq != std::string::npos;
    const std::string value = hasValue ? tok.substr(eq + 1) : "";
    float v = 0;
    if (name == "duration" || name == "decay") {
      if (!hasValue) return PARSE_BAD_VAL;
      std::string copy = value;
      char *cursor = copy.data();
      const bool ok = name == "duration" ? getTimeVal(&cursor, &v) == 0 : plainNumber(value, &v);
      if (!ok || v < 0) return PARSE_BAD_VAL;
      // The record also keeps the last duration read, whichever group or alternative it came from.
      if (name == "duration")
        duration = rv->duration = int(v);
      else
        decay = rv->decay = v;
      continue;
    }
    if (name == "hosts" || name == "ptile" || name == "perhost") return PARSE_BAD_EXP;
    const int index = getResEntry(name.c_str());
    if (index < 0) return PARSE_BAD_NAME;
    const resItem &res = info->resTable[index];
    if (res.valueType == LS_NUMERIC || (res.flags & FLAG_INTERVAL)) {
      if (!hasValue || getValWithUnit(value.c_str(), &v) < 0 || v < 0 || v > NO_VALUE)
        return PARSE_BAD_VAL;
      r->val[index] = v;
      named.push_back(index);
      // genClass has room for the first 32 resources only; the bitmap covers them all.
      if (index < 32) rv->genClass |= 1 << index;
    } else if (hasValue && (!plainNumber(value, &v) || v < 0)) {
      return PARSE_BAD_VAL;
    }
  }
  // Done after the loop because the duration may follow the names. Index 40 sets bit 8 of word 1.
  for (int index : named) {
    r->duration[index] = duration;
    r->decay[index] = decay;
    r->bitmap[index / 32] |= 1 << (index % 32);
  }
  return 0;
}

// Splits the section into its "||" alternatives.
std::vector<std::string> get_rusage_entries(const std::string &text) {
  return splitAt(text, "||");
}

int parseUsageAlternatives(const std::string &text, resVal *rv, const vnInfo *info) {
  for (const std::string &alt : get_rusage_entries(text)) {
    std::vector<std::string> groups;
    for (const std::string &g : splitAt(alt, ","))
      if (!g.empty()) groups.push_back(g);
    if (groups.empty()) return PARSE_BAD_EXP;
    _rusage_ *r = newRusage(info);
    if (!r) return PARSE_BAD_MEM;
    // Appended before its groups are parsed, so the list owns it and parseUsage can release
    // everything at once after an error.
    if (slist_addlast(rv->rl, r) < 0) {
      freeRusage(r);
      return PARSE_BAD_MEM;
    }
    for (const std::string &g : groups)
      if (int rc = parseGroup(g, r, rv, info)) return rc;
  }
  return 0;
}

int parseUsage(const char *text, resVal *rv, const vnInfo *info) {
  const std::string stripped = withoutBlanks(text);
  if (stripped.empty()) return 0;
  // A given section replaces the default load usage rather than adding to it.
  rv->genClass = 0;
  if (!rv->rl && !(rv->rl = slist_init())) return PARSE_BAD_MEM;
  if (int rc = parseUsageAlternatives(stripped, rv, info)) {
    slist_destroy_free(rv->rl, freeRusage);
    // Cleared so that freeResVal does not destroy the list a second time.
    rv->rl = nullptr;
    return rc;
  }
  slist_tr walk;
  slist_start_walk(rv->rl, &walk);
  // There is at least one element: splitting yields at least one alternative, and an empty one has
  // already failed.
  const auto *first = static_cast<_rusage_ *>(slist_walk(&walk));
  memcpy(rv->rusgBitMaps, first->bitmap, sizeof(int) * bitmapWords(info));
  // The first alternative also becomes the record's own usage, overwriting the defaults and any
  // values the select section stored.
  if (info->nRes > 0) memcpy(rv->val, first->val, sizeof(float) * info->nRes);
  rv->options |= PR_RUSAGE;
  return 0;
}

int parseFilter(const char *text, resVal *rv, const vnInfo *info) {
  if (allBlank(text)) return 0;
  std::string copy = withoutBlanks(text);
  char *cursor = copy.data();
  int capacity = info->numIndx;
  rv->nindex = 0;
  while (char *tok = getNextToken(&cursor)) {
    const int index = getResEntry(tok);
    if (index < 0 || !(info->resTable[index].flags & FLAG_INTERVAL) ||
        (info->resTable[index].flags & FLAG_LOCATION))
      return PARSE_BAD_FILTER;
    if (rv->nindex == capacity) {
      // More names than load indices: the list grows rather than overrun.
      capacity = capacity * 2 + 4;
      // Kept in a separate pointer, since on failure the old block is still valid and belongs to
      // rv. The "+ 4" above makes growth work from a capacity of zero.
      void *grown = realloc(rv->indicies, sizeof(int) * capacity);
      if (!grown) return PARSE_BAD_MEM;
      rv->indicies = static_cast<int *>(grown);
    }
    rv->indicies[rv->nindex++] = index;
  }
  rv->options |= PR_FILTER;
  return 0;
}

int parseSpan(const char *text, resVal *rv) {
  if (allBlank(text)) return 0;
  std::string copy = withoutBlanks(text);
  char *cursor = copy.data();
  while (char *tok = getNextToken(&cursor)) {
    const std::string key(tok);
    if (key == "duration") return PARSE_BAD_NAME;
    if (*cursor != '=') return PARSE_BAD_VAL;
    int a, b;
    // INT_MAX marks a missing number: the first must be present, and a missing second one means no
    // upper limit.
    if (getValPair(&cursor, &a, &b) != 0 || a == INT_MAX || a <= 0 || b <= 0) return PARSE_BAD_VAL;
    switch (getKeyEntry(key.c_str())) {
    case 2:
      rv->numHosts = a;
      rv->maxNumHosts = b;
      break;
    case 3:
      // Hosts per machine is a single number, so a pair is refused.
      if (b != INT_MAX) return PARSE_BAD_VAL;
      rv->pTile = a;
      break;
    default:
      return PARSE_BAD_NAME;
    }
  }
  rv->options |= PR_SPAN;
  return 0;
}

int affinityLevel(const std::string &value) {
  if (!strcasecmp(value.c_str(), "force")) return 2;
  if (!strcasecmp(value.c_str(), "prefer")) return 1;
  if (!strcasecmp(value.c_str(), "none")) return 0;
  return -1;
}

int parseAffinity(const char *text, resVal *rv) {
  // These fixed forms are matched as substrings before the general parsing, whose split at commas
  // and '=' would reject them. The first two leave the affinity levels as they are.
  if (!*text || strstr(text, "core(1)*1:cpubind=core") || strstr(text, "core(1):cpubind=core"))
    return 0;
  if (strstr(text,
             "core(1,exclusive=(core,alljobs)):cpubind=core:membind=localonly:distribute=pack")) {
    rv->numacpu = rv->numamem = 2;
    return 0;
  }
  std::string compact;
  for (const char *p = text; *p; p++)
    if (!isspace(static_cast<unsigned char>(*p))) compact += *p;
  // Entries are name=level, so "cpu=force,mem=prefer" gives numacpu 2 and numamem 1. A trailing
  // comma leaves an empty entry and is an error.
  for (const std::string &entry : splitAt(compact, ",")) {
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) return PARSE_BAD_VAL;
    const int level = affinityLevel(entry.substr(eq + 1));
    if (level < 0) return PARSE_BAD_VAL;
    const std::string name = entry.substr(0, eq);
    if (name.empty()) return PARSE_BAD_EXP;
    if (!strcasecmp(name.c_str(), "cpu"))
      rv->numacpu = level;
    else if (!strcasecmp(name.c_str(), "mem"))
      rv->numamem = level;
    else if (!strcasecmp(name.c_str(), "gpu"))
      rv->numagpu = level;
    else
      return PARSE_BAD_NAME;
  }
  return 0;
}

int parseSame(const char *text, resVal *rv, const vnInfo *info) {
  rv->same = -1;
  if (!*text) return 0;
  const int index = getResEntry(text);
  // The range test comes first and also catches the -1 of an unknown name, so the table is not
  // read with a bad index. Comparing with the table's name rules out aliases.
  if (index < FIRST_NON_INDEX || strcmp(info->resTable[index].name, text) ||
      (info->resTable[index].valueType != LS_NUMERIC &&
       info->resTable[index].valueType != LS_STRING))
    return PARSE_BAD_NAME;
  rv->same = index;
  return 0;
}

} // namespace

// ---- name tables ------------------------------------------------------------------------

static void initParseBody(vnInfo *info) {
  if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG3, "%s: Entering...", "initParse");
  dropResTables();
  if (!keyTblMade) {
    h_initTab_(&keyNameTbl, 11);
    keyTblMade = true;
    for (size_t i = 0; i < sizeof keyNames / sizeof keyNames[0]; i++) {
      int isNew = 0;
      if (hEnt *e = h_addEnt_(&keyNameTbl, keyNames[i], &isNew)) e->hData = &keyNumbers[i];
    }
  }
  if (!info) return;
  const int nRes = info->nRes > 0 ? info->nRes : 0;
  // One slot per resource and three more for the aliases.
  resIndices = static_cast<int *>(malloc(sizeof(int) * (nRes + 3)));
  if (!resIndices) return;
  h_initTab_(&resNameTbl, nRes + 3);
  // Set before the filling starts, so that an exception further down leads to a full cleanup in
  // initParse.
  resTblMade = true;
  builtFrom = info;
  builtNRes = info->nRes;
  builtNames.clear();
  for (int i = 0; i < nRes; i++) {
    resIndices[i] = i;
    addName(info->resTable[i].name, &resIndices[i]);
    builtNames.append(info->resTable[i].name).push_back('\0');
  }
  static const struct {
    const char *name;
    int index;
  } aliases[] = {{"login", 6}, {"swap", 9}, {"idle", 7}};
  for (size_t i = 0; i < 3; i++) {
    // An alias is left out when the table is too short: with 8 resources "login" and "idle" exist,
    // but "swap" does not.
    if (aliases[i].index >= nRes) continue;
    resIndices[nRes + i] = aliases[i].index;
    addName(aliases[i].name, &resIndices[nRes + i]);
  }
  if (info->numIndx == 0 && (varTbl = ht_create(17)))
    for (int i = 0; i < nRes; i++) ht_set(varTbl, info->resTable[i].name, &resIndices[i]);
}

int getResEntry(const char *name) {
  if (!resTblMade || !name) return -1;
  hEnt *e = h_getEnt_(&resNameTbl, name);
  return e && e->hData ? *e->hData : -1;
}

int getKeyEntry(const char *key) {
  // Dropping the resource tables costs nothing here, because building them would have built the
  // keyword table as well.
  if (!keyTblMade) initParse(nullptr);
  hEnt *e = key ? h_getEnt_(&keyNameTbl, key) : nullptr;
  return e && e->hData ? *e->hData : -1;
}

// ---- value readers ----------------------------------------------------------------------

int getValWithUnit(const char *token, float *value) {
  *value = 0;
  if (!token) return -1;
  std::string t(token);
  while (!t.empty() && t.back() == ')') t.pop_back();
  float scale = 1;
  if (!t.empty()) {
    switch (t.back()) {
    case 'G':
    case 'g':
      scale = 1024;
      t.pop_back();
      break;
    case 'T':
    case 't':
      scale = 1048576;
      t.pop_back();
      break;
    case 'M':
    case 'm':
      t.pop_back();
      break;
    default:
      break;
    }
  }
  if (!isanumber_(t.c_str())) return -1;
  *value = strtof(t.c_str(), nullptr) * scale;
  return 0;
}

// Returns seconds; without a unit the number is in minutes, so "5" gives 300, "2h" 7200 and "90s"
// 90. The token is cut at the unit letter, so anything after that letter is ignored.
int getTimeVal(char **cursor, float *value) {
  *value = 0;
  char *tok = getNextToken(cursor);
  if (!tok) return -1;
  char *p = tok;
  while (isdigit(static_cast<unsigned char>(*p))) p++;
  float scale = 60;
  if (*p == 'm' || *p == 'h' || *p == 's') {
    scale = *p == 'h' ? 3600 : *p == 's' ? 1 : 60;
    *p = '\0';
  }
  if (!isanumber_(tok)) return -1;
  *value = strtof(tok, nullptr) * scale;
  return 0;
}

int getVal(char **cursor, float *value) {
  *value = 0;
  char *tok = getNextToken(cursor);
  return tok ? getValWithUnit(tok, value) : -1;
}

// Returns a copy for the caller to free, without blanks and tabs, whereas removeSpaces edits in
// place and drops all white space.
static char *stripSpacesBody(const char *text) {
  return text ? strdup(withoutBlanks(text).c_str()) : nullptr;
}

void removeSpaces(char *text) {
  if (!text) return;
  char *to = text;
  for (char *p = text; *p; p++)
    if (!isspace(static_cast<unsigned char>(*p))) *to++ = *p;
  *to = '\0';
}

// Returns the position of the first keyword, in list order, that occurs anywhere in the text. For
// "need[mem=1]" and "rusage|need" that is 0, with *keyLen 4. It is a plain substring search, not
// limited to whole words.
int keyPos(const char *text, const char *keyList, int *keyLen) {
  char key[64];
  for (const char *k = keyList; *k;) {
    const size_t n = strcspn(k, "|");
    if (n < sizeof key) {
      memcpy(key, k, n);
      key[n] = '\0';
      if (const char *at = strstr(text, key)) {
        if (keyLen) *keyLen = int(n);
        return int(at - text);
      }
    }
    k += n;
    if (*k == '|') k++;
  }
  return -1;
}

// ---- sections ---------------------------------------------------------------------------

int parseSection(const char *text, sections *sect) {
  static std::vector<char> buf;
  static char empty[1];
  if (!text) return PARSE_BAD_EXP;
  try {
    buf.assign(text, text + strlen(text) + 1);
  } catch (...) {
    return PARSE_BAD_MEM;
  }
  char *b = buf.data();
  // Must stay in the same order as the keywords array, since both are indexed by i.
  char **fields[NUM_SECTIONS] = {&sect->select, &sect->order,    &sect->rusage, &sect->filter,
                                 &sect->span,   &sect->affinity, &sect->same};
  int keyAt[NUM_SECTIONS], closeAt[NUM_SECTIONS];
  for (int i = 0; i < NUM_SECTIONS; i++) {
    int len = 0;
    keyAt[i] = keyPos(b, keywords[i], &len);
    if (keyAt[i] < 0) continue;
    const char *open = b + keyAt[i] + len;
    if (*open != '[') return PARSE_BAD_EXP;
    const char *close = strchr(open, ']');
    if (!close) return PARSE_BAD_EXP;
    *fields[i] = const_cast<char *>(open + 1);
    closeAt[i] = int(close - b);
  }
  // Cutting waits until all sections are found, because a NUL written earlier would hide the rest
  // of the text from the search.
  for (int i = 0; i < NUM_SECTIONS; i++) {
    if (keyAt[i] < 0) continue;
    b[keyAt[i]] = '\0';
    b[closeAt[i]] = '\0';
  }
  for (int i = 0; i < NUM_SECTIONS; i++) {
    if (keyAt[i] >= 0) continue;
    *fields[i] = i == 0 ? b : empty;
  }
  for (char **f : fields) cutTrailingBlanks(*f);
  return 0;
}

// ---- records ----------------------------------------------------------------------------

void initResVal(resVal *rv) {
  if (!rv) return;
  memset(rv, 0, sizeof *rv);
  rv->same = -1;
}

// Resets each pointer after freeing it, so a second call on the same record does no harm.
void freeResVal(resVal *rv) {
  if (!rv) return;
  free(rv->indicies);
  rv->indicies = nullptr;
  free(rv->selectStr);
  rv->selectStr = nullptr;
  rv->selectStrSize = 0;
  freeXor(rv);
  free(rv->val);
  rv->val = nullptr;
  free(rv->rusgBitMaps);
  rv->rusgBitMaps = nullptr;
  if (rv->rl) slist_destroy_free(rv->rl, freeRusage);
  rv->rl = nullptr;
}

// Anything rv held before is forgotten, not freed. After an error the record may still own memory,
// so the caller runs freeResVal in either case.
static int parseResReqBody(const char *resReq, resVal *rv, vnInfo *info, int options) {
  if (!resReq || !rv || !info) return PARSE_BAD_EXP;
  if (logclass & LC_TRACE) vnSysLog(LOG_DEBUG3, "%s: resReq=%s", "parseResReq", resReq);
  // Must precede the section parsers, which resolve names through these tables.
  ensureTables(info);
  initResVal(rv);
  // Translation lengthens the text, hence three times the input with a floor of 5120 bytes: 2000
  // characters give 6001, 100 characters give 5120.
  const size_t want = 3 * strlen(resReq) + 1;
  if (want > size_t(INT_MAX)) return PARSE_BAD_MEM;
  rv->selectStrSize = want > size_t(MIN_SELECT_BUF) ? int(want) : MIN_SELECT_BUF;
  rv->selectStr = static_cast<char *>(malloc(rv->selectStrSize));
  if (rv->selectStr) rv->selectStr[0] = '\0';
  if (!rv->selectStr) {
    rv->selectStrSize = 0;
    return PARSE_BAD_MEM;
  }
  sections sect;
  if (int rc = parseSection(resReq, &sect)) return rc;
  if (int rc = setDefaults(rv, info, options)) return rc;
  // Select has to run before rusage, which replaces rv->val. Sections not requested in options are
  // skipped, though their brackets were checked by parseSection.
  int rc = 0;
  if (!rc && (options & PR_SELECT)) rc = parseSelect(sect.select, rv, info, options);
  if (!rc && (options & PR_ORDER)) rc = parseOrder(sect.order, rv, info);
  if (!rc && (options & PR_RUSAGE)) rc = parseUsage(sect.rusage, rv, info);
  if (!rc && (options & PR_FILTER)) rc = parseFilter(sect.filter, rv, info);
  if (!rc && (options & PR_SPAN)) rc = parseSpan(sect.span, rv);
  if (!rc && (options & PR_AFFINITY)) rc = parseAffinity(sect.affinity, rv);
  if (!rc && (options & PR_SAME)) rc = parseSame(sect.same, rv, info);
  if (rc) return rc;
  if (rv->numacpu + rv->numamem + rv->numagpu > 0) {
    if (rv->pTile != INT_MAX) return PARSE_BAD_EXP;
    // Forced cpu or memory affinity, or any gpu level above none, confines the job to one host and
    // overrides a host count from the span section.
    if (rv->numacpu == 2 || rv->numamem == 2 || rv->numagpu != 0) rv->numHosts = 1;
  }
  return 0;
}

bool defaultSort(const resVal *rv) {
  return !rv || (rv->nphase == 2 && rv->order[0] == 1 && rv->order[1] == 11);
}

static const char *resReqSelectBody(const char *resReq, vnInfo *info, int options, int *code) {
  static std::string text;
  resVal rv;
  // Needed even though parseResReq does the same: it returns early on null arguments, and
  // freeResVal would then see uninitialised pointers.
  initResVal(&rv);
  const int rc = parseResReq(resReq, &rv, info, options | PR_SELECT);
  if (code) *code = rc;
  // Copied out before the record is freed. The returned pointer stays good until a later
  // successful call replaces the text.
  if (rc == 0) text = rv.selectStr;
  freeResVal(&rv);
  return rc == 0 ? text.c_str() : nullptr;
}

// The entry points keep the library's contract: no exception leaves them, a shortage of
// memory is reported as the call's failure.

int parseResReq(const char *resReq, resVal *rv, vnInfo *info, int options) {
  try {
    return parseResReqBody(resReq, rv, info, options);
  } catch (...) {
    return PARSE_BAD_MEM;
  }
}

const char *vnResReqSelect_(const char *resReq, vnInfo *info, int options, int *code) {
  try {
    return resReqSelectBody(resReq, info, options, code);
  } catch (...) {
    if (code) *code = PARSE_BAD_MEM;
    return nullptr;
  }
}

char *strip_spaces(const char *text) {
  try {
    return stripSpacesBody(text);
  } catch (...) {
    return nullptr;
  }
}

void initParse(vnInfo *info) {
  try {
    initParseBody(info);
  } catch (...) {
    // Discards half-built tables, so the next parse sees them as missing and builds them again.
    dropResTables();
  }
}
