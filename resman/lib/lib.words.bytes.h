// lib.words.bytes.h: the byte classes that the word, line and value readers share, the
// byte hash of the readers' and the hosts table's name tables, and the short-text copy of
// the readers and the codecs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

// Byte classes of the word readers, one table look-up a byte: white space as the C locale
// has it, whatever locale the program runs in, and the end of a word (white space or the
// end of the text).
namespace vnbytes_ {
inline constexpr unsigned char WHITE = 1;
inline constexpr unsigned char WORD_END = 2;
inline constexpr struct Table {
  unsigned char of[256];
  constexpr Table() : of{} {
    of[0] = WORD_END;
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) of[c] = WHITE | WORD_END;
  }
} table;
} // namespace vnbytes_
inline bool vnIsWhite_(char c) {
  return vnbytes_::table.of[static_cast<unsigned char>(c)] & vnbytes_::WHITE;
}
inline bool vnEndsWord_(char c) {
  return vnbytes_::table.of[static_cast<unsigned char>(c)] & vnbytes_::WORD_END;
}

// The byte hash of the name tables (64-bit FNV-1a): start from vnHashStart_, fold in each
// byte with vnHashByte_; each table mixes the result down as its cells need.
inline constexpr uint64_t vnHashStart_ = 14695981039346656037ull;
inline uint64_t vnHashByte_(uint64_t h, unsigned char c) {
  return (h ^ c) * 1099511628211ull;
}
inline uint64_t vnHashByte_(uint64_t h, char c) {
  return vnHashByte_(h, static_cast<unsigned char>(c));
}

// n bytes from src to dst, in line for the short texts the readers and the codecs copy by
// the dozen (two overlapping moves of a size class, never a byte outside either range;
// commands and resource requirements often take 33 to 64 bytes); longer ones through
// memcpy.
[[gnu::always_inline]] inline void vnCopyBytes_(char *dst, const char *src, size_t n) {
  if (n >= 16) {
    if (n > 32) {
      if (n > 64) {
        memcpy(dst, src, n);
        return;
      }
      char a[32], b[32];
      memcpy(a, src, 32);
      memcpy(b, src + n - 32, 32);
      memcpy(dst, a, 32);
      memcpy(dst + n - 32, b, 32);
      return;
    }
    char a[16], b[16];
    memcpy(a, src, 16);
    memcpy(b, src + n - 16, 16);
    memcpy(dst, a, 16);
    memcpy(dst + n - 16, b, 16);
  } else if (n >= 8) {
    uint64_t a, b;
    memcpy(&a, src, 8);
    memcpy(&b, src + n - 8, 8);
    memcpy(dst, &a, 8);
    memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4) {
    uint32_t a, b;
    memcpy(&a, src, 4);
    memcpy(&b, src + n - 4, 4);
    memcpy(dst, &a, 4);
    memcpy(dst + n - 4, &b, 4);
  } else if (n > 0) {
    // One, two or three bytes: the first, the middle and the last, all read before any is
    // written (as the wider moves are).
    const char first = src[0], middle = src[n / 2], last = src[n - 1];
    dst[0] = first;
    dst[n / 2] = middle;
    dst[n - 1] = last;
  }
}
