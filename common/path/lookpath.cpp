// The command search path walk.
#include "path/lookpath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace zel::path {

// Resolves a program name to an executable regular file. LookPath passes the PATH value to
// LookPathIn, which builds the candidates in order and returns the first one that IsExecutable
// accepts.
bool IsExecutable(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> LookPathIn(std::string_view name, std::string_view searchPath) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string file(name);
    if (IsExecutable(file)) return file;
    return std::nullopt;
  }
  for (size_t start = 0;;) {
    size_t end = searchPath.find(':', start);
    std::string_view dir =
        searchPath.substr(start, end == std::string_view::npos ? end : end - start);
    std::string file = std::string(dir.empty() ? "." : dir) + "/" + std::string(name);
    if (IsExecutable(file)) return file;
    // The end is tested only after the candidate, so a trailing colon or an empty search path
    // still yields one empty element, tried as "./name".
    if (end == std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
}

std::optional<std::string> LookPath(std::string_view name) {
  const char *value = std::getenv("PATH");
  return LookPathIn(name, value ? value : "");
}

} // namespace zel::path
