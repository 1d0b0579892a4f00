// The site's external user data: extra fields per user that the monitor service adds to
// the documents of some indexes, read from the file the site's user-data command writes.
#include "monitor.h"
#include "monitor.json.h"
#include "vorn.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

const char *user_data_file = "/tmp/statwatch_user_data";

namespace {

constexpr int USER_DATA_LINE = 2048;
constexpr size_t FRAGMENT_MAX = 2047;
constexpr int USER_TABLE_BUCKETS = 65537;
const char *const WORD_SEPARATORS = " \t,\r\n";

hashtable *userTable = nullptr;
char **indexNames = nullptr;
int numIndexNames = 0;
char **fieldNames = nullptr;
int numFieldNames = 0;

// Takes both by reference and leaves them null and 0, so releasing the same list twice does no
// harm.
void freeWords(char **&words, int &count) {
  for (int i = 0; i < count; i++) free(words[i]);
  free(words);
  words = nullptr;
  count = 0;
}

void releasePrevious() {
  if (userTable) {
    hashtable_it it;
    ht_start_iterate(userTable, &it);
    // The fragments were made with strdup() and are freed one by one while the table can still be
    // walked.
    char *key = nullptr;
    while (void *fragment = ht_iterate(&it, &key)) free(fragment);
    ht_free(userTable);
    userTable = nullptr;
  }
  freeWords(indexNames, numIndexNames);
  freeWords(fieldNames, numFieldNames);
}

// The file has a fixed name in a directory everyone may write to: it is used only when it is
// a regular file of root or of this process's user that no one else may change.
FILE *openUserData() {
  // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps a FIFO from
  // blocking the open. The checks then use the descriptor, so they apply to the very file that is
  // read.
  int fd = open(user_data_file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) ||
      (st.st_mode & (S_IWGRP | S_IWOTH))) {
    vnSysLog(LOG_ERR,
             "External user data file %s is not a regular file of root or of this user "
             "writable by its owner alone: ignored",
             user_data_file);
    close(fd);
    return nullptr;
  }
  // On success the stream owns the descriptor and fclose() closes both; on failure it must be
  // closed here.
  FILE *fp = fdopen(fd, "r");
  if (!fp) close(fd);
  return fp;
}

// words must be null on entry, which releasePrevious() sees to: at the end of the file nothing is
// assigned, and an old list would pass for a new one.
bool readNames(FILE *fp, int lineNo, char **&words, int &count) {
  char line[USER_DATA_LINE];
  if (fgets(line, sizeof line, fp)) words = assignc(line, &count);
  if (words) return true;
  vnSysLog(LOG_ERR, "External user data format error: line %d", lineNo);
  return false;
}

void readUsers(FILE *fp) {
  char line[USER_DATA_LINE];
  // Starts at 3 because readNames() has taken the first two lines from the same stream.
  for (int lineNo = 3; fgets(line, sizeof line, fp); lineNo++) {
    int count = 0;
    char **words = assignc(line, &count);
    // A line without words, a blank one too, ends the reading; users read so far stay in the
    // table.
    if (!words) {
      vnSysLog(LOG_ERR, "External user data format error: line %d: %s", lineNo, line);
      return;
    }
    // The first word is the user, so with two fields "bob d2" has 1 value and is refused. Surplus
    // words are ignored.
    if (count - 1 < numFieldNames) {
      vnSysLog(LOG_ERR, "External user data format error: line %d", lineNo);
      freeWords(words, count);
      return;
    }
    // The fragment goes into JSON documents: a quote in a word must stay text.
    std::string fragment;
    // Fields dept and site with "bob d2,s2" give "dept":"d2","site":"s2", with no braces and no
    // comma at the end.
    for (int i = 0; i < numFieldNames; i++) {
      fragment += '"';
      appendJsonText(fragment, fieldNames[i]);
      fragment += "\":\"";
      appendJsonText(fragment, words[i + 1]);
      fragment += i + 1 < numFieldNames ? "\"," : "\"";
    }
    if (fragment.size() > FRAGMENT_MAX) fragment.resize(FRAGMENT_MAX);
    // A user named twice keeps the later line. The older fragment is freed first; for a new user
    // this frees null.
    free(ht_get(userTable, words[0]));
    ht_set(userTable, words[0], strdup(fragment.c_str()));
    freeWords(words, count);
  }
}

} // namespace

// The caller owns the array and each word in it. Null with a count of 0 means no words or no
// memory.
char **assignc(const char *text, int *count) {
  *count = 0;
  if (!text) return nullptr;
  std::string copy = text;
  char **words = nullptr;
  char *save = nullptr;
  for (char *w = strtok_r(copy.data(), WORD_SEPARATORS, &save); w;
       w = strtok_r(nullptr, WORD_SEPARATORS, &save)) {
    char **more = static_cast<char **>(realloc(words, sizeof(char *) * size_t(*count + 1)));
    char *word = more ? strdup(w) : nullptr;
    // realloc() may have moved the array, so words must follow it even when strdup() failed, or
    // freeWords() would free the old address.
    if (more) words = more;
    if (!word) {
      freeWords(words, *count);
      return nullptr;
    }
    words[(*count)++] = word;
  }
  return words;
}

hashtable *extern_user_data(const char *index) {
  if (!ecol) return nullptr;
  FILE *fp = openUserData();
  if (!fp) return nullptr;
  releasePrevious();
  if (!readNames(fp, 1, indexNames, numIndexNames) ||
      !readNames(fp, 2, fieldNames, numFieldNames)) {
    fclose(fp);
    return nullptr;
  }
  bool wanted = false;
  for (int i = 0; i < numIndexNames && !wanted; i++) wanted = strcmp(indexNames[i], index) == 0;
  if (!wanted) {
    vnSysLog(LOG_INFO, "The index %s is not configured for getting external user data", index);
    fclose(fp);
    return nullptr;
  }
  userTable = ht_create(USER_TABLE_BUCKETS);
  if (userTable) readUsers(fp);
  fclose(fp);
  return userTable;
}
