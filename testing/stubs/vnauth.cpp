// Stand-in for the authentication program vnauth, in its two modes.
//   vnauth -c HOST  prints a token for the calling user: the text "T<uid>." repeated and
//                   cut to STUB_VNAUTH_TOKEN_SIZE bytes (default 32).
//                   STUB_VNAUTH_CLIENT=empty prints nothing, =fail exits 1 without output,
//                   =hang waits forever.
//   vnauth -s       the verifier: reads requests (a line of ten blank-separated fields,
//                   then as many token bytes as the sixth field says) and answers each with
//                   one byte. STUB_VNAUTH_MODES is a comma list of answers, one per request,
//                   the last repeating (default "check"):
//                     check   "1" when the token is the one -c makes for the line's uid, else "0"
//                     accept  "1";  reject "0";  double "11" (one byte too many)
//                     garbage "x" (neither yes nor no)
//                     exit    read the request, then exit without answering
//                     hang    read the request, then never answer
//                     closein stop reading (close standard input), answer "1" and wait
//                   A line without ten fields is answered "0". With STUB_VNAUTH_STATE=file
//                   the requests are counted in that file across verifier processes, so
//                   a verifier that replaces another goes on with the next mode.
// STUB_VNAUTH_LOG=file appends one line per run (-c) or per request (-s) with the
// process's ids, groups and open descriptors.
#include "hookstub.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hookstub::env;

std::string token(unsigned long uid, size_t size) {
  std::string unit = "T";
  unit.append(std::to_string(uid)).append(".");
  std::string out;
  while (out.size() < size) out += unit;
  out.resize(size);
  return out;
}

std::string describe() {
  return "pid=" + std::to_string(getpid()) + " uid=" + std::to_string(getuid()) +
         " euid=" + std::to_string(geteuid()) + " gid=" + std::to_string(getgid()) +
         " groups=" + hookstub::groupList() + " fds=" + hookstub::openDescriptors();
}

void logLine(const std::string &line) {
  if (const char *file = env("STUB_VNAUTH_LOG")) std::ofstream(file, std::ios::app) << line << "\n";
}

using hookstub::writeAll;

// Reads one byte at a time so that nothing of the next request is consumed.
bool readLine(std::string &line) {
  line.clear();
  for (;;) {
    char c;
    ssize_t r = read(0, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}

bool readExactly(std::string &out, size_t n) {
  out.assign(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(0, out.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += size_t(r);
  }
  return true;
}

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

int client(const char *host) {
  const char *mode = env("STUB_VNAUTH_CLIENT");
  std::string m = mode ? mode : "token";
  logLine("client " + describe() + " host=" + (host ? host : "") + " mode=" + m);
  if (m == "fail") return 1;
  if (m == "empty") return 0;
  if (m == "hang")
    for (;;) pause();
  const char *size = env("STUB_VNAUTH_TOKEN_SIZE");
  std::string t = token(getuid(), size ? std::strtoul(size, nullptr, 10) : 32);
  return writeAll(1, t.data(), t.size()) ? 0 : 1;
}

// The number of this request: counted in the state file when there is one.
size_t nextRequest(size_t local) {
  const char *state = env("STUB_VNAUTH_STATE");
  if (!state) return local;
  size_t n = 0;
  std::ifstream(state) >> n;
  std::ofstream(state, std::ios::trunc) << n + 1;
  return n;
}

int verifier() {
  const char *modesText = env("STUB_VNAUTH_MODES");
  std::vector<std::string> modes = split(modesText ? modesText : "check", ',');
  for (size_t local = 0;; ++local) {
    std::string line, tok;
    if (!readLine(line)) return 0;
    size_t request = nextRequest(local);
    const std::string &mode = modes[request < modes.size() ? request : modes.size() - 1];
    std::vector<std::string> fields = split(line, ' ');
    bool wellFormed = fields.size() == 10;
    size_t len = wellFormed ? std::strtoul(fields[5].c_str(), nullptr, 10) : 0;
    if (wellFormed && !readExactly(tok, len)) return 0;
    std::string answer;
    if (!wellFormed)
      answer = "0";
    else if (mode == "check")
      answer =
          tok == token(std::strtoul(fields[0].c_str(), nullptr, 10), len) && len > 0 ? "1" : "0";
    else if (mode == "accept" || mode == "closein")
      answer = "1";
    else if (mode == "reject")
      answer = "0";
    else if (mode == "double")
      answer = "11";
    else if (mode == "garbage")
      answer = "x";
    logLine("verifier " + describe() + " mode=" + mode + " line=" + line +
            " token=" + std::to_string(tok.size()) + " answer=" + answer);
    if (mode == "exit") return 0;
    if (mode == "hang")
      for (;;) pause();
    if (mode == "closein") close(0);
    if (!writeAll(1, answer.data(), answer.size())) return 1;
    if (mode == "closein")
      for (;;) pause();
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "-c") == 0) return client(argc >= 3 ? argv[2] : nullptr);
  if (argc == 2 && std::strcmp(argv[1], "-s") == 0) return verifier();
  std::fprintf(stderr, "usage: vnauth -c host | vnauth -s\n");
  return 2;
}
