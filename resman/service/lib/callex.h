// callex.h: the scanner of the small calendar-expression language, shared by the job
// array index parser and the name checker. One scanner per process, fed through yybuff.
#pragma once

// Token codes. Any other single character is returned as its own code; lastTokenIsChar_()
// tells such a character from a token whose code happens to be the same.
enum callexToken {
  CT_END = 0,
  CT_INTEGER = 1,
  CT_REAL = 2,
  CT_MON = 4, // weekday names: 4 (monday) to 10 (sunday)
  CT_SUN = 10,
  CT_JAN = 11, // month names: 11 (january) to 22 (december)
  CT_DEC = 22,
  CT_YY = 23,
  CT_FY = 24,
  CT_WEEK = 25,
  CT_MONTH = 26,
  CT_QUARTER = 27,
  CT_DAY = 28,
  CT_OR = 29,     // ||
  CT_AND = 30,    // &&
  CT_LE = 31,     // <=
  CT_GE = 32,     // >=
  CT_EQ = 33,     // ==
  CT_DOTDOT = 34, // ..
  CT_H = 35,
  CT_M = 36,
  CT_STRING = 37,
  CT_NAME = 38,
  CT_RANGE = 39,
  CT_DATES = 40,
  CT_ZZZZ = 41,
  // A token of more than CALLEX_TOKEN_MAX characters: no rule of any grammar takes it.
  CT_TOO_LONG = 300,
};

inline constexpr int CALLEX_TOKEN_MAX = 199;
inline constexpr int CALLEX_PUSHBACK = 200;

// The next character to scan; the text ends at its NUL. Characters pushed back are read
// before it.
extern const char *yybuff;
// A copy of the text of the last number, real, name or string token (302 bytes, allocated
// on first use; null before any such token).
extern char *token;

// The next token; the text it matched is callexText() until the next call.
int callex();
const char *callexText();
// True when the last token was a single character returned as its own code.
bool lastTokenIsChar_();
// Pushes a character back in front of yybuff; false when the push-back buffer is full.
bool callexUnput(char c);
// Empties the push-back buffer and sets the line counter to 1.
void callexReset();
// Newlines read so far, plus 1.
int callexLine();
// Up to n characters of what is still unread (push-back first), for diagnostics.
const char *callexPeekText(int n);
