// hostmetrics: asks Elasticsearch for a host's documents of the last hour in "hosts-time"
// and prints its CPU, memory, I/O and slot utilisation as JSON arrays. The reply is read by
// plain text search for its keys, not parsed as JSON: the portal's charts are drawn from
// exactly what that search finds.
#include "hostmetrics.h"
#include "monitor.h"
#include "monitor.json.h"
#include "vorn.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int DEFAULT_SAMPLES = 500;
constexpr size_t MAX_NUMBER = 127;
const char *const EMPTY_ANSWER = "[]\n[]\n[]\n[]\n";

size_t count(const char *text, const char *key) {
  size_t n = 0;
  for (const char *p = strstr(text, key); p; p = strstr(p + strlen(key), key)) n++;
  return n;
}

// The value right after the key's colon: a run of digits and dots, anything else is 0.
float numberAt(const char *key) {
  const char *p = strchr(key, ':') + 1;
  size_t n = 0;
  char digits[MAX_NUMBER + 1];
  while (n < MAX_NUMBER && ((p[n] >= '0' && p[n] <= '9') || p[n] == '.')) {
    digits[n] = p[n];
    n++;
  }
  digits[n] = '\0';
  return n ? strtof(digits, nullptr) : 0.0f;
}

// A quoted whole-second UTC time after the key's colon, in milliseconds; false when it is not
// written exactly so.
bool timeAt(const char *key, int64_t &ms) {
  const char *colon = strchr(key, ':');
  if (colon[1] == '\0') return false;
  const char *start = colon + 2;
  const char *end = strchr(start, '"');
  if (!end || size_t(end - start) > MAX_NUMBER) return false;
  std::string text(start, size_t(end - start));
  struct tm tm {};
  const char *rest = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  if (!rest || *rest != '\0') return false;
  ms = int64_t(timegm(&tm)) * 1000;
  return true;
}

// The k-th occurrence of key fills sample k.
template <class Fill>
void pass(const char *reply, const char *key, std::vector<dataS> &s, Fill fill) {
  size_t k = 0;
  for (const char *p = strstr(reply, key); p && k < s.size(); p = strstr(p + strlen(key), key))
    fill(s[k++], p);
}

bool digitsOnly(const char *s) {
  if (!*s) return false;
  for (; *s; s++)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// The raw reply for whoever debugs the portal; the name is fixed in the current directory,
// so a link planted there is not followed.
void writeDebugReply(const char *reply) {
  int fd = open("esdata.json", O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    vnSysLog(LOG_ERR, "hostmetrics: cannot write esdata.json: %m");
    return;
  }
  if (ftruncate(fd, 0) == 0) {
    size_t len = strlen(reply);
    for (size_t done = 0; done < len;) {
      ssize_t n = write(fd, reply + done, len - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += size_t(n);
    }
  }
  close(fd);
}

int usage(const char *prog) {
  fprintf(stderr, "Usage: %s hostname [num_of_data]\n", prog);
  fprintf(stderr, "Set environment ES_DEBUG to output esdata.json\n");
  return 1;
}

int emptyAnswer() {
  fputs(EMPTY_ANSWER, stdout);
  return 0;
}

} // namespace

std::string hostQueryBody(const std::string &host, const std::string &cluster) {
  return "{\"query\":{\"bool\":{\"must\":[{\"match\":{\"name\":{\"query\":\"" +
         jsonText(host.c_str()) + "\",\"operator\":\"and\"}}},{\"match\":{\"cluster\":\"" +
         jsonText(cluster.c_str()) + "\"}},{\"range\":{\"@timestamp\":{\"gt\":\"now-1h\"}}}]}}}";
}

bool samplesFromReply(const char *reply, std::vector<dataS> &samples) {
  samples.assign(count(reply, "\"slotUt\":"), dataS{0, 0, 0, 0, 0});
  pass(reply, "\"slotUt\":", samples, [](dataS &d, const char *p) { d.slotUt = numberAt(p); });
  pass(reply, "\"memUt\":", samples, [](dataS &d, const char *p) { d.memUt = numberAt(p); });
  pass(reply, "\"io\":", samples, [](dataS &d, const char *p) { d.io = numberAt(p); });
  pass(reply, "\"r15s\":", samples, [](dataS &d, const char *p) {
    const char *from = p + strlen("\"r15s\":");
    if (*from) from++;
    if (const char *ut = strstr(from, "\"ut\":")) d.ut = numberAt(ut);
  });
  bool ok = true;
  pass(reply, "\"@timestamp\":", samples, [&ok](dataS &d, const char *p) {
    if (ok) ok = timeAt(p, d.timestamp);
  });
  return ok;
}

std::string formatSamples(std::vector<dataS> samples) {
  std::sort(samples.begin(), samples.end(),
            [](const dataS &a, const dataS &b) { return a.timestamp < b.timestamp; });
  std::string out;
  char pair[64];
  for (float dataS::*field : {&dataS::ut, &dataS::memUt, &dataS::io, &dataS::slotUt}) {
    out += '[';
    for (size_t i = 0; i < samples.size(); i++) {
      snprintf(pair, sizeof pair, "%s[%ld,%.4f]", i ? "," : "", long(samples[i].timestamp),
               double(samples[i].*field));
      out += pair;
    }
    out += "]\n";
  }
  return out;
}

int hostmetricsMain(int argc, char **argv) {
  const char *prog = argc > 0 ? argv[0] : "hostmetrics";
  if (argc < 2) return usage(prog);
  int wanted = DEFAULT_SAMPLES;
  if (argc > 2) {
    if (!digitsOnly(argv[2])) return usage(prog);
    errno = 0;
    long n = strtol(argv[2], nullptr, 10);
    if (n < 1 || n > 1000000000 || errno == ERANGE) return usage(prog);
    wanted = int(n);
  }
  const char *cluster = vnGetClusterName();
  if (!cluster) return emptyAnswer();
  std::string clusterName = cluster;
  log_mode = 1;
  setenv("VN_NTRIES", "1", 1);
  if (initialization(prog) != 0) return emptyAnswer();

  std::string body = hostQueryBody(argv[1], clusterName);
  std::string suffix = "hosts-time/_search?size=" + std::to_string(wanted);
  const char *reply = esget(suffix.c_str(), body.c_str(), body.size());
  if (!reply || !*reply) return emptyAnswer();
  if (getenv("ES_DEBUG")) writeDebugReply(reply);

  std::vector<dataS> samples;
  if (!samplesFromReply(reply, samples)) return emptyAnswer();
  std::string out = formatSamples(std::move(samples));
  fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
