// A stand-in for an Elasticsearch server on loopback: index creation and lookup, settings,
// documents, bulk loading, updates and a small search (match on fields, a range on
// "@timestamp" relative to now), with the error replies of a real server. On request it
// refuses (reads a request and closes without answering) or answers slowly, so that a
// client's rotation and time limit show. Every request is logged, one line each.
//
//   esstub [--name N] [--log FILE] [--docs FILE] [--refuse] [--delay-ms MS] [--now EPOCH]
//          [--auth USER:PASSWORD] [--bodies FILE]
//
// A search evaluates the query's bool (must, should with minimum_should_match, must_not),
// term, match, wildcard, range, exists and match_all clauses; scripts match every document.
// Its size comes from the body, else from the URL, else 10; the total counts every match.
// --auth answers 401 to requests without that user's basic authentication; --bodies keeps
// every request's whole body, one line each.
//
// --docs holds one document per line: index, id and the document's JSON, separated by
// blanks; searches answer the document's text as it was written. It prints "port P" once
// it listens on 127.0.0.1. Control requests, always answered: POST /_stub/mode with the
// body "refuse", "answer" or "delay MS"; GET /_stub/bytes/N answers a JSON text of N bytes.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using nlohmann::json;

// The text is kept as it came and parsed again for each search, so a hit can answer it byte for
// byte.
struct Doc {
  std::string id;
  std::string raw;
};

// settings is JSON text that route pastes into its reply unparsed; docs stay in order of arrival,
// which is also the order of hits.
struct Index {
  std::string settings = "{}";
  std::vector<Doc> docs;
};

// path and query are target cut at the first "?"; auth is the whole Authorization value, scheme
// word included.
struct Request {
  std::string method, target, path, query, auth, body;
};

struct Reply {
  int status = 200;
  std::string body;
};

// Guards indexes and the writes to both log files. It is not recursive: route holds it while its
// handlers run, so nothing called from there may call logLine.
std::mutex mu;
std::map<std::string, Index> indexes;
std::string name = "es";
FILE *logFile = nullptr;
// Atomic because the connection threads read and change these two without taking mu.
std::atomic<bool> refusing{false};
std::atomic<int> delayMs{0};
// Zero means the real clock.
time_t fixedNow = 0;
// Plain "user:password"; empty switches the check off.
std::string wantAuth;
FILE *bodyFile = nullptr;

// Takes mu itself, so the caller must not hold it. The flush lets a test read the line at once and
// keeps it when a signal ends the program.
void logLine(const std::string &line) {
  if (!logFile) return;
  std::lock_guard<std::mutex> lock(mu);
  fprintf(logFile, "%s\n", line.c_str());
  fflush(logFile);
}

// max counts bytes of the input, before newlines grow to two characters: 400 newlines with max 400
// give 800 characters.
std::string oneLine(const std::string &text, size_t max) {
  std::string out;
  for (char c : text.substr(0, max)) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

std::string lower(std::string s) {
  for (auto &c : s) c = char(tolower((unsigned char)c));
  return s;
}

// Reads one request: the head up to the blank line, then as many body bytes as Content-Length
// says. False means the peer closed, a read failed or the head grew too long; the caller then
// closes the socket.
bool readRequest(int fd, Request &r) {
  std::string in;
  char buf[65536];
  size_t end;
  // The blank line may be split between two reads, so the whole text is searched again after each
  // one.
  while ((end = in.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || in.size() > (1u << 20)) return false;
    in.append(buf, size_t(n));
  }
  std::istringstream head(in.substr(0, end));
  std::string line;
  std::getline(head, line);
  std::istringstream first(line);
  first >> r.method >> r.target;
  size_t length = 0;
  bool expect = false;
  while (std::getline(head, line)) {
    // getline cuts at "\n" only, which leaves the "\r" of each header line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = lower(line.substr(0, colon)), value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (key == "content-length") length = std::stoul(value);
    if (key == "authorization") r.auth = value;
    if (key == "expect" && lower(value) == "100-continue") expect = true;
  }
  // The last read of the head may have brought some of the body along. With a length of 10 and 4
  // bytes already here, the loop below asks for the other 6.
  r.body = in.substr(end + 4);
  // A client that sent this header may hold its body back until it sees the interim reply, so it
  // must go out before the loop waits for the body.
  if (expect && r.body.size() < length) {
    static const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
    if (write(fd, cont, sizeof cont - 1) < 0) return false;
  }
  while (r.body.size() < length) {
    ssize_t n = read(fd, buf, std::min(sizeof buf, length - r.body.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    r.body.append(buf, size_t(n));
  }
  size_t q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  return true;
}

// Builds the error shape clients look into: type and reason appear at the top and again in
// root_cause, and the body repeats the HTTP status.
Reply error(int status, const std::string &type, const std::string &reason) {
  json e = {{"error",
             {{"root_cause", json::array({{{"type", type}, {"reason", reason}}})},
              {"type", type},
              {"reason", reason}}},
            {"status", status}};
  return {status, e.dump()};
}

Reply noIndex(const std::string &index) {
  return error(404, "index_not_found_exception", "no such index [" + index + "]");
}

// Empty parts are dropped, so "/logs//_doc/1/" gives "logs", "_doc" and "1".
std::vector<std::string> split(const std::string &path) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(path);
  while (std::getline(in, part, '/'))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

time_t now() {
  return fixedNow ? fixedNow : time(nullptr);
}

// Reads the text as UTC; timegm is used because mktime would apply the local zone. Parsing stops
// after the seconds, so "2024-01-01T10:00:00.123Z" counts as 10:00:00. Text of another form gives
// no value.
std::optional<time_t> parseTime(const std::string &text) {
  struct tm tm {};
  const char *end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!end) return std::nullopt;
  return timegm(&tm);
}

// A pattern of "*" (any run) and "?" (any one byte) against a whole text.
bool wildcard(const std::string &p, const std::string &t, size_t i = 0, size_t j = 0) {
  for (; i < p.size(); ++i, ++j) {
    // Tries every length for the run, from empty to the whole rest. For "a*c" on "abc", the tail
    // "c" fails against "bc" at k=1 and matches "c" at k=2. The recursive call handles the
    // remaining pattern, so the loop never goes on past a star.
    if (p[i] == '*') {
      for (size_t k = j; k <= t.size(); ++k)
        if (wildcard(p, t, i + 1, k)) return true;
      return false;
    }
    if (j >= t.size() || (p[i] != '?' && p[i] != t[j])) return false;
  }
  // The pattern is used up; the text must be too, or "ab" would match "abc".
  return j == t.size();
}

// A clause's value, written plainly or as {"value": v} / {"query": v}.
const json &plain(const json &v, const char *key) {
  // Returns a reference into v, so v must outlive the result.
  return v.is_object() && v.contains(key) ? v[key] : v;
}

// A range bound on "@timestamp" given as "now-Nh", "now-Nm" or "now-Ns".
bool timestampAfter(const json &doc, const std::string &gt) {
  if (gt.rfind("now-", 0) != 0 || !doc.contains("@timestamp") || !doc["@timestamp"].is_string())
    return false;
  // atol stops at the unit letter: "now-15m" gives 15 and 'm', thus 900 seconds.
  long n = atol(gt.c_str() + 4);
  char unit = gt.back();
  long seconds = unit == 'h' ? n * 3600 : unit == 'm' ? n * 60 : n;
  auto t = parseTime(doc["@timestamp"].get<std::string>());
  // Strictly later: with now at 10000 and "now-15m", a document stamped 9100 is out and 9101 is
  // in.
  return t && *t > now() - seconds;
}

bool inRange(const json &doc, const std::string &field, const json &bounds) {
  if (field == "@timestamp" && bounds.contains("gt") && bounds["gt"].is_string())
    return timestampAfter(doc, bounds["gt"].get<std::string>());
  // A missing or non-numeric field is outside every range.
  if (!doc.contains(field) || !doc[field].is_number()) return false;
  double x = doc[field].get<double>();
  // All bounds must hold together: 5 passes {"gte": 5, "lt": 10} and 10 does not. Bounds that are
  // not numbers are passed over.
  for (const auto &[rel, b] : bounds.items()) {
    if (!b.is_number()) continue;
    double v = b.get<double>();
    if ((rel == "gt" && !(x > v)) || (rel == "gte" && !(x >= v)) || (rel == "lt" && !(x < v)) ||
        (rel == "lte" && !(x <= v)))
      return false;
  }
  return true;
}

// Declared early because boolQuery and evaluate call each other for nested queries.
bool evaluate(const json &doc, const json &q);

// Accepts a list or a single clause and gives the same result for both; an absent key gives none.
// The pointers lead into b and are valid only as long as it is.
std::vector<const json *> clauses(const json &b, const char *key) {
  std::vector<const json *> out;
  if (!b.contains(key)) return out;
  if (b[key].is_array())
    for (const auto &c : b[key]) out.push_back(&c);
  else
    out.push_back(&b[key]);
  return out;
}

bool boolQuery(const json &doc, const json &b) {
  for (const json *c : clauses(b, "must"))
    if (!evaluate(doc, *c)) return false;
  for (const json *c : clauses(b, "must_not"))
    if (evaluate(doc, *c)) return false;
  auto should = clauses(b, "should");
  if (should.empty()) return true;
  long least = b.contains("must") || b.contains("must_not") ? 0 : 1;
  if (b.contains("minimum_should_match") && b["minimum_should_match"].is_number())
    least = b["minimum_should_match"].get<long>();
  // Each match adds one: if one of three clauses matches and minimum_should_match is 2, hit is 1
  // and the document is left out.
  long hit = 0;
  for (const json *c : should) hit += evaluate(doc, *c);
  return hit >= least;
}

// Clauses it does not know match every document, as a lenient server would.
bool evaluate(const json &doc, const json &q) {
  if (!q.is_object() || q.empty()) return true;
  // A clause is an object with its kind as the key, so the first entry is taken as the whole
  // clause.
  const std::string &kind = q.begin().key();
  const json &body = q.begin().value();
  if (kind == "bool") return boolQuery(doc, body);
  // Handled before the loop because its body names the field as a value, not as a key. A field
  // holding null counts as absent.
  if (kind == "exists") {
    std::string f = body.value("field", "");
    return doc.contains(f) && !doc[f].is_null();
  }
  if (!body.is_object()) return true;
  // Every field listed must pass. An empty body, as in match_all, leaves nothing to fail and so
  // matches.
  for (const auto &[field, want] : body.items()) {
    if (kind == "term" || kind == "match") {
      // Compares JSON values without any text analysis: 3 equals 3.0, but "3" does not equal 3,
      // nor "error" "Error".
      if (!doc.contains(field) || doc[field] != plain(want, kind == "term" ? "value" : "query"))
        return false;
    } else if (kind == "wildcard") {
      const json &p = plain(want, "value");
      if (!doc.contains(field) || !doc[field].is_string() || !p.is_string() ||
          !wildcard(p.get<std::string>(), doc[field].get<std::string>()))
        return false;
    } else if (kind == "range") {
      if (!inRange(doc, field, want)) return false;
    }
  }
  return true;
}

bool matches(const json &doc, const json &query) {
  return !query.is_object() || !query.contains("query") || evaluate(doc, query["query"]);
}

// Runs with mu held by route, as do storeDoc and bulk.
Reply search(const std::string &index, const Request &r) {
  auto it = indexes.find(index);
  if (it == indexes.end()) return noIndex(index);
  json query = json::object();
  if (!r.body.empty()) {
    // With exceptions off, bad JSON comes back as a discarded value, which becomes a 400 reply
    // here.
    query = json::parse(r.body, nullptr, false);
    if (query.is_discarded()) return error(400, "parsing_exception", "bad query");
  }
  size_t size = 10;
  // The 5 skips "size=", and stoul stops at the first non-digit, so "size=20&pretty" gives 20.
  if (size_t at = r.query.find("size="); at != std::string::npos)
    size = std::stoul(r.query.substr(at + 5));
  if (query.is_object() && query.contains("size") && query["size"].is_number_unsigned())
    size = query["size"].get<size_t>();
  std::string hits;
  size_t n = 0;
  for (const auto &d : it->second.docs) {
    json doc = json::parse(d.raw, nullptr, false);
    if (doc.is_discarded() || !matches(doc, query)) continue;
    // Goes on counting instead of leaving the loop: with size 2 and five matches, two hits are
    // listed and the total is 5.
    if (n++ >= size) continue;
    if (!hits.empty()) hits += ",";
    // Uses the stored text, since dumping the parsed document would reorder its keys and change
    // its spacing.
    hits += "{\"_index\":\"" + index + "\",\"_id\":\"" + d.id +
            "\",\"_score\":1.0,\"_source\":" + d.raw + "}";
  }
  return {200,
          "{\"took\":1,\"timed_out\":false,\"hits\":{\"total\":{\"value\":" + std::to_string(n) +
              ",\"relation\":\"eq\"},\"max_score\":1.0,\"hits\":[" + hits + "]}}"};
}

Reply storeDoc(const std::string &index, const std::string &id, const std::string &raw) {
  if (json::parse(raw, nullptr, false).is_discarded())
    return error(400, "mapper_parsing_exception", "failed to parse");
  // Creates the index when it is new. This comes after the parse check, so a bad document leaves
  // no empty index behind.
  auto &docs = indexes[index].docs;
  for (auto &d : docs)
    if (d.id == id) {
      // Replaced in place, so the document keeps its position among the hits.
      d.raw = raw;
      return {200, "{\"_index\":\"" + index + "\",\"_id\":\"" + id + "\",\"result\":\"updated\"}"};
    }
  docs.push_back({id, raw});
  return {201, "{\"_index\":\"" + index + "\",\"_id\":\"" + id + "\",\"result\":\"created\"}"};
}

// Lines come in pairs, an action and then its document. A document that fails to parse only sets
// the errors flag: the rest is still stored and the reply stays 200, so the client must look at
// the flag.
Reply bulk(const std::string &index, const std::string &body) {
  std::istringstream in(body);
  std::string action, doc;
  int items = 0;
  bool errors = false;
  while (std::getline(in, action)) {
    if (action.empty()) continue;
    json a = json::parse(action, nullptr, false);
    if (a.is_discarded() || !a.is_object() || a.empty())
      return error(400, "parsing_exception", "bad action");
    std::string kind = a.begin().key();
    // An action without an ID gets the number of items handled so far, "0" for the first; one
    // without an index goes to the index of the URL.
    std::string id = a.begin()->value("_id", std::to_string(items));
    std::string target = a.begin()->value("_index", index);
    // A delete has no document line; reading one would swallow the next action.
    if (kind == "delete") continue;
    if (!std::getline(in, doc)) break;
    errors |= storeDoc(target, id, doc).status >= 400;
    items++;
  }
  return {200, "{\"took\":1,\"errors\":" + std::string(errors ? "true" : "false") +
                   ",\"items\":" + std::to_string(items) + "}"};
}

// Holds mu from here to the return, so requests are worked on one at a time and the handlers need
// no locking of their own.
Reply route(const Request &r) {
  auto parts = split(r.path);
  std::lock_guard<std::mutex> lock(mu);
  if (parts.size() == 3 && parts[0] == "_stub" && parts[1] == "bytes") {
    size_t n = std::stoul(parts[2]);
    // The text around the padding, {"pad":""}, is 10 bytes: N of 100 gives 90 letters, and an N
    // below 10 still gives 10 bytes.
    std::string pad = n > 10 ? std::string(n - 10, 'x') : std::string();
    return {200, "{\"pad\":\"" + pad + "\"}"};
  }
  if (parts.empty()) return {200, "{\"name\":\"" + name + "\",\"tagline\":\"stand-in\"}"};
  const std::string &index = parts[0];
  // Uses count because indexes[index] would create the index merely by asking.
  bool exists = indexes.count(index) > 0;
  if (parts.size() == 1) {
    if (r.method == "PUT") {
      if (exists)
        return error(400, "resource_already_exists_exception", "index [" + index + "] exists");
      // An empty body becomes "{}" so that the lookup below still yields valid JSON.
      indexes[index].settings = r.body.empty() ? "{}" : r.body;
      return {200,
              "{\"acknowledged\":true,\"shards_acknowledged\":true,\"index\":\"" + index + "\"}"};
    }
    if (r.method == "GET" || r.method == "HEAD") {
      if (!exists) return noIndex(index);
      return {200, "{\"" + index + "\":" + indexes[index].settings + "}"};
    }
  }
  // Empty for a bare index path; it then equals no operation and falls through to the 400 at the
  // end.
  const std::string &op = parts.size() > 1 ? parts[1] : "";
  if (op == "_settings" && r.method == "PUT") {
    if (!exists) return noIndex(index);
    return {200, "{\"acknowledged\":true}"};
  }
  if (op == "_search") return search(index, r);
  if (op == "_bulk") return bulk(index, r.body);
  if (op == "_doc" && parts.size() == 3) return storeDoc(index, parts[2], r.body);
  if (op == "_update" && parts.size() == 3) {
    // Without this test, looking through the documents of an unknown index would create it.
    if (exists)
      for (const auto &d : indexes[index].docs)
        if (d.id == parts[2]) return {200, "{\"result\":\"updated\"}"};
    return error(404, "document_missing_exception", "[" + parts[2] + "]: document missing");
  }
  return error(400, "illegal_argument_exception", "unknown request " + r.method + " " + r.path);
}

const char *statusText(int status) {
  switch (status) {
  case 200:
    return "OK";
  case 201:
    return "Created";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 404:
    return "Not Found";
  default:
    return "Error";
  }
}

// Turns each three bytes into four digits of six bits, with "=" for missing bytes: "a:b" gives
// "YTpi" and "a" gives "YQ==".
std::string base64(const std::string &in) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    // Without the unsigned cast, bytes above 127 would be sign-extended and spill into the other
    // bits.
    unsigned n = (unsigned char)in[i] << 16;
    if (i + 1 < in.size()) n |= (unsigned char)in[i + 1] << 8;
    if (i + 2 < in.size()) n |= (unsigned char)in[i + 2];
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += i + 1 < in.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? digits[n & 63] : '=';
  }
  return out;
}

// write may take only part of the text, so it repeats from where it stopped. On an error it gives
// up silently, as the client is gone.
void sendAll(int fd, const std::string &text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += size_t(n);
  }
}

// Handles one connection on its own thread: one request, at most one reply, and fd closed on every
// way out.
void serve(int fd) {
  Request r;
  if (!readRequest(fd, r)) {
    close(fd);
    return;
  }
  bool control = r.path.rfind("/_stub/mode", 0) == 0;
  // Logged before refusal, delay and authentication, so a test sees the attempts that got no
  // useful answer too.
  logLine(name + " " + r.method + " " + r.target + " auth=" + (r.auth.empty() ? "-" : r.auth) +
          " len=" + std::to_string(r.body.size()) + " body=" + oneLine(r.body, 400));
  if (control) {
    if (r.body == "refuse") refusing = true;
    if (r.body == "answer") refusing = false, delayMs = 0;
    if (r.body.rfind("delay ", 0) == 0) delayMs = atoi(r.body.c_str() + 6);
    sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    close(fd);
    return;
  }
  if (refusing) {
    logLine(name + " refused");
    close(fd);
    return;
  }
  // Sleeps without holding mu, so one slow answer does not hold up the others.
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
  if (bodyFile) {
    // The lock must end with this block, because route takes mu again below and would otherwise
    // wait on its own thread.
    std::lock_guard<std::mutex> lock(mu);
    fprintf(bodyFile, "%s\n", oneLine(r.body, r.body.size()).c_str());
    fflush(bodyFile);
  }
  // Checked before route, so a request with the wrong credentials changes nothing.
  Reply reply = !wantAuth.empty() && r.auth != "Basic " + base64(wantAuth)
                    ? error(401, "security_exception", "missing authentication credentials")
                    : route(r);
  std::string out =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + statusText(reply.status) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(reply.body.size()) +
      "\r\nConnection: close\r\n\r\n";
  // A HEAD reply keeps the Content-Length of the body it leaves out.
  if (r.method != "HEAD") out += reply.body;
  sendAll(fd, out);
  close(fd);
}

// Called while main reads its arguments, before any connection thread exists, and so without mu.
// Lines with fewer than two words are skipped. The JSON is not checked here; search passes over
// documents that do not parse.
void loadDocs(const std::string &path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string index, id, raw;
    if (!(words >> index >> id)) continue;
    std::getline(words, raw);
    while (!raw.empty() && raw.front() == ' ') raw.erase(0, 1);
    indexes[index].docs.push_back({id, raw});
  }
}

} // namespace

int main(int argc, char **argv) {
  // Writing to a client that has hung up then returns an error to sendAll instead of ending the
  // program.
  signal(SIGPIPE, SIG_IGN);
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // Moves i onto the option's value, so the loop does not read it as an option; a value missing
    // at the end gives an empty string.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--name")
      name = next();
    else if (a == "--log")
      logFile = fopen(next().c_str(), "a");
    else if (a == "--docs")
      loadDocs(next());
    else if (a == "--refuse")
      refusing = true;
    else if (a == "--delay-ms")
      delayMs = atoi(next().c_str());
    else if (a == "--now")
      fixedNow = atol(next().c_str());
    else if (a == "--auth")
      wantAuth = next();
    else if (a == "--bodies")
      bodyFile = fopen(next().c_str(), "a");
    else {
      fprintf(stderr, "esstub: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  // The port stays zero, so the system picks a free one and getsockname reads it back into addr.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(s, 64) != 0 || getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    perror("esstub");
    return 1;
  }
  // Printed only once listen has succeeded, so whoever reads it can connect at once. The flush is
  // needed because output to a pipe is buffered and the loop below does not end in normal running.
  printf("port %d\n", ntohs(addr.sin_port));
  fflush(stdout);
  for (;;) {
    int fd = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    // Detached so that a delayed answer does not stop further connections from being accepted.
    std::thread(serve, fd).detach();
  }
}
