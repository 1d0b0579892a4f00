// The custom output format engine: reads the user's field list and delimiter once per
// process, prints the header line, then one row per call.
#include "customf.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

enum class State { Unread, Ready, Failed };

State state = State::Unread;
customChoice choice;

// Cuts the delimiter specification off the end of the format and takes its character.
void takeDelimiter(char *format, char &delimiter) {
  char *spec = strstr(format, "delimiter='");
  if (!spec) spec = strstr(format, "delimiter=\"");
  if (!spec) return;
  // A specification that ends at its quote names no character: the blank stays.
  if (spec[11] != '\0') delimiter = spec[11];
  if (spec == format)
    *format = '\0';
  else
    spec[-1] = '\0';
}

// The position of the first field with a name equal to word, ignoring case; -1 if none.
int findField(const customF *fields, const char *word) {
  for (int i = 0; fields[i].fieldName; i++) {
    const char *name = fields[i].fieldName;
    while (*name) {
      const char *end = strchr(name, ':');
      const size_t len = end ? (size_t)(end - name) : strlen(name);
      if (len == strlen(word) && strncasecmp(name, word, len) == 0) return i;
      if (!end) break;
      name = end + 1;
    }
  }
  return -1;
}

// The title of a field: its first name in upper case.
const char *title(const customF &field) {
  char first[256];
  snprintf(first, sizeof first, "%.*s", (int)strcspn(field.fieldName, ":"), field.fieldName);
  return strupr(first);
}

void printHeader(const customF *fields) {
  for (int i = 0; i < choice.count; i++) {
    if (i > 0) putchar(choice.delimiter);
    fputs(title(fields[choice.fields[i]]), stdout);
  }
  putchar('\n');
}

void printValue(const customF &field) {
  const char *fmt = field.fieldFormat;
  const size_t len = fmt ? strlen(fmt) : 0;
  if (len == 0) return;
  switch (fmt[len - 1]) {
  case 'f':
    printf(fmt, (double)*static_cast<const float *>(field.value));
    break;
  case 's': {
    const char *text = static_cast<const char *>(field.value);
    if (!text || !*text)
      fputs("-", stdout);
    else
      printf(fmt, text);
    break;
  }
  case 'd':
    printf(fmt, *static_cast<const int *>(field.value));
    break;
  default:
    break;
  }
}

} // namespace

int readCustomFormat(const customF *fields, char *format, customChoice *out) {
  out->count = 0;
  out->delimiter = ' ';
  takeDelimiter(format, out->delimiter);
  char *save = nullptr;
  for (char *word = strtok_r(format, " ", &save); word; word = strtok_r(nullptr, " ", &save)) {
    if (out->count == CUSTOMF_MAX_FIELDS) break;
    word[strcspn(word, ":")] = '\0';
    const int field = findField(fields, word);
    if (field < 0) {
      printf("Invalid field specs \"%s\"\n", word);
      printallfields(fields);
      return -1;
    }
    out->fields[out->count++] = field;
  }
  if (out->count == 0) {
    printf("Please specify fields\n");
    printallfields(fields);
    return -1;
  }
  return 0;
}

int printCustomFormat(const customF *fields, char *format, int noHeader) {
  if (state == State::Unread) {
    state = readCustomFormat(fields, format, &choice) == 0 ? State::Ready : State::Failed;
    if (state == State::Ready && !noHeader) printHeader(fields);
  }
  if (state == State::Failed) return -1;
  for (int i = 0; i < choice.count; i++) {
    if (i > 0) putchar(choice.delimiter);
    printValue(fields[choice.fields[i]]);
  }
  putchar('\n');
  return 0;
}

void printallfields(const customF *fields) {
  printf("\nValid fields are:\n");
  int width = 0;
  for (int i = 0; fields[i].fieldName; i++) {
    char name[1024];
    snprintf(name, sizeof name, "%s", fields[i].fieldName);
    for (char *c = name; *c; c++)
      if (*c == ':') *c = '|';
    printf(i == 0 ? "%s" : ", %s", name);
    width += (int)strlen(name) + 2;
    if (width > 70) {
      putchar('\n');
      width = 0;
    }
  }
  putchar('\n');
}

char *strupr(const char *text) {
  static char upper[256];
  size_t i = 0;
  for (; text && text[i] && i < sizeof upper - 1; i++)
    upper[i] = (char)toupper((unsigned char)text[i]);
  upper[i] = '\0';
  return upper;
}
