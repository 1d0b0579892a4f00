// The helper's operations as the test's own user: the unpacking rules, the packing of a tree
// with links and special files, storing and reading from an offset.
#include "handler/files/fsops.h"

#include "testenv.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using zel::file::OpResult;

// Runs the unpack, pack, store, stat and read operations on real files in temporary directories
// and compares the results, the files left behind and the error texts. An Entry list describes an
// archive: makeArchive writes it with libarchive for the unpacking tests, while listArchive reads
// back what Pack produced. Content holds a file's bytes, or the target when kind is 'l' or 'h'.
// Every test makes its own directories, so none depends on another's files.
struct Entry {
  std::string name;
  char kind; // 'f' file, 'd' directory, 'l' symbolic link, 'h' hard link
  std::string content;
  int mode = 0644;
};

// A gzip-compressed tar archive of the entries, written to path.
void makeArchive(const std::string &path, const std::vector<Entry> &entries, bool gzip = true) {
  // The ASSERT macros return from the enclosing function, so this helper must return void, and a
  // failure in it ends the helper but not the calling test.
  archive *a = archive_write_new();
  // Without the filter the result is a plain tar, which the "not gzip" row needs.
  if (gzip) archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto &e : entries) {
    archive_entry *h = archive_entry_new();
    archive_entry_set_pathname(h, e.name.c_str());
    archive_entry_set_perm(h, e.mode);
    if (e.kind == 'f') {
      archive_entry_set_filetype(h, AE_IFREG);
      // The tar header carries the size, so it has to be set before the header is written; the
      // data follows afterwards.
      archive_entry_set_size(h, static_cast<la_int64_t>(e.content.size()));
    } else if (e.kind == 'd') {
      archive_entry_set_filetype(h, AE_IFDIR);
    } else if (e.kind == 'l') {
      archive_entry_set_filetype(h, AE_IFLNK);
      archive_entry_set_symlink(h, e.content.c_str());
    } else {
      archive_entry_set_filetype(h, AE_IFREG);
      archive_entry_set_hardlink(h, e.content.c_str());
    }
    ASSERT_EQ(archive_write_header(a, h), ARCHIVE_OK);
    if (e.kind == 'f') archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(h);
  }
  archive_write_close(a);
  archive_write_free(a);
}

// The entries of an archive as "name kind [content or link]".
std::vector<std::string> listArchive(const std::string &path) {
  std::vector<std::string> out;
  archive *a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_filename(a, path.c_str(), 65536) != ARCHIVE_OK) return {"<unreadable>"};
  archive_entry *e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    std::string line = archive_entry_pathname(e);
    auto type = archive_entry_filetype(e);
    if (type == AE_IFDIR) line += " d";
    if (type == AE_IFLNK) line += std::string(" l ") + archive_entry_symlink(e);
    if (type == AE_IFREG) {
      std::string data(static_cast<size_t>(archive_entry_size(e)), '\0');
      archive_read_data(a, data.data(), data.size());
      line += " f " + data;
    }
    out.push_back(line);
  }
  archive_read_free(a);
  return out;
}

TEST(FileOps, UnpackingWritesFilesAndDirectoriesAndReplacesWhole) {
  vorntest::TempDir dir;
  std::string out = dir.path() + "/out";
  fs::create_directories(out);
  dir.write("out/old.txt", "a much longer old content");
  std::string archive = dir.path() + "/a.tar.gz";
  // The entry sub comes before sub/x.sh because a file without its parent directory fails to
  // unpack. The path /abs/../top.txt loses its root and its abs/.. pair and lands as top.txt, and
  // the second sub/ shows that an existing directory is accepted.
  makeArchive(archive, {{"sub", 'd', ""},
                        {"sub/x.sh", 'f', "echo x\n", 0750},
                        {"./old.txt", 'f', "new"},
                        {"/abs/../top.txt", 'f', "top"},
                        {"sub/", 'd', ""}});
  OpResult r = zel::file::ExtractArchive(archive, out);
  ASSERT_TRUE(r.Ok()) << r.error;
  EXPECT_EQ(vorntest::readFile(out + "/sub/x.sh"), "echo x\n");
  EXPECT_EQ(vorntest::readFile(out + "/old.txt"), "new");
  EXPECT_EQ(vorntest::readFile(out + "/top.txt"), "top");
  struct stat st {};
  ASSERT_EQ(::stat((out + "/sub/x.sh").c_str(), &st), 0);
  // Group and other write bits are masked on both sides; 0750 has neither, so a umask of 0022
  // leaves the expected 0750.
  EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0750u & ~0022u);
  EXPECT_TRUE(fs::exists(archive)); // kept beside its content
}

TEST(FileOps, UnpackingStopsAtClimbingLinksAndDamageAndRemovesTheArchive) {
  struct Row {
    const char *what;
    std::vector<Entry> entries;
    bool gzip;
    std::string error, left; // the error's start; a file that stays from before the failure
  } rows[] = {
      {"climb",
       {{"a.txt", 'f', "a"}, {"../x", 'f', "x"}},
       true,
       "archive: entry \"../x\" lies outside",
       "a.txt"},
      {"deep climb", {{"d/../../x", 'f', "x"}}, true, "archive: entry \"d/../../x\"", ""},
      {"symbolic link", {{"b.txt", 'f', "b"}, {"ln", 'l', "/etc/passwd"}}, true, "chown ", "b.txt"},
      {"hard link", {{"c.txt", 'f', "c"}, {"hl", 'h', "c.txt"}}, true, "chown ", "c.txt"},
      {"no parent", {{"nodir/f", 'f', "f"}}, true, "open ", ""},
      {"not gzip", {{"f", 'f', "f"}}, false, "gzip: invalid header", ""},
  };
  for (const auto &row : rows) {
    vorntest::TempDir dir;
    std::string out = dir.path() + "/out";
    fs::create_directories(out);
    std::string archive = dir.path() + "/a.tgz";
    makeArchive(archive, row.entries, row.gzip);
    OpResult r = zel::file::ExtractArchive(archive, out);
    EXPECT_EQ(r.code, 1) << row.what;
    // With position 0, rfind can match only at the start, so this is a prefix test: 0 on a match,
    // npos otherwise.
    EXPECT_EQ(r.error.rfind(row.error, 0), 0u) << row.what << ": " << r.error;
    EXPECT_FALSE(fs::exists(archive)) << row.what;
    // Both climbing names would land here: out/../x and out/d/../../x each resolve to x beside
    // out.
    EXPECT_FALSE(fs::exists(dir.path() + "/x")) << row.what;
    if (!row.left.empty()) {
      EXPECT_TRUE(fs::exists(out + "/" + row.left)) << row.what;
    }
  }
  vorntest::TempDir dir;
  // The length is given because the last of these bytes is zero, where a plain C string would end.
  dir.write("trunc.tgz", std::string("\x1f\x8b\x08\x00", 4) + "garbage");
  EXPECT_EQ(zel::file::ExtractArchive(dir.path() + "/trunc.tgz", dir.path()).code, 1);
}

TEST(FileOps, PackingWalksInLexicalOrderKeepsLinksAndSkipsSpecialFiles) {
  vorntest::TempDir dir;
  std::string data = dir.path() + "/data";
  fs::create_directories(data + "/b");
  dir.write("data/b/z.txt", "zz");
  dir.write("data/a.txt", "aa");
  ASSERT_EQ(::symlink("/etc/hostname", (data + "/c-link").c_str()), 0);
  // The fifo must be missing from the listing below, and packing must not block on opening it.
  ASSERT_EQ(::mkfifo((data + "/fifo").c_str(), 0600), 0);
  std::string out = dir.path() + "/all.tar.gz";
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Pack writes to a descriptor that the test opens and closes, and names entries by the path it
  // was given.
  OpResult r = zel::file::Pack(data, fd);
  ::close(fd);
  ASSERT_TRUE(r.Ok()) << r.error;
  // Directories carry the customary trailing slash of tar.
  EXPECT_EQ(listArchive(out),
            (std::vector<std::string>{data + "/ d", data + "/a.txt f aa", data + "/b/ d",
                                      data + "/b/z.txt f zz", data + "/c-link l /etc/hostname"}));
  int bad = ::open((dir.path() + "/x.tgz").c_str(), O_WRONLY | O_CREAT, 0600);
  OpResult missing = zel::file::Pack(dir.path() + "/nosuch", bad);
  ::close(bad);
  EXPECT_EQ(missing.error, "lstat " + dir.path() + "/nosuch: no such file or directory");
}

TEST(FileOps, StoreStatAndReadFromAnOffset) {
  vorntest::TempDir dir;
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // Ten bytes fit in the pipe's buffer, so this write needs no reader; closing the end afterwards
  // lets Store see the end of its input.
  ASSERT_EQ(::write(p[1], "0123456789", 10), 10);
  ::close(p[1]);
  dir.write("f.txt", "a longer old content");
  OpResult stored = zel::file::Store(dir.path() + "/f.txt", p[0]);
  ::close(p[0]);
  ASSERT_TRUE(stored.Ok()) << stored.error;
  EXPECT_EQ(vorntest::readFile(dir.path() + "/f.txt"), "0123456789");
  ASSERT_EQ(::pipe(p), 0);
  // Both results go into one pipe: the stat line first, then the file from offset 4, which of
  // 0123456789 leaves 456789.
  ASSERT_TRUE(zel::file::StatFile(dir.path() + "/f.txt", p[1]).Ok());
  ASSERT_TRUE(zel::file::ReadFrom(dir.path() + "/f.txt", 4, p[1]).Ok());
  ::close(p[1]);
  char buf[128];
  ssize_t n = ::read(p[0], buf, sizeof buf);
  ::close(p[0]);
  // A failed read returns -1, which the lower bound of 0 keeps from becoming a huge length.
  std::string got(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
  EXPECT_EQ(got.substr(0, 3), "10 ");
  EXPECT_EQ(got.substr(got.find('\n') + 1), "456789");
  // A directory, a missing file and a path that runs through a regular file all give code 2.
  EXPECT_EQ(zel::file::StatFile(dir.path(), 1).code, 2);
  EXPECT_EQ(zel::file::StatFile(dir.path() + "/nosuch", 1).code, 2);
  EXPECT_EQ(zel::file::StatFile(dir.path() + "/f.txt/x", 1).code, 2);
}

} // namespace
