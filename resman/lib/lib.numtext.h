// lib.numtext.h: numbers read from text in place, giving what the C library's scanners
// (strtol, strtod, scanf's %d and %lf) give, without their cost on plain words.
#pragma once

#include <cctype>
#include <charconv>
#include <cstddef>
#include <langinfo.h>
#include <system_error>

// A character that could carry a number on: one that scanf would still read after the
// longest number found (and then refuse the whole word for): an exponent without digits,
// a second sign or point, a hex prefix without digits, the rest of a word.
// (Only ASCII letters and digits ever belong to a number, whatever the locale.)
inline bool continuesNumber_(char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '+' ||
         c == '-' || c == '.' || c == '_' || c == '(';
}

// The decimal integer at p as strtol reads it, when the word is plain: an optional minus
// and at most 18 digits, right at p. False (nothing read) otherwise, for strtol to read.
inline bool plainLong_(const char *p, long *v, const char **end) {
  const bool neg = *p == '-';
  const char *d = p + neg;
  unsigned long long n = 0;
  const char *q = d;
  for (; *q >= '0' && *q <= '9'; q++) {
    if (q - d == 18) return false;
    n = n * 10 + unsigned(*q - '0');
  }
  if (q == d) return false;
  *v = neg ? -static_cast<long>(n) : static_cast<long>(n);
  *end = q;
  return true;
}

// The real number at p (after white space) as strtod or scanf's %lf reads it, when the
// word is plain: digits with an optional minus, point and exponent, ended by a character
// that no number takes, in a locale whose decimal point is ".". False (nothing read)
// otherwise, for the C library to read.
template <class T> bool plainReal_(const char *p, T *v, const char **end) {
  while (isspace(static_cast<unsigned char>(*p))) p++;
  const char *d = p + (*p == '-');
  if (!(*d >= '0' && *d <= '9') && !(*d == '.' && d[1] >= '0' && d[1] <= '9')) return false;
  const char *e = d;
  bool point = false;
  for (;; e++) {
    if (*e == '.')
      point = true;
    else if (!((*e >= '0' && *e <= '9') || *e == 'e' || *e == 'E' || *e == '+' || *e == '-'))
      break;
  }
  if (continuesNumber_(*e)) return false;
  if (point) {
    const char *radix = nl_langinfo(RADIXCHAR);
    if (radix[0] != '.' || radix[1] != '\0') return false;
  }
  T value;
  const auto r = std::from_chars(p, e, value);
  if (r.ec != std::errc() || r.ptr != e) return false;
  *v = value;
  *end = e;
  return true;
}
