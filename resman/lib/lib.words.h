// lib.words.h: the word, line and string utilities of the configuration readers.
#pragma once

#include "vorn.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The next logical line of fp, or null at end of input, in a heap buffer that the next
// call frees. LineCount (may be null) counts physical lines; confFormat 1 turns on
// comments and continuation lines, 0 reads through mygetc.
char *getNextLineD_(FILE *fp, int *LineCount, int confFormat);
// The same, skipping lines that are empty or hold only blanks.
char *getNextLineC_(FILE *fp, int *LineCount, int confFormat);
// The next raw line (at most 8191 characters, newline kept) that is neither blank nor a
// comment, from its first non-blank character; null at end of file.
char *nextline_(FILE *f);
void subNewLine_(char *instr);

// A logical-line reader with a buffer of its own, for readers that must not replace the
// line their caller holds from getNextLineD_. At most maxStored characters of a line are
// kept; the rest is read and dropped, and length() still tells the whole length.
class vnLineReader_ {
public:
  explicit vnLineReader_(size_t maxStored = SIZE_MAX) : maxStored_(maxStored) {}
  ~vnLineReader_();
  vnLineReader_(const vnLineReader_ &) = delete;
  vnLineReader_ &operator=(const vnLineReader_ &) = delete;
  // As getNextLineC_; the text is valid until the next call.
  const char *next(FILE *fp, int *LineCount, int confFormat);
  // Length of the last line after trailing blanks were dropped, stored or not.
  size_t length() const { return length_; }
  // Number of the physical line on which the last line began (LineCount plus one as it
  // stood before that line).
  int lineNumber() const { return lineNumber_; }

private:
  size_t maxStored_;
  char *buf_ = nullptr;
  size_t cap_ = 0;
  size_t length_ = 0;
  int lineNumber_ = 0;
};

// Like getNextWord_, but a word also ends before ',', '[' or ']'.
char *getNextWord1_(char **line);
// The next value, which may be enclosed in ch1 ... ch2 and then span several words
// (joined by single blanks); null with vnerrno VNE_CONF_SYNTAX when the closing ch2 never comes.
char *getNextValueQ_(char **line, char ch1, char ch2);

int isanumber_(const char *word);
void strToLower_(char *name);

// The first command word of a command text and its length (quotes excluded).
char *getCmdPathName_(const char *cmdStr, int *cmdLen);
// Writes oldCmdArgs with its first command word replaced by that of newCmdArgs into
// outCmdArgs (outLen bytes); -1 when the result does not fit.
int replace1stCmd_(const char *oldCmdArgs, const char *newCmdArgs, char *outCmdArgs, int outLen);
