// The Elasticsearch client of the monitor library: queries, writes, bulk loading, index
// creation and the result window, rotating over the configured servers, with the error
// replies logged and the bodies that caused them saved.
#include "monitor.h"
#include "vorn.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t REPLY_START = 65536;
constexpr size_t ERROR_EXCERPT = 500;
// The saved bodies are cleaned at the first and then every this many occasions.
constexpr unsigned CLEAN_EVERY = 128;

curl_slist *headers = nullptr;

// The body of the last esput or esget with a body, and the read position of the upload.
struct {
  const char *text = nullptr;
  size_t len = 0;
  size_t pos = 0;
} current;

// The reply of the last esget, always ending with a zero.
struct {
  char *data = nullptr;
  size_t size = 0;
  size_t len = 0;
} reply;

CURLcode lastResult = CURLE_OK;
unsigned putChunks = 0;
unsigned savedErrors = 0;
// Whether the query under way has a body of its own to save.
bool queryHasBody = false;

const char *cleanDir() {
  return log_mode != 0 ? "." : log_dir;
}

bool reportsError(const char *chunk, size_t n) {
  static constexpr char ERR[] = "\"error\":";
  static constexpr char MISSING[] = "\"type\":\"document_missing_exception";
  return memmem(chunk, n, ERR, sizeof ERR - 1) && !memmem(chunk, n, MISSING, sizeof MISSING - 1);
}

void logError(const char *what, const char *chunk, size_t n) {
  const char *at = static_cast<const char *>(memmem(chunk, n, "\"error\":", 8));
  size_t left = size_t(chunk + n - at);
  std::string excerpt(at, std::min(left, ERROR_EXCERPT));
  vnSysLog(LOG_ERR, "%s error: %s", what, excerpt.c_str());
}

// The file has a fixed name in a directory others may write to (the current one of a
// tool): a link planted there must not redirect the write.
void saveBody() {
  if (!current.text) return;
  std::string path = log_mode != 0 ? std::string("putbody.") + ltime()
                                   : std::string(log_dir) + "/putbody." + ltime();
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    vnSysLog(LOG_ERR, "saveBody: cannot open %s: %m", path.c_str());
    return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
    vnSysLog(LOG_ERR, "saveBody: %s is not a regular file", path.c_str());
    close(fd);
    return;
  }
  for (size_t done = 0; done < current.len;) {
    ssize_t n = write(fd, current.text + done, current.len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
}

bool growReply(size_t need) {
  if (need <= reply.size) return true;
  size_t size = reply.size ? reply.size : REPLY_START;
  while (size < need) size *= 2;
  char *data = static_cast<char *>(realloc(reply.data, size));
  if (!data) return false;
  reply.data = data;
  reply.size = size;
  return true;
}

size_t getWrite(char *chunk, size_t size, size_t nmemb, void *) {
  size_t n = size * nmemb;
  if (growReply(reply.len + n + 1)) {
    memcpy(reply.data + reply.len, chunk, n);
    reply.len += n;
    reply.data[reply.len] = '\0';
  }
  if (es_error_log == 1 && reportsError(chunk, n)) {
    logError("get", chunk, n);
    if (queryHasBody) {
      saveBody();
      if (savedErrors++ % CLEAN_EVERY == 0) clean_put_body(cleanDir());
    }
  }
  return n;
}

size_t putWrite(char *chunk, size_t size, size_t nmemb, void *) {
  size_t n = size * nmemb;
  if (reportsError(chunk, n)) {
    logError("put", chunk, n);
    saveBody();
  }
  if (putChunks++ % CLEAN_EVERY == 0) clean_put_body(cleanDir());
  return n;
}

size_t putRead(char *out, size_t size, size_t nitems, void *) {
  size_t n = std::min(size * nitems, current.len - current.pos);
  memcpy(out, current.text + current.pos, n);
  current.pos += n;
  return n;
}

// Sends the request prepared on c to each server in turn, starting at the one that answered
// last, until one answers. Between passes over all servers it waits 10 s; a tool gives up
// after tool_tries passes. prepare runs before every attempt.
template <class Prepare>
bool rotate(CURL *c, const char *what, const char *suffix, Prepare prepare) {
  int passes = 0;
  for (int i = goodurl;; i++) {
    if (i >= esurl->num) {
      vnSysLog(LOG_ERR, "%s %s failed %s", what, suffix, curl_easy_strerror(lastResult));
      if (log_mode != 0 && ++passes >= tool_tries) return false;
      monSleep_(10);
      i = 0;
    }
    std::string url = std::string(esurl->url[i]) + "/" + suffix;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    prepare();
    lastResult = curl_easy_perform(c);
    if (lastResult == CURLE_OK) {
      goodurl = i;
      return true;
    }
  }
}

CURL *newClient() {
  create_header();
  CURL *c = curl_easy_init();
  if (!c) return nullptr;
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (es_password) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_USERNAME, es_username ? es_username : "elastic");
    curl_easy_setopt(c, CURLOPT_PASSWORD, es_password);
  }
  if (log_mode != 0 && tool_timeout > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, long(tool_timeout));
  return c;
}

bool noServer(const char *caller) {
  if (esurl && esurl->num > 0) return false;
  vnSysLog(LOG_ERR, "%s: no Elasticsearch server is configured", caller);
  return true;
}

} // namespace

void create_header() {
  if (!headers) headers = curl_slist_append(nullptr, "Content-Type: application/json");
}

const char *ltime() {
  return "log";
}

void esClientReset_() {
  free(reply.data);
  reply = {};
  current = {};
  putChunks = savedErrors = 0;
  goodurl = 0;
}

size_t esReplyCapacity_() {
  return reply.size;
}

const char *esget(const char *suffix, const char *body, size_t len) {
  if (noServer("esget") || !growReply(REPLY_START)) return nullptr;
  CURL *c = newClient();
  if (!c) return nullptr;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, getWrite);
  queryHasBody = body && *body && len > 0;
  if (queryHasBody) current = {body, len, 0};
  if (body && *body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body);
    if (len == 0) curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
  }
  bool ok = rotate(c, "get", suffix, [] {
    reply.len = 0;
    reply.data[0] = '\0';
  });
  curl_easy_cleanup(c);
  queryHasBody = false;
  return ok ? reply.data : nullptr;
}

int esput(const char *suffix, const char *body, size_t len) {
  if (len == 0) return 0;
  if (noServer("esput")) return -1;
  CURL *c = newClient();
  if (!c) return -1;
  current = {body, len, 0};
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, putRead);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(len));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, putWrite);
  bool ok = rotate(c, "put", suffix, [] { current.pos = 0; });
  curl_easy_cleanup(c);
  return ok ? 0 : -1;
}

void new_buffer(buffer *b, const char *index) {
  *b = buffer{};
  b->index = strdup(index ? index : "");
  b->json = static_cast<char *>(malloc(ES_JSON_SIZE));
  b->bulk = static_cast<char *>(malloc(ES_BULK_SIZE));
  if (!b->index || !b->json || !b->bulk) {
    vnSysLog(LOG_ERR, "%s: malloc failed", "new_buffer");
    return;
  }
  b->json[0] = b->bulk[0] = '\0';
  b->jsonlenmax = ES_JSON_SIZE;
  b->bulklenmax = ES_BULK_SIZE;
}

void destroy_buffer(buffer *b) {
  free(b->index);
  free(b->json);
  free(b->bulk);
  b->index = b->json = b->bulk = nullptr;
  b->jsonlen = b->bulklen = b->jsonlenmax = b->bulklenmax = 0;
}

void adjust_json(buffer *b) {
  if (b->jsonlenmax >= b->jsonlen + 1) return;
  char *json = static_cast<char *>(realloc(b->json, size_t(b->jsonlen) + 1));
  if (!json) {
    vnSysLog(LOG_ERR, "%s: malloc failed", "adjust_json");
    return;
  }
  b->json = json;
  b->jsonlenmax = b->jsonlen + 1;
}

void updatebulk(buffer *b, const char *head, const char *tail, int mode) {
  if (head) {
    size_t h = strlen(head), t = tail ? strlen(tail) : 0;
    size_t need = size_t(b->bulklen) + h + size_t(b->jsonlen) + t + 1;
    if (need > size_t(b->bulklenmax)) {
      size_t size = std::max(need, size_t(b->bulklenmax) * 2);
      char *bulk = static_cast<char *>(realloc(b->bulk, size));
      if (!bulk) {
        vnSysLog(LOG_ERR, "%s: malloc failed", "updatebulk");
        return;
      }
      b->bulk = bulk;
      b->bulklenmax = int(size);
    }
    char *at = b->bulk + b->bulklen;
    memcpy(at, head, h);
    memcpy(at + h, b->json, size_t(b->jsonlen));
    if (t) memcpy(at + h + size_t(b->jsonlen), tail, t);
    b->bulklen += int(h + size_t(b->jsonlen) + t);
    b->bulk[b->bulklen] = '\0';
  }
  if (b->bulklen >= ES_BULK_SIZE || (mode == 1 && b->bulklen > 0)) {
    std::string suffix = std::string(b->index) + "/_bulk";
    esget(suffix.c_str(), b->bulk, size_t(b->bulklen));
    b->bulklen = 0;
    b->bulk[0] = '\0';
  }
}

void set_maxquery(int maxquery) {
  char body[128];
  int n = snprintf(body, sizeof body, "{\"index\":{\"max_result_window\":\"%d\"}}", maxquery);
  for (const char *index : {"jobs/_settings", "jobs-time/_settings", "hosts-time/_settings"})
    esput(index, body, size_t(n));
}

int createIndex(const char *index, const char *mappings) {
  std::string body = "{\"settings\":{";
  if (esurl && esurl->num == 1) body += "\"index\":{\"number_of_replicas\":0}";
  body += "}";
  if (mappings) body += std::string(",\"mappings\":{\"properties\":") + mappings + "}";
  body += "}";
  // A cut body would be sent as broken JSON.
  if (body.size() > 4095) {
    vnSysLog(LOG_ERR, "%s: the mappings of index %s are too long", "createIndex", index);
    return 1;
  }
  es_error_log = 0;
  const char *r = esget(index, nullptr, 0);
  es_error_log = 1;
  if (!r || !*r) return 1;
  if (!strstr(r, "index_not_found_exception") && !strstr(r, "no such index")) return 0;
  return esput(index, body.c_str(), body.size()) == 0 ? 0 : 1;
}

void clean_put_body_now_(const char *dir) {
  DIR *d = opendir(dir);
  if (!d) return;
  const time_t oldest = monTime_() - PUTBODY_MAX_AGE;
  while (const dirent *e = readdir(d)) {
    if (strncmp(e->d_name, "putbody.", 8) != 0) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
      continue;
    if (st.st_mtime <= oldest) unlinkat(dirfd(d), e->d_name, 0);
  }
  closedir(d);
}

// The caller goes on at once: an intermediate child starts the cleaner and ends, so the
// cleaner belongs to init, which reaps it, and the caller reaps only the short-lived child.
void clean_put_body(const char *dir) {
  pid_t child = fork();
  if (child < 0) return;
  if (child == 0) {
    pid_t cleaner = fork();
    if (cleaner == 0) {
      clean_put_body_now_(dir);
      _exit(0);
    }
    _exit(0);
  }
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}
