// Custom output formats of the -o option: the user names the columns and their
// separator; the command describes its fields and prints one row per object.
#pragma once

// One field a command offers. fieldName holds one or more names separated by ':', the
// first being the column title; the last character of fieldFormat says how value is
// read: 'f' a float, 's' the text itself, 'd' an int. A table ends with a null fieldName.
struct customF {
  const char *fieldName;
  const char *fieldFormat;
  const void *value;
};

// The most fields one format may choose; further words are ignored.
inline constexpr int CUSTOMF_MAX_FIELDS = 100;

// What a format chooses: field positions in the table, in the format's order, and the
// character between columns.
struct customChoice {
  int fields[CUSTOMF_MAX_FIELDS];
  int count;
  char delimiter;
};

// Reads a format against a field table, splitting the format in place. 0, or -1 after
// printing why (no field, or a word that matches none) and the field list.
int readCustomFormat(const customF *fields, char *format, customChoice *choice);

// Prints the row of the object the table describes now. The first call reads the format
// (splitting it in place; pass the same text every time) and prints the header line
// unless noHeader is set. Returns 0, or -1 after printing why when the format names no
// field or a word that matches none; every later call then fails the same way.
int printCustomFormat(const customF *fields, char *format, int noHeader);

// Prints the accepted field names ("\nValid fields are:" and the names).
void printallfields(const customF *fields);

// The text in upper case, in a 256-byte buffer overwritten by the next call.
char *strupr(const char *text);
