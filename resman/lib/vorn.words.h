// vorn.words.h: word, line and string utilities.
#pragma once

#include "lib.export.h"

#include <cstdint>
#include <cstdio>

// Functions that return text return a library-owned buffer that the next call of the
// same function overwrites.

// The range of user-given integers: the lower bound is one above the 32-bit minimum.
inline constexpr long long VN_INT_MIN = -2147483646LL;
inline constexpr long long VN_INT_MAX = 2147483647LL;
// Longest word the word splitters return; a longer word is cut to this length and the
// text pointer still moves past the whole word.
inline constexpr size_t VN_MAX_WORD = 16383;
// my_getopt writes an error message of at most this many bytes (zero included) into the
// caller's buffer *errMsg, which must be at least this large.
inline constexpr size_t VN_GETOPT_MSG_LEN = 1024;

// The next logical line of fp (comments, quotes and continuation lines in configuration
// mode, confFormat 1) with every white-space character a blank and trailing blanks
// dropped, skipping lines that hold nothing else; null at end of input. confFormat 0
// reads the file's descriptor through the 64 KiB buffer of mygetc.
VN_EXPORT char *getNextLine_(FILE *fp, int confFormat);
// A byte of the file's descriptor read through a 64 KiB library buffer; -1 at end of
// file or on a read error. reset_mygetc() empties the buffer: call it before another file.
VN_EXPORT int mygetc(FILE *f);
VN_EXPORT void reset_mygetc();

// Each takes the address of a text pointer and moves it past what it returns.
// getNextWord_: the next run of non-white characters; null when none is left.
VN_EXPORT char *getNextWord_(char **line);
// Words separated by any character of set; the pointer stops at the delimiter.
VN_EXPORT char *getNextWordSet(char **line, const char *set);
VN_EXPORT int charInSet(char c, const char *set);
// The next token of a resource text: one leading ':', '=', ' ' or ',' is skipped and the
// token runs to the next ':', '=' or ','. Tokens longer than 4095 characters are cut.
VN_EXPORT char *getNextToken(char **sp);
// An integer pair "a/b" from the next token; a missing part is 2147483647. 0 or -1.
VN_EXPORT int getValPair(char **resReq, int *val1, int *val2);

// Quoted strings of the event files: a blank, a double quote, the text with every
// double quote doubled, and a closing double quote. addQStr returns 0 or -1.
VN_EXPORT int addQStr(FILE *log_fp, const char *str);
// Copies the first quoted string of q into str (which must hold strlen(q) + 1 bytes) and
// returns the characters of q consumed up to the closing quote, or -1.
VN_EXPORT int stripQStr(const char *q, char *str);

VN_EXPORT int isdigitstr_(const char *string);
// 1 when the whole text is a decimal integer within VN_INT_MIN..VN_INT_MAX.
VN_EXPORT int isint_(const char *word);
// 1 when the text is all digits with a value of at most 2147483647.
VN_EXPORT int islongint_(const char *word);
// The leading decimal number when it lies within VN_INT_MIN..VN_INT_MAX, else 0.
VN_EXPORT int64_t atoi64_(const char *word);
// A heap copy of s (of "" for null); null when memory is short.
VN_EXPORT char *putstr_(const char *s);
// Replaces every newline and carriage return of s in place by r ('_'); returns s.
VN_EXPORT char *strReplaceReturnWith(char *s, char r);
VN_EXPORT char *strReplaceReturn(char *s);
// Appends strToAdd within bufferLength bytes in total; 0, or -1 when it was cut or absent.
VN_EXPORT int vnStrcat(char *trustedBuffer, int bufferLength, const char *strToAdd);
VN_EXPORT void *myrealloc(void *ptr, size_t size);
// The directory part of a path (before its last '/' or '\\'), or null when there is none.
VN_EXPORT char *getLowestDir_(const char *filePath);

// Long options: ostr lists names each followed by '|' (no argument) or ':' (one
// argument). Returns the matched name (in a library copy of ostr), null at the end of
// the options, or ":" after an error written to *errMsg (else to stderr). Uses optind
// and optarg of <unistd.h>.
VN_EXPORT char *my_getopt(int nargc, char **nargv, const char *ostr, char **errMsg);
