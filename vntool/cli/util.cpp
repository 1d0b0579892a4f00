// Small text and file helpers of vntool.
#include "util.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vntool {
std::string systemText(int err) {
  std::string s = std::strerror(err);
  // tolower is undefined for negative values other than EOF, which a plain char above 127 can be,
  // hence the cast.
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

std::string replaceAll(std::string s, const std::string &from, const std::string &to) {
  // An empty text is found at every position, so the loop below would never end.
  if (from.empty()) return s;
  // The search resumes behind the inserted text; replacing "a" by "aa" would otherwise go on for
  // ever.
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
  return s;
}

std::string trimSet(const std::string &s, const char *cut) {
  auto b = s.find_first_not_of(cut);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(cut) - b + 1);
}

std::expected<std::string, std::string> readAll(int fd, const std::string &path) {
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    // A signal that interrupts the read is no failure; the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected("read " + path + ": " + systemText(errno));
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

std::expected<std::string, std::string> readFile(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("open " + path + ": " + systemText(errno));
  // Any error text is complete before close runs, so close cannot change the errno it reports.
  auto data = readAll(fd, path);
  close(fd);
  return data;
}

std::optional<long long> wholeNumber(const std::string &s) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  // Refuses an empty text and a sign alone.
  if (i == s.size() || !std::all_of(s.begin() + i, s.end(), ::isdigit)) return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
  // otherwise count against this number.
  errno = 0;
  long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return v;
}

} // namespace vntool
