// callex.cpp: the calendar-expression scanner: longest match over the input, the earlier
// rule winning among matches of one length, with reserved words and a push-back buffer.
#include "callex.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

const char *yybuff = "";
char *token = nullptr;

namespace {

constexpr size_t TOKEN_COPY_LEN = 302;

struct Reserved {
  const char *word;
  int code;
};
// Sorted, so that a name is found by bisection; "zzzz" ends the table and is a word too.
constexpr Reserved reservedWords[] = {
    {"apr", 14},     {"april", 14},     {"aug", 18},      {"august", 18},   {"dates", 40},
    {"day", 28},     {"dec", 22},       {"december", 22}, {"feb", 12},      {"february", 12},
    {"fri", 8},      {"friday", 8},     {"fy", 24},       {"h", 35},        {"jan", 11},
    {"january", 11}, {"jul", 17},       {"july", 17},     {"jun", 16},      {"june", 16},
    {"m", 36},       {"mar", 13},       {"march", 13},    {"may", 15},      {"mon", 4},
    {"monday", 4},   {"month", 26},     {"nov", 21},      {"november", 21}, {"oct", 20},
    {"october", 20}, {"quarter", 27},   {"range", 39},    {"sat", 9},       {"saturday", 9},
    {"sep", 19},     {"september", 19}, {"sun", 10},      {"sunday", 10},   {"thu", 7},
    {"thursday", 7}, {"tue", 5},        {"tuesday", 5},   {"wed", 6},       {"wednesday", 6},
    {"week", 25},    {"yy", 23},        {"zzzz", 41},
};
static_assert(std::size(reservedWords) == 48);

struct ScanState {
  char pushback[CALLEX_PUSHBACK]; // a stack: the last one pushed is read first
  int npushback = 0;
  int line = 1;
  char prev = 0;
  bool isChar = false;
  std::string text; // the current token's text
};
ScanState scan;

// The character k places ahead, pushed-back ones first. Callers look ahead one place at a
// time and stop at the NUL, so yybuff is never read past its end.
char peek(int k) {
  if (k < scan.npushback) return scan.pushback[scan.npushback - 1 - k];
  return yybuff[k - scan.npushback];
}

void consume(int n, std::string *text) {
  for (int i = 0; i < n; i++) {
    char c;
    if (scan.npushback > 0) {
      c = scan.pushback[--scan.npushback];
    } else {
      c = *yybuff++;
    }
    if (c == '\n') scan.line++;
    scan.prev = c;
    if (text) text->push_back(c);
  }
}

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int reservedCode(const std::string &word) {
  std::string lower(word);
  for (char &c : lower) c = char(tolower(static_cast<unsigned char>(c)));
  const Reserved *end = std::end(reservedWords);
  const Reserved *it = std::lower_bound(
      std::begin(reservedWords), end, lower,
      [](const Reserved &r, const std::string &w) { return std::string_view(r.word) < w; });
  return it != end && lower == it->word ? it->code : CT_NAME;
}

// Length of a comment "/*" ... "*/" ending at the last "*/" of the line, or 0.
int commentLength() {
  if (peek(0) != '/' || peek(1) != '*') return 0;
  int last = 0;
  for (int k = 2; peek(k) != '\0' && peek(k) != '\n'; k++)
    if (k >= 3 && peek(k) == '/' && peek(k - 1) == '*') last = k + 1;
  return last;
}

// Length of a quoted text ending at the last matching quote of the line, or 0.
int quotedLength() {
  const char q = peek(0);
  if (q != '"' && q != '\'') return 0;
  int last = 0;
  for (int k = 1; peek(k) != '\0' && peek(k) != '\n'; k++)
    if (peek(k) == q) last = k + 1;
  return last;
}

int operatorCode(char a, char b) {
  static constexpr struct {
    char a, b;
    int code;
  } ops[] = {{'|', '|', CT_OR}, {'&', '&', CT_AND}, {'<', '=', CT_LE},
             {'>', '=', CT_GE}, {'=', '=', CT_EQ},  {'.', '.', CT_DOTDOT}};
  for (const auto &op : ops)
    if (a == op.a && b == op.b) return op.code;
  return 0;
}

void keepTokenCopy() {
  if (!token && !(token = static_cast<char *>(calloc(TOKEN_COPY_LEN, 1)))) return;
  snprintf(token, TOKEN_COPY_LEN, "%s", scan.text.c_str());
}

// Takes n characters as the token with the given code.
int take(int n, int code) {
  scan.text.clear();
  consume(n, &scan.text);
  if (n > CALLEX_TOKEN_MAX) return CT_TOO_LONG;
  if (code == CT_NAME) code = reservedCode(scan.text);
  if (code == CT_INTEGER || code == CT_REAL || code == CT_NAME || code == CT_STRING)
    keepTokenCopy();
  return code;
}

} // namespace

int callex() {
  scan.isChar = false;
  for (;;) {
    const char c = peek(0);
    if (c == '\0') {
      scan.text.clear();
      return CT_END;
    }
    if (c == '#' || c == ' ' || c == '\t' || c == '\n') {
      consume(1, nullptr);
      continue;
    }
    if (int n = commentLength()) {
      consume(n, nullptr);
      continue;
    }
    if (int code = operatorCode(c, peek(1))) return take(2, code);
    if (isLetter(c)) {
      int n = 1;
      while (isLetter(peek(n)) || isDigit(peek(n)) || peek(n) == '_') n++;
      return take(n, CT_NAME);
    }
    if (isDigit(c)) {
      int n = 1;
      while (isDigit(peek(n))) n++;
      if (peek(n) != '.') return take(n, CT_INTEGER);
      n++;
      while (isDigit(peek(n))) n++;
      return take(n, CT_REAL);
    }
    if (int n = quotedLength()) return take(n, CT_STRING);
    take(1, 0);
    scan.isChar = true;
    return static_cast<unsigned char>(c);
  }
}

const char *callexText() {
  return scan.text.c_str();
}

bool lastTokenIsChar_() {
  return scan.isChar;
}

bool callexUnput(char c) {
  if (scan.npushback >= CALLEX_PUSHBACK) return false;
  scan.pushback[scan.npushback++] = c;
  return true;
}

void callexReset() {
  scan.npushback = 0;
  scan.line = 1;
}

int callexLine() {
  return scan.line;
}

const char *callexPeekText(int n) {
  static std::string ahead;
  ahead.clear();
  for (int k = 0; k < n && peek(k) != '\0'; k++) ahead.push_back(peek(k));
  return ahead.c_str();
}
