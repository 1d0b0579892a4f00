// lib.words.bytes.h: the byte classes that the word, line and value readers share, and the
// byte hash of the readers' and the hosts table's name tables.
#pragma once

#include <cstdint>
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
