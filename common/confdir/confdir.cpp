// The configuration directory lookup.
#include "confdir/confdir.h"

#include <cstdlib>

namespace zel::confdir {
namespace {

// Picks the configuration directory from the environment, where nonEmpty makes an empty variable
// count as unset, and computes parent directories from the path text alone, without touching the
// file system.
std::optional<std::string> nonEmpty(const char *name) {
  const char *v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

} // namespace

std::optional<ConfDir> Find() {
  if (auto dir = nonEmpty("VN_ENVDIR")) return ConfDir{*dir, Kind::Own};
  if (auto dir = nonEmpty("LSF_ENVDIR")) return ConfDir{*dir, Kind::Lsf};
  return std::nullopt;
}

std::optional<std::string> Own() {
  return nonEmpty("VN_ENVDIR");
}

std::string ParentDir(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  while (slash > 0 && path[slash - 1] == '/') --slash;
  // For "/vorntop//etc" the last slash is at 9 and moves back to 8, which gives "/vorntop"; for
  // "/etc" it is at 0, and the root is returned.
  return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace zel::confdir
