// The file operations as this process's user: storing, unpacking, reading, packing and removing.
#include "handler/files/fsops.h"

#include <archive.h>
#include <archive_entry.h>

#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zel::file {
namespace {

// Carries out file operations with the identity of the calling process and reports each outcome as
// an OpResult, in which code 2 or 3 sets a missing or refused file apart from other failures. On
// the storing side, directories are made, a descriptor's data is written to a file, and an archive
// is unpacked; what results is handed to the process's real user and group. On the reading side, a
// file is checked and sent, or a tree is packed entry by entry. File data moves in pieces of at
// most kChunk bytes. Descriptors and libarchive handles have owning types, so an early return
// releases them.
constexpr size_t kChunk = size_t{1} << 20;

// Lower-cases the first letter of the system's text, so "Permission denied" ends a message as
// "permission denied".
std::string reason(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}
// The default argument reads errno at the call, so this must directly follow the failed system
// call. A caller whose error isn't in errno passes the code itself.
OpResult sysFail(const std::string &op, const std::string &path, int err = errno) {
  return {1, op + " " + path + ": " + reason(err)};
}

// Sole owner of one descriptor; a negative value means there is none. Copying is barred because
// two owners would close the same number twice, and the second close could hit a descriptor opened
// since.
class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  int get() const { return fd_; }
  // Leaves -1 behind, so the destructor doesn't close again after a caller has closed the
  // descriptor itself to see the result.
  int release() { return std::exchange(fd_, -1); }

private:
  int fd_;
};

// A write may take less than it was given: if 4 of 10 bytes go out, the loop goes on with the
// other 6. A result of zero counts as failure, which keeps the loop from spinning.
bool writeAll(int fd, const char *data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The directory and its missing parents, each made 0755 before the mask.
OpResult makeDirs(const std::string &dir) {
  // For "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one is skipped and the others are
  // made in turn, parents first.
  std::string prefix;
  size_t at = 0;
  while (at <= dir.size()) {
    size_t slash = dir.find('/', at);
    if (slash == std::string::npos) slash = dir.size();
    prefix = dir.substr(0, slash);
    at = slash + 1;
    if (prefix.empty() || prefix == "/") continue;
    // EEXIST is also what a plain file in the way produces, so the check after the loop decides
    // whether the full path really is a directory.
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return sysFail("mkdir", prefix);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return sysFail("mkdir", dir);
  // ENOTDIR is passed explicitly because stat has succeeded and errno says nothing useful here.
  if (!S_ISDIR(st.st_mode)) return sysFail("mkdir", dir, ENOTDIR);
  return {};
}

// Sets the group as well as the owner: in a set-group-ID directory a new file would otherwise keep
// the directory's group.
OpResult giveToUser(const std::string &path) {
  if (::chown(path.c_str(), ::getuid(), ::getgid()) != 0) return sysFail("chown", path);
  return {};
}

// The entry name without "." and empty components and with ".." applied; nullopt when it climbs
// above its start.
std::optional<std::string> cleanName(const std::string &name) {
  // "a/./b//../c" becomes "a/c", and a leading slash vanishes, so "/x" becomes "x". For
  // "a/../../b" the second ".." finds no part left and the name is refused. A name such as "./"
  // gives an empty string, which stands for the start directory itself.
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= name.size()) {
    size_t slash = name.find('/', at);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  std::string out;
  for (const auto &p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

// An empty name yields dir unchanged, so an archive's "./" entry maps to the target directory.
std::string joinPath(const std::string &dir, const std::string &name) {
  if (name.empty()) return dir;
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

struct ArchiveReader {
  archive *a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};
struct ArchiveWriter {
  archive *a = archive_write_new();
  ~ArchiveWriter() { archive_write_free(a); }
};
struct EntryHolder {
  archive_entry *e = archive_entry_new();
  ~EntryHolder() { archive_entry_free(e); }
};

OpResult unpack(const std::string &archivePath, const std::string &dir) {
  {
    // libarchive would also read an uncompressed tar, so the two gzip magic bytes are tested
    // first. A file shorter than two bytes gets the same message.
    Fd fd(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return sysFail("open", archivePath);
    unsigned char magic[2] = {0, 0};
    ssize_t n = ::read(fd.get(), magic, 2);
    if (n != 2 || magic[0] != 0x1f || magic[1] != 0x8b) return {1, "gzip: invalid header"};
  }
  ArchiveReader r;
  archive_read_support_filter_gzip(r.a);
  archive_read_support_format_tar(r.a);
  if (archive_read_open_filename(r.a, archivePath.c_str(), 1 << 16) != ARCHIVE_OK)
    return {1, std::string("archive: ") + archive_error_string(r.a)};
  std::vector<char> buf(kChunk);
  for (;;) {
    archive_entry *e = nullptr;
    int rc = archive_read_next_header(r.a, &e);
    if (rc == ARCHIVE_EOF) return {};
    // ARCHIVE_WARN still delivers a usable entry, so only worse results end the unpacking.
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
      return {1, std::string("archive: ") + archive_error_string(r.a)};
    const char *raw = archive_entry_pathname(e);
    std::string name = raw ? raw : "";
    auto clean = cleanName(name);
    if (!clean) return {1, "archive: entry \"" + name + "\" lies outside " + dir};
    const std::string target = joinPath(dir, *clean);
    // A hard link entry can carry the regular file type though it refers to another entry, so it
    // is kept out of both branches below.
    const bool hardlink = archive_entry_hardlink(e) != nullptr;
    const auto type = archive_entry_filetype(e);
    if (type == AE_IFREG && !hardlink) {
      // Keeps only the read, write and execute bits: 04755 becomes 0755, which the process's mask
      // then narrows further.
      mode_t mode = archive_entry_perm(e) & 0777;
      Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
      if (out.get() < 0) return sysFail("open", target);
      for (;;) {
        la_ssize_t n = archive_read_data(r.a, buf.data(), buf.size());
        if (n == 0) break;
        if (n < 0) return {1, std::string("archive: ") + archive_error_string(r.a)};
        if (!writeAll(out.get(), buf.data(), static_cast<size_t>(n)))
          return sysFail("write", target);
      }
      // Closed by hand because a delayed write error may only appear here, and the destructor
      // would drop it.
      if (::close(out.release()) != 0) return sysFail("close", target);
    } else if (type == AE_IFDIR && !hardlink) {
      struct stat st {};
      if (::lstat(target.c_str(), &st) != 0) {
        if (auto made = makeDirs(target); !made.Ok()) return made;
      }
    }
    // Entries of other kinds make nothing; giving nothing to the user fails and ends here.
    if (auto given = giveToUser(target); !given.Ok()) return given;
  }
}

// Walks a tree depth first and writes to an archive that its creator owns and frees. One buffer
// serves the whole recursion, since a file's content is finished before another entry starts.
struct Packer {
  archive *a;
  std::vector<char> buf = std::vector<char>(kChunk);

  OpResult fail() { return {1, std::string("archive: ") + archive_error_string(a)}; }

  OpResult entry(const std::string &path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return sysFail("lstat", path);
    const bool dir = S_ISDIR(st.st_mode), reg = S_ISREG(st.st_mode), link = S_ISLNK(st.st_mode);
    // Sockets, pipes and devices have no content to keep.
    if (!dir && !reg && !link) return {};
    EntryHolder h;
    archive_entry_copy_stat(h.e, &st);
    archive_entry_copy_pathname(h.e, path.c_str());
    if (link) {
      // readlink adds no terminator, so one byte is kept free for it.
      std::vector<char> to(PATH_MAX + 1);
      ssize_t n = ::readlink(path.c_str(), to.data(), to.size() - 1);
      if (n < 0) return sysFail("readlink", path);
      to[static_cast<size_t>(n)] = '\0';
      archive_entry_copy_symlink(h.e, to.data());
      // The size copied from lstat would announce content, but no data follows the header of a
      // link or a directory.
      archive_entry_set_size(h.e, 0);
    }
    if (dir) archive_entry_set_size(h.e, 0);
    // Opened before the header is written, so an unreadable file fails without leaving a half-made
    // entry. O_NOFOLLOW refuses a link put in place since lstat, and O_NONBLOCK keeps a pipe from
    // blocking the open.
    Fd in(reg ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK) : -1);
    if (reg && in.get() < 0) return sysFail("open", path);
    if (archive_write_header(a, h.e) != ARCHIVE_OK) return fail();
    if (reg) {
      // The header has already promised this many bytes, so anything appended to the file
      // meanwhile is left out.
      int64_t left = st.st_size;
      while (left > 0) {
        ssize_t n = ::read(in.get(), buf.data(), std::min<int64_t>(left, buf.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return sysFail("read", path);
        if (n == 0) break; // shrunk meanwhile: the archive pads the entry
        if (archive_write_data(a, buf.data(), static_cast<size_t>(n)) < 0) return fail();
        left -= n;
      }
    }
    if (!dir) return {};
    std::unique_ptr<DIR, int (*)(DIR *)> d(::opendir(path.c_str()), ::closedir);
    if (!d) return sysFail("open", path);
    std::vector<std::string> names;
    // readdir returns null both at the end and on error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    while (dirent *ent = ::readdir(d.get())) {
      std::string n = ent->d_name;
      if (n != "." && n != "..") names.push_back(std::move(n));
    }
    if (errno != 0) return sysFail("readdirent", path);
    // Closed before descending, so a deep tree doesn't hold one open directory per level.
    d.reset();
    std::sort(names.begin(), names.end());
    for (const auto &n : names)
      if (auto r = entry(joinPath(path, n)); !r.Ok()) return r;
    return {};
  }
};

} // namespace

bool StaysInside(const std::string &name) {
  return cleanName(name).has_value();
}

OpResult MakeWorkdir(const std::string &dir) {
  struct stat st {};
  // Only a path reported as missing is made. Any other result returns success with nothing
  // changed, and the path's owner stays as it was.
  if (::stat(dir.c_str(), &st) == 0 || errno != ENOENT) return {};
  if (auto made = makeDirs(dir); !made.Ok()) return made;
  return giveToUser(dir);
}

OpResult Store(const std::string &path, int fd) {
  Fd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) return sysFail("open", path);
  // Straight from the pipe into the file where the system can; copied otherwise.
  bool spliced = true;
  for (;;) {
    // With null offsets, splice advances the file's own position, so the copying loop below can
    // take over without losing or repeating data.
    ssize_t n = spliced ? ::splice(fd, nullptr, out.get(), nullptr, kChunk, SPLICE_F_MOVE) : -1;
    if (n == 0) break;
    if (n > 0) continue;
    if (spliced && errno == EINTR) continue;
    if (spliced && (errno == EINVAL || errno == ENOSYS)) {
      spliced = false;
    } else if (spliced) {
      return sysFail("write", path);
    }
    std::vector<char> buf(kChunk);
    for (;;) {
      ssize_t got = ::read(fd, buf.data(), buf.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return sysFail("read", path);
      if (got == 0) break;
      if (!writeAll(out.get(), buf.data(), static_cast<size_t>(got))) return sysFail("write", path);
    }
    break;
  }
  if (::fchown(out.get(), ::getuid(), ::getgid()) != 0) return sysFail("chown", path);
  if (::close(out.release()) != 0) return sysFail("close", path);
  return {};
}

OpResult ExtractArchive(const std::string &archive, const std::string &dir) {
  OpResult r = unpack(archive, dir);
  // The unpacking error is what the caller gets, whatever becomes of the unlink.
  if (!r.Ok()) ::unlink(archive.c_str());
  return r;
}

OpResult StatFile(const std::string &path, int fd) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {2, "stat " + path + ": " + reason(errno)};
    if (errno == EACCES || errno == EPERM) return {3, "stat " + path + ": " + reason(errno)};
    return sysFail("stat", path);
  }
  if (!S_ISREG(st.st_mode)) return {2, path + ": no regular file"};
  // stat needs no read permission on the file itself, so opening it is what reveals a refusal,
  // before anything is written to fd.
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (in.get() < 0) {
    if (errno == EACCES || errno == EPERM) return {3, "open " + path + ": " + reason(errno)};
    return sysFail("open", path);
  }
  // A file of 10 bytes changed half a second after second 1700000000 gives "10 1700000000
  // 500000000".
  std::string line = std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + " " +
                     std::to_string(st.st_mtim.tv_nsec) + "\n";
  if (!writeAll(fd, line.data(), line.size())) return sysFail("write", "stdout");
  return {};
}

OpResult ReadFrom(const std::string &path, int64_t offset, int fd) {
  Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (in.get() < 0) {
    if (errno == ENOENT) return {2, "open " + path + ": " + reason(errno)};
    if (errno == EACCES || errno == EPERM) return {3, "open " + path + ": " + reason(errno)};
    return sysFail("open", path);
  }
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {2, path + ": no regular file"};
  off_t at = offset < 0 ? 0 : offset;
  for (;;) {
    // sendfile advances at rather than the file's position, so the pread loop continues from the
    // same byte if sendfile isn't supported.
    ssize_t n = ::sendfile(fd, in.get(), &at, kChunk);
    if (n == 0) return {};
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno == EPIPE) return {}; // the daemon has what it wanted
    if (errno != EINVAL && errno != ENOSYS) return sysFail("read", path);
    break;
  }
  std::vector<char> buf(kChunk);
  for (;;) {
    ssize_t got = ::pread(in.get(), buf.data(), buf.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return sysFail("read", path);
    if (got == 0) return {};
    if (!writeAll(fd, buf.data(), static_cast<size_t>(got))) return {};
    at += got;
  }
}

OpResult Pack(const std::string &dir, int fd) {
  ArchiveWriter w;
  archive_write_add_filter_gzip(w.a);
  archive_write_set_format_pax_restricted(w.a);
  archive_write_set_bytes_per_block(w.a, 65536);
  // Lets the last block be as short as its data instead of being padded to 65536 bytes.
  archive_write_set_bytes_in_last_block(w.a, 1);
  if (archive_write_open_fd(w.a, fd) != ARCHIVE_OK)
    return {1, std::string("archive: ") + archive_error_string(w.a)};
  Packer p{w.a};
  if (auto r = p.entry(dir); !r.Ok()) return r;
  // Closing writes the end of the archive and of the gzip stream, so its result decides whether
  // the output is complete.
  if (archive_write_close(w.a) != ARCHIVE_OK)
    return {1, std::string("archive: ") + archive_error_string(w.a)};
  return {};
}

OpResult RemoveOwnTree(const std::string &dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return sysFail("stat", dir);
  // A directory with another owner or group is left alone, and that counts as success.
  if (st.st_uid != ::getuid() || st.st_gid != ::getgid()) return {};
  std::error_code ec;
  // The error_code form reports failure without throwing, and symbolic links are removed rather
  // than followed.
  std::filesystem::remove_all(dir, ec);
  if (ec) return {1, "remove " + dir + ": " + ec.message()};
  return {};
}

} // namespace zel::file
