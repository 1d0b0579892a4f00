// The file endpoints through a real client: the refusals that come before any file is touched,
// and, as root with a test user, uploads stored and unpacked as that user, downloads of one
// file (ranges, conditional requests, refusals) and of a whole directory, and an upload far
// larger than the daemon may hold.
#include "handler/files/files.h"

#include "handler/cmd/usertest.h"

#include <archive.h>
#include <archive_entry.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

using namespace usertest;
namespace fs = std::filesystem;

namespace {

// Starts the server on a loopback port and sends it requests whose multipart bodies and tar
// archives are built in memory, each with a bearer token for the chosen user. One fixture holds
// the server start and the request helpers; a second adds a temporary system user with a home
// directory, and its tests are skipped without root. The server has to be started before the first
// request. Tests compare status and message text and, where files are involved, look at what lies
// on disk and who owns it.
constexpr const char *kBoundary = "zelFileTestBoundary42";

// An empty filename makes the part an ordinary form field instead of a file.
struct Part {
  std::string name, filename, content;
};

// The line break after the content belongs to the next delimiter, not to the content. An empty
// list gives just the closing delimiter, which serves for requests that carry no file.
std::string multipart(const std::vector<Part> &parts) {
  std::string body;
  for (const auto &p : parts) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name +
            "\"";
    if (!p.filename.empty()) body += "; filename=\"" + p.filename + "\"";
    body += "\r\nContent-Type: application/octet-stream\r\n\r\n" + p.content + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

// A gzip-compressed tar archive of name -> content (a trailing "/" names a directory).
std::string tarGz(const std::vector<std::pair<std::string, std::string>> &entries) {
  // The compressed archive has to fit into this fixed 1 MiB buffer, so entries must stay small.
  std::vector<char> buf(1 << 20);
  size_t used = 0;
  archive *a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, buf.data(), buf.size(), &used);
  for (const auto &[name, content] : entries) {
    archive_entry *e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    bool dir = !name.empty() && name.back() == '/';
    archive_entry_set_filetype(e, dir ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(e, dir ? 0755 : 0644);
    // The size must be set before the header is written, because the tar header records it ahead
    // of the content.
    archive_entry_set_size(e, dir ? 0 : static_cast<la_int64_t>(content.size()));
    archive_write_header(a, e);
    if (!dir) archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  // Closing flushes the gzip stream, and only then does used hold the final length.
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buf.data(), used);
}

// Returns the names as stored in the archive, in order. Reading stops at the end or at the first
// result other than ARCHIVE_OK, so a damaged archive shows up as a shorter list.
std::vector<std::string> entriesOf(const std::string &gz) {
  std::vector<std::string> out;
  archive *a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  archive_read_open_memory(a, gz.data(), gz.size());
  archive_entry *e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) out.push_back(archive_entry_pathname(e));
  archive_read_free(a);
  return out;
}

struct Files : UserFixture {
  // Serves with room for large uploads.
  void startLarge() {
    auto authHandler = auth::NewAuthHandler(jwt::JWT(routestest::kKey), store, cfg);
    router::RouterOptions options;
    options.logger = logger;
    options.now = [this] { return now.load(); };
    options.report = [this](const std::string &text) { reports->Write(text + "\n"); };
    binding = fake;
    auto setup = router::NewRouter(cfg, jwt::JWT(routestest::kKey), store,
                                   HandlerFamilies(authHandler, cfg, binding), options);
    http::ServerLimits limits;
    limits.readTimeout = std::chrono::seconds(300);
    limits.writeTimeout = std::chrono::seconds(300);
    // The higher limit is entered for the upload path: 4 << 30 is 4 GiB, enough for the 1 GiB test
    // below.
    limits.bodyLimits.push_back({base() + "/file/upload", size_t{4} << 30});
    server = std::make_unique<http::DeadlineServer>(limits);
    setup(*server);
    port = server->BindAny("127.0.0.1");
    // A fatal assertion only leaves the function it stands in, and that function must return void.
    ASSERT_GT(port, 0);
    // The port is bound before the thread starts, so it is already known here. The loop then waits
    // at most 1000 times 5 ms, about 5 seconds, for the server to run.
    task = std::thread([this] { server->listen_after_bind(); });
    for (int i = 0; i < 1000 && !server->is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The query is appended as it is and must bring its own "?".
  httplib::Result upload(const std::string &user, const std::string &query, const std::string &body,
                         const std::string &type = std::string("multipart/form-data; boundary=") +
                                                   kBoundary) {
    httplib::Headers h{{"Authorization", "Bearer " + tokenFor(user)}};
    return client().Post(base() + "/file/upload" + query, h, body, type.c_str());
  }
  // The target is the file name together with any query, as in "all?workdir=/x".
  httplib::Result download(const std::string &user, const std::string &target,
                           httplib::Headers extra = {}) {
    extra.emplace("Authorization", "Bearer " + tokenFor(user));
    return client().Get(base() + "/file/download/" + target, extra);
  }
  static std::string msgOf(const httplib::Result &r) {
    // With exceptions turned off, a body that isn't JSON parses to a discarded value. The body
    // itself is then returned, so a failed comparison shows what came back.
    auto doc = Doc::parse(r->body, nullptr, false);
    return doc.is_object() ? doc.value("msg", "") : "<no json: " + r->body + ">";
  }
};

// Needs no test user, so it also runs without root. Each request is sent while its row is being
// built; the loop at the end only compares.
TEST_F(Files, RefusalsBeforeAnyFileIsTouched) {
  startLarge();
  struct Row {
    std::string what;
    httplib::Result r;
    int status;
    std::string msg;
  };
  std::vector<Row> rows;
  rows.push_back({"no multipart", upload("bob", "", "{}", "application/json"), 400,
                  "request Content-Type isn't multipart/form-data"});
  rows.push_back({"unknown user", upload("nosuchuser-zelfile", "", multipart({})), 500,
                  "user: unknown user nosuchuser-zelfile"});
  rows.push_back({"rmworkdir", download("root", "a.txt?rmworkdir=perhaps"), 400,
                  "strconv.ParseBool: parsing \"perhaps\": invalid syntax"});
  rows.push_back({"all without workdir", download("root", "all"), 400,
                  "workdir is requried if file_name is all"});
  rows.push_back({"download as nobody", download("nosuchuser-zelfile", "a.txt"), 500,
                  "user: unknown user nosuchuser-zelfile"});
  for (auto &row : rows) {
    // A request that got no reply has no response to dereference, so this must stop the test
    // first.
    ASSERT_TRUE(row.r) << row.what;
    EXPECT_EQ(row.r->status, row.status) << row.what;
    EXPECT_EQ(msgOf(row.r), row.msg) << row.what;
  }
}

// Gives each test a real account to act for. Owner checks and refusals mean something only if the
// server can switch to another user, which takes root.
struct AsUser : Files {
  std::optional<vorntest::ScopedUser> user;
  std::string home;
  void SetUp() override {
    Files::SetUp();
    // The skip returns from SetUp, so without root neither the account nor the server is created
    // and the test body doesn't run.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as a test user";
    ::chmod(top.path().c_str(), 0755);
    home = top.path() + "/home";
    user.emplace(home);
    ASSERT_TRUE(user->ok());
    fs::create_directories(home);
    // The directory was made by root; without this the user couldn't store anything in his own
    // home.
    ASSERT_EQ(::chown(home.c_str(), user->uid(), user->gid()), 0);
    startLarge();
  }
  void ownedByUser(const std::string &path) {
    // lstat looks at the path itself, so a symbolic link would be judged by its own owner and not
    // by its target's.
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, user->uid()) << path;
    EXPECT_EQ(st.st_gid, user->gid()) << path;
  }
};

TEST_F(AsUser, UploadStoresUnpacksAndGivesEverythingToTheUser) {
  // Neither "jobs" nor "run1" exists yet, so the upload has to make both levels.
  std::string work = home + "/jobs/run1";
  // The directory entry comes before the file in it, because unpacking opens src/main.c without
  // making its parent.
  std::string archive = tarGz({{"src/", ""}, {"src/main.c", "int main;"}, {"notes", "n"}});
  // The field without a filename must not become a file, and "../../dir/b.txt" must be stored as
  // b.txt in the work directory.
  auto r = upload(user->name(), "?workdir=" + work,
                  multipart({{"file", "a.txt", "alpha"},
                             {"other", "", "not a file"},
                             {"file", "../../dir/b.txt", "beta"}}));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->body, R"({"msg":"Success","data":{"file":{"path":")" + work + R"("}}})");
  // With extract every file is an archive to unpack.
  auto packed = upload(user->name(), "?extract=true&workdir=" + work,
                       multipart({{"file", "pack.tar.gz", archive}}));
  ASSERT_EQ(packed->status, 200) << packed->body;
  // "gamma" doesn't begin with the gzip bytes 1f 8b, so unpacking refuses it and c.txt is removed
  // again.
  auto notArchive = upload(user->name(), "?extract=true&workdir=" + work,
                           multipart({{"file", "c.txt", "gamma"}}));
  EXPECT_EQ(notArchive->status, 500);
  EXPECT_EQ(msgOf(notArchive), "gzip: invalid header");
  EXPECT_FALSE(fs::exists(work + "/c.txt"));
  EXPECT_EQ(vorntest::readFile(work + "/a.txt"), "alpha");
  EXPECT_EQ(vorntest::readFile(work + "/b.txt"), "beta");
  EXPECT_EQ(vorntest::readFile(work + "/src/main.c"), "int main;");
  // The empty string checks the work directory itself. pack.tar.gz is in the list because a
  // successfully unpacked archive stays beside its content.
  for (const char *p : {"", "/a.txt", "/b.txt", "/pack.tar.gz", "/src", "/src/main.c", "/notes"})
    ownedByUser(work + p);
  // The parent directory isn't handed over by a separate step; it belongs to the user because the
  // helper that made it ran as him.
  ownedByUser(home + "/jobs");
  EXPECT_NE(log->Text().find("upload file: ../../dir/b.txt"), std::string::npos);
  EXPECT_NE(log->Text().find("upload file to: " + work + "/b.txt"), std::string::npos);

  // Without workdir the files go to the home directory, whose path the reply names.
  auto plain = upload(user->name(), "", multipart({{"file", "h.txt", "home"}}));
  ASSERT_EQ(plain->status, 200) << plain->body;
  EXPECT_EQ(vorntest::readFile(home + "/h.txt"), "home");
  // "maybe" is no boolean, so the request is turned down with 400.
  EXPECT_EQ(upload(user->name(), "?extract=maybe", multipart({}))->status, 400);
}

TEST_F(AsUser, ArchivesThatClimbOutFailAndAreRemoved) {
  // The first entry is harmless and gets unpacked; the second starts with ".." while no component
  // has been collected, so its cleaned name is refused.
  std::string archive = tarGz({{"ok.txt", "fine"}, {"../escaped.txt", "x"}});
  auto r = upload(user->name(), "?extract=1", multipart({{"file", "bad.tgz", archive}}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(msgOf(r), "archive: entry \"../escaped.txt\" lies outside " + home);
  EXPECT_FALSE(fs::exists(home + "/bad.tgz"));
  EXPECT_FALSE(fs::exists(top.path() + "/escaped.txt"));
  // Only the archive is removed on failure; files unpacked before the bad entry remain.
  EXPECT_EQ(vorntest::readFile(home + "/ok.txt"), "fine");
}

TEST_F(AsUser, TheSystemRefusesWhatTheUserMayNotDo) {
  // A directory of root's: the user may not write there, nor make a directory in it.
  std::string closed = top.path() + "/closed";
  fs::create_directories(closed);
  ::chmod(closed.c_str(), 0755);
  auto r = upload(user->name(), "?workdir=" + closed, multipart({{"file", "x.txt", "x"}}));
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(msgOf(r), "open " + closed + "/x.txt: permission denied");
  // Making "closed" itself only reports that it exists, which is accepted; "sub" is then the first
  // directory really refused.
  auto nested = upload(user->name(), "?workdir=" + closed + "/sub", multipart({}));
  EXPECT_EQ(nested->status, 500);
  EXPECT_EQ(msgOf(nested), "mkdir " + closed + "/sub: permission denied");
  top.write("closed/secret.txt", "root only");
  ::chmod((closed + "/secret.txt").c_str(), 0600);
  // The user may look the file up but not open it, so the helper's check ends with code 3, and the
  // reply is 403.
  auto secret = download(user->name(), "secret.txt?workdir=" + closed);
  EXPECT_EQ(secret->status, 403);
  // The directory can be listed, so packing gets as far as opening the secret file, and that one
  // refusal fails the whole download.
  auto all = download(user->name(), "all?workdir=" + closed);
  EXPECT_EQ(all->status, 500);
  EXPECT_EQ(msgOf(all), "open " + closed + "/secret.txt: permission denied");
}

TEST_F(AsUser, OneFileWithRangesConditionsAndRefusals) {
  ASSERT_EQ(upload(user->name(), "", multipart({{"file", "out.txt", "0123456789"}}))->status, 200);
  auto whole = download(user->name(), "out.txt");
  ASSERT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "0123456789");
  EXPECT_EQ(whole->get_header_value("Content-Disposition"), "attachment; filename=\"out.txt\"");
  EXPECT_EQ(whole->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  // Both ends count: positions 2 to 5 of the ten characters are "2345".
  auto part = download(user->name(), "out.txt", {{"Range", "bytes=2-5"}});
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "2345");
  // A range without a start asks for the last bytes, here three.
  auto tail = download(user->name(), "out.txt", {{"Range", "bytes=-3"}});
  EXPECT_EQ(tail->body, "789");
  // The last position is 9, so a range starting at 20 can't be met.
  auto past = download(user->name(), "out.txt", {{"Range", "bytes=20-30"}});
  EXPECT_EQ(past->status, 416);
  std::string modified = whole->get_header_value("Last-Modified");
  ASSERT_FALSE(modified.empty());
  // The server's own date is sent back, so the file counts as unchanged.
  EXPECT_EQ(download(user->name(), "out.txt", {{"If-Modified-Since", modified}})->status, 304);
  // The file was written just now, long after 2001, so the condition fails.
  EXPECT_EQ(
      download(user->name(), "out.txt", {{"If-Unmodified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}})
          ->status,
      412);
  // The If-Range date doesn't match the file, so the range is dropped and the whole file comes
  // with 200.
  auto stale = download(user->name(), "out.txt",
                        {{"Range", "bytes=0-1"}, {"If-Range", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  EXPECT_EQ(stale->status, 200);
  EXPECT_EQ(stale->body, "0123456789");
  fs::create_directories(home + "/adir");
  // A missing name and three names of directories all get the same answer, since only a regular
  // file can be sent.
  for (const char *missing : {"nosuch.txt", ".", "..", "adir"}) {
    auto r = download(user->name(), missing);
    EXPECT_EQ(r->status, 404) << missing;
  }
}

TEST_F(AsUser, AllIsATarGzOfFullPathsAndRmworkdirRemovesOnlyTheUsersOwn) {
  std::string data = home + "/data";
  ASSERT_EQ(upload(user->name(), "?workdir=" + data,
                   multipart({{"file", "a.txt", "a"}, {"file", "b.txt", "b"}}))
                ->status,
            200);
  // The link leads out of the tree and must appear as an entry of its own.
  ASSERT_EQ(::symlink("/etc/passwd", (data + "/link").c_str()), 0);
  auto r = download(user->name(), "all?workdir=" + data);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Disposition"), "attachment; filename=\"data.tar.gz\"");
  // The directory comes first, then its entries in lexical order, each under its full path; the
  // trailing slash marks the directory.
  EXPECT_EQ(entriesOf(r->body), (std::vector<std::string>{data + "/", data + "/a.txt",
                                                          data + "/b.txt", data + "/link"}));
  // Another group's directory stays, the user's own goes once sent.
  std::string shared = home + "/shared";
  fs::create_directories(shared);
  // The owner matches but the group doesn't, which is enough for the removal to leave the
  // directory alone.
  ASSERT_EQ(::chown(shared.c_str(), user->uid(), user->extraGid()), 0);
  EXPECT_EQ(download(user->name(), "all?rmworkdir=true&workdir=" + shared)->status, 200);
  EXPECT_TRUE(fs::exists(shared));
  EXPECT_EQ(download(user->name(), "all?rmworkdir=true&workdir=" + data)->status, 200);
  // The directory may still exist when the client has its reply, so the test waits up to 200 times
  // 10 ms, two seconds.
  for (int i = 0; i < 200 && fs::exists(data); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(data));
}

// Resident memory now, from /proc.
size_t residentBytes() {
  // The first two fields of statm are the total and the resident size, both in pages, hence the
  // multiplication by the page size.
  std::ifstream in("/proc/self/statm");
  size_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(AsUser, AGigabyteUploadStreamsThroughWithoutGrowingTheDaemon) {
  constexpr size_t kSize = size_t{1} << 30;
  std::string head = std::string("--") + kBoundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n";
  std::string tail = std::string("\r\n--") + kBoundary + "--\r\n";
  std::string chunk(size_t{1} << 20, 'z');
  // The length is announced before the body is sent, so it must match exactly what the provider
  // below delivers.
  const size_t total = head.size() + kSize + tail.size();
  // Measured after the 1 MiB chunk exists, so that isn't counted as growth. Client and server
  // share this process, so the figure covers both.
  size_t before = residentBytes();
  std::atomic<size_t> peak{before};
  std::atomic<bool> done{false};
  // Samples every 20 ms while the upload runs. peak and done are atomic because this thread and
  // the test thread both use them.
  std::thread watch([&] {
    while (!done) {
      size_t now = residentBytes();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(300);
  c.set_write_timeout(300);
  httplib::Headers h{{"Authorization", "Bearer " + tokenFor(user->name())}};
  auto r = c.Post(
      base() + "/file/upload", h, total,
      [&](size_t offset, size_t length, httplib::DataSink &sink) {
        // The provider is called with the offset reached so far and answers from the head, the
        // repeated chunk or the tail, whichever that offset falls in.
        if (offset < head.size()) return sink.write(head.data() + offset, head.size() - offset);
        if (offset < head.size() + kSize) {
          // The last term stops the final piece at the end of the content, so no filler byte runs
          // into the closing boundary.
          size_t n = std::min({length, chunk.size(), head.size() + kSize - offset});
          return sink.write(chunk.data(), n);
        }
        size_t at = offset - head.size() - kSize;
        return sink.write(tail.data() + at, tail.size() - at);
      },
      (std::string("multipart/form-data; boundary=") + kBoundary).c_str());
  // The watcher must be stopped and joined before the first assertion: returning with the thread
  // still joinable would terminate the program.
  done = true;
  watch.join();
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  // The stored size must be exactly 1 << 30, or 1073741824 bytes, with no part of the boundary
  // included. The growth allowed below is a quarter of that, 256 MiB.
  EXPECT_EQ(fs::file_size(home + "/big.bin"), kSize);
  ownedByUser(home + "/big.bin");
  // Held whole, the body alone would add a gigabyte.
  EXPECT_LT(peak - before, kSize / 4) << "resident before " << before << ", peak " << peak;
  std::printf("upload of 1 GiB: resident memory grew by %zu KiB\n", (peak - before) / 1024);
  std::fflush(stdout);
}

} // namespace
