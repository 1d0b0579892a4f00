// Where the cluster's configuration directory is: the one lookup of VN_ENVDIR and LSF_ENVDIR
// that every program outside the library makes, and the parent directory that holds bin/ and
// sbin/ beside it.
#pragma once

#include <optional>
#include <string>

namespace zel::confdir {

enum class Kind { Own, Lsf };

struct ConfDir {
  std::string dir;
  Kind kind = Kind::Own;
  // "zel" for the own cluster, "lsf" for an LSF cluster.
  const char *KindName() const { return kind == Kind::Own ? "zel" : "lsf"; }
};

// VN_ENVDIR when set and not empty, else LSF_ENVDIR when set and not empty.
std::optional<ConfDir> Find();
// VN_ENVDIR when set and not empty: the programs' test of serving their own cluster.
std::optional<std::string> Own();

// The directory that holds path: trailing slashes ignored, "." for a bare name or an empty path,
// "/" at the root.
std::string ParentDir(std::string path);

} // namespace zel::confdir
