// The file operations behind the file endpoints, made with the identity of the process that
// runs them: the helper program runs them as the requesting user. Results are an exit code and
// a one-line error text.
#pragma once

#include <cstdint>
#include <string>

namespace zel::file {

struct OpResult {
  int code = 0; // 0 success, 1 failure, 2 no such regular file, 3 refused by the system
  std::string error;
  bool Ok() const { return code == 0; }
};

// The directory and its missing parents (0755 before the mask), given to this user and his
// group when it had to be made; an existing path is used as it is.
OpResult MakeWorkdir(const std::string &dir);
// What comes on fd into path: created (0666 before the mask) or replaced whole, and given to
// this user and his group.
OpResult Store(const std::string &path, int fd);
// Unpacks a gzip-compressed tar archive into dir: regular files (with their permission bits)
// and directories, each given to this user and his group; an entry whose path leaves dir, or
// of another kind, ends the unpacking. On failure the archive itself is removed, and what was
// unpacked before stays.
OpResult ExtractArchive(const std::string &archive, const std::string &dir);
// "<size> <mtime seconds> <mtime nanoseconds>\n" of a regular file, written to fd.
OpResult StatFile(const std::string &path, int fd);
// The file from offset to its end, written to fd.
OpResult ReadFrom(const std::string &path, int64_t offset, int fd);
// The tree under dir, dir itself first and each directory's entries in lexical order, as a
// gzip-compressed tar archive on fd. Entries are named by their whole path as walked (dir as
// given); symbolic links are stored as links, special files are left out.
OpResult Pack(const std::string &dir, int fd);
// Removes dir with everything below it when it belongs to this user and his group.
OpResult RemoveOwnTree(const std::string &dir);

// Whether the entry name, joined to dir, stays inside dir (no climbing out with "..").
bool StaysInside(const std::string &name);

} // namespace zel::file
