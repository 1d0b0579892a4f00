// The file endpoints: multipart parts streamed into the user's helper, single files streamed out
// of it with ranges and conditional requests, and whole directories packed by it.
#include "handler/files/files.h"

#include "cmd/account.h"
#include "cmd/execcmd.h"
#include "common/logger/daemonlog.h"
#include "common/response/response.h"
#include "handler/cmd/cmd.h"
#include "handler/seam/backend.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

namespace zel::file {
namespace {

constexpr int kPipeBytes = 1 << 20;

std::mutex helperMu;
std::string &helperSetting() {
  static std::string path;
  return path;
}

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

ssize_t readSome(int fd, char *buf, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

std::string readRest(int fd, size_t limit = 65536) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = readSome(fd, buf, sizeof buf)) > 0;)
    if (text.size() < limit) text.append(buf, static_cast<size_t>(n));
  return text;
}

// Writes to a helper that has ended fail with EPIPE instead of ending the daemon: the signal
// is held off for this thread while the guard lives, and one that came is taken before it ends.
class SigpipeHeld {
public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeHeld() {
    timespec zero{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld &) = delete;
  SigpipeHeld &operator=(const SigpipeHeld &) = delete;

private:
  sigset_t pipe_, old_;
};

// Whose the helper's rights are: the user's entry and all his groups.
struct Identity {
  cmd::Account account;
  std::vector<gid_t> groups;
};

Expected<Identity> identityOf(const std::string &name) {
  auto account = cmd::LookupAccount(name);
  if (!account) return Fail(account.error());
  return Identity{*account, account->groups};
}

// One run of the helper as the user. The descriptors are closed and the child reaped on every
// way out; one that is still running then is ended first.
class Helper {
public:
  Helper() = default;
  Helper(const Helper &) = delete;
  Helper &operator=(const Helper &) = delete;
  ~Helper() { Abandon(); }

  Status Start(const Identity &who, const std::vector<std::string> &args) {
    // In the daemon's working directory, so that relative paths mean what they mean to it.
    cmd::Credentials creds{who.account.uid, who.account.gid, who.groups, ""};
    auto child = cmd::StartWithCredentials(creds, HelperProgram(), args);
    if (!child) return Fail(child.error());
    child_ = *child;
    // Larger pipes let the helper and the daemon run with fewer turns of waiting on each other.
    ::fcntl(child_.in, F_SETPIPE_SZ, kPipeBytes);
    ::fcntl(child_.out, F_SETPIPE_SZ, kPipeBytes);
    return {};
  }
  int In() const { return child_.in; }
  int Out() const { return child_.out; }
  void CloseIn() { closeFd(child_.in); }

  // Waits for the end; the exit code (-1 when it did not exit) and what it said.
  struct End {
    int code = -1;
    std::string error;
    bool Ok() const { return code == 0; }
  };
  End Finish() {
    CloseIn();
    End end;
    std::string said = child_.err >= 0 ? readRest(child_.err) : "";
    closeFd(child_.out);
    closeFd(child_.err);
    if (child_.pid < 0) return {1, "the helper did not start"};
    auto r = cmd::WaitChild(std::exchange(child_.pid, -1));
    end.code = r.exitStatus;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    end.error = !said.empty() ? said : r.error;
    return end;
  }
  // Ends a run whose result no longer matters.
  void Abandon() {
    closeFd(child_.in);
    closeFd(child_.out);
    closeFd(child_.err);
    if (child_.pid > 0) {
      ::kill(child_.pid, SIGKILL);
      cmd::WaitChild(std::exchange(child_.pid, -1));
    }
  }

private:
  static void closeFd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  cmd::PipedChild child_;
};

// A helper run without data: its end.
Helper::End runHelper(const Identity &who, const std::vector<std::string> &args) {
  Helper h;
  if (auto st = h.Start(who, args); !st) return {1, st.error()};
  return h.Finish();
}

std::string lastComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.rfind('/');
  return slash == std::string::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

std::string joinPath(const std::string &dir, const std::string &name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::string boolError(const std::string &value) {
  return "strconv.ParseBool: parsing \"" + value + "\": invalid syntax";
}

// A query boolean: absent or empty is false.
std::optional<bool> queryBool(const httplib::Request &req, const char *key, std::string &text) {
  text = req.get_param_value(key);
  if (text.empty()) return false;
  return backend::ParseBool(text);
}

void plain(httplib::Response &res, int status, const std::string &text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

std::string httpDate(time_t t) {
  char buf[64];
  tm g{};
  ::gmtime_r(&t, &g);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &g);
  return buf;
}

std::optional<time_t> parseHttpDate(const std::string &text) {
  tm g{};
  const char *end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &g);
  if (!end || *end) return std::nullopt;
  return ::timegm(&g);
}

const char *contentType(const std::string &name) {
  static const std::pair<const char *, const char *> types[] = {
      {".txt", "text/plain; charset=utf-8"},
      {".log", "text/plain; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".json", "application/json"},
      {".xml", "text/xml; charset=utf-8"},
      {".gz", "application/gzip"},
      {".tgz", "application/gzip"},
      {".tar", "application/x-tar"},
      {".zip", "application/zip"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"},
  };
  size_t dot = name.rfind('.');
  if (dot != std::string::npos)
    for (const auto &[ext, type] : types)
      if (name.compare(dot, std::string::npos, ext) == 0) return type;
  return "application/octet-stream";
}

// Ranges past the end make the request unsatisfiable.
bool rangesFit(const httplib::Ranges &ranges, int64_t size) {
  for (const auto &[first, last] : ranges) {
    if (first < 0 && last <= 0) return false;
    if (first >= 0 && first >= size) return false;
    if (first >= 0 && last >= 0 && last < first) return false;
  }
  return true;
}

// The file read through helpers as the user: one from each offset asked that does not follow
// what was read last.
struct FileStream {
  Identity who;
  std::string path;
  Helper helper;
  int64_t pos = -1;
  std::vector<char> buf = std::vector<char>(size_t{1} << 20);

  bool Provide(size_t offset, size_t length, httplib::DataSink &sink) {
    if (pos != static_cast<int64_t>(offset)) {
      helper.Abandon();
      if (!helper.Start(who, {"read", path, std::to_string(offset)})) return false;
      helper.CloseIn();
      pos = static_cast<int64_t>(offset);
    }
    ssize_t n = readSome(helper.Out(), buf.data(), std::min(length, buf.size()));
    // The file shrank, or the helper failed: the reply cannot be completed.
    if (n <= 0) return false;
    pos += n;
    return sink.write(buf.data(), static_cast<size_t>(n));
  }
};

void sendSingle(handler::Context &c, const Identity &who, const std::string &path,
                const std::string &name) {
  Helper stat;
  if (auto st = stat.Start(who, {"stat", path}); !st)
    return response::ResErr(c.Req, c.Res, 500, st.error());
  stat.CloseIn();
  std::string line = readRest(stat.Out(), 256);
  auto end = stat.Finish();
  if (end.code == 2) return plain(c.Res, 404, "404 page not found");
  if (end.code == 3) return plain(c.Res, 403, "403 Forbidden");
  long long size = -1, sec = 0, nsec = 0;
  if (!end.Ok() || std::sscanf(line.c_str(), "%lld %lld %lld", &size, &sec, &nsec) != 3 ||
      size < 0) {
    logger::GetDefault()->Error("download file {}: {}", path, end.error);
    return plain(c.Res, 500, "500 Internal Server Error");
  }
  const time_t mtime = static_cast<time_t>(sec);
  const auto &req = c.Req;
  if (auto since = parseHttpDate(req.get_header_value("If-Unmodified-Since")))
    if (mtime > *since) return plain(c.Res, 412, "412 Precondition Failed");
  if (auto since = parseHttpDate(req.get_header_value("If-Modified-Since"));
      since && !req.has_header("If-None-Match"))
    if (mtime <= *since) {
      c.Res.status = 304;
      c.Res.set_header("Last-Modified", httpDate(mtime));
      return;
    }
  if (!req.ranges.empty()) {
    // An If-Range date that is not the file's makes the request one for the whole file.
    std::string ifRange = req.get_header_value("If-Range");
    auto at = parseHttpDate(ifRange);
    if (!ifRange.empty() && (!at || *at != mtime))
      const_cast<httplib::Request &>(req).ranges.clear();
    else if (!rangesFit(req.ranges, size)) {
      c.Res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return plain(c.Res, 416, "416 Requested Range Not Satisfiable");
    }
  }
  // The status stays unset: the framework makes it 206 for a request of ranges.
  c.Res.set_header("Last-Modified", httpDate(mtime));
  c.Res.set_header("Accept-Ranges", "bytes");
  c.Res.set_header("Content-Disposition", AttachmentHeader(name));
  auto stream = std::make_shared<FileStream>();
  stream->who = who;
  stream->path = path;
  c.Res.set_content_provider(
      static_cast<size_t>(size), contentType(name),
      [stream](size_t offset, size_t length, httplib::DataSink &sink) {
        return stream->Provide(offset, length, sink);
      },
      [stream](bool) { stream->helper.Abandon(); });
}

// The temporary archive: made new (never an existing file), the owner's alone, and removed from
// its directory at once; only the open descriptor keeps it.
Expected<int> tempArchive(std::string &path) {
  const char *dir = std::getenv("TMPDIR");
  path = std::string(dir && *dir ? dir : "/tmp") + "/zelrestd-all-XXXXXX";
  int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return Fail("open " + path + ": " + std::strerror(errno));
  return fd;
}

void sendAll(handler::Context &c, const Identity &who, const std::string &dir, bool rmworkdir) {
  const std::string name = lastComponent(dir) + ".tar.gz";
  std::string tmp;
  auto fd = tempArchive(tmp);
  if (!fd) return response::ResErr(c.Req, c.Res, 500, fd.error());
  ::unlink(tmp.c_str());
  logger::GetDefault()->Info("download file: {}", tmp);
  auto closeFd = [fd = *fd] { ::close(fd); };
  Helper pack;
  if (auto st = pack.Start(who, {"pack", dir}); !st) {
    closeFd();
    return response::ResErr(c.Req, c.Res, 500, st.error());
  }
  pack.CloseIn();
  std::vector<char> buf(size_t{1} << 18);
  int64_t size = 0;
  bool written = true;
  for (ssize_t n; (n = readSome(pack.Out(), buf.data(), buf.size())) > 0;) {
    if (written && !writeAll(*fd, buf.data(), static_cast<size_t>(n))) written = false;
    size += n;
  }
  int err = errno;
  auto end = pack.Finish();
  if (!end.Ok()) {
    closeFd();
    return response::ResErr(c.Req, c.Res, 500, end.error);
  }
  if (!written) {
    closeFd();
    return response::ResErr(c.Req, c.Res, 500, "write " + tmp + ": " + std::strerror(err));
  }
  c.Res.set_header("Content-Disposition", AttachmentHeader(name));
  c.Res.set_header("Accept-Ranges", "bytes");
  auto buffer = std::make_shared<std::vector<char>>(size_t{1} << 18);
  c.Res.set_content_provider(
      static_cast<size_t>(size), "application/gzip",
      [fd = *fd, buffer](size_t offset, size_t length, httplib::DataSink &sink) {
        ssize_t n = ::pread(fd, buffer->data(), std::min(length, buffer->size()),
                            static_cast<off_t>(offset));
        if (n <= 0) return false;
        return sink.write(buffer->data(), static_cast<size_t>(n));
      },
      [fd = *fd, who, dir, rmworkdir](bool success) {
        ::close(fd);
        // Only once the whole archive has gone out; the helper removes the directory only
        // when it is the user's and his group's.
        if (!rmworkdir || !success) return;
        auto end = runHelper(who, {"rmtree", dir});
        if (!end.Ok()) logger::GetDefault()->Error("remove workdir {}: {}", dir, end.error);
      });
}

} // namespace

std::string HelperProgram() {
  {
    std::lock_guard lock(helperMu);
    if (!helperSetting().empty()) return helperSetting();
  }
  std::vector<char> self(PATH_MAX + 1);
  ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  std::string dir = n > 0 ? std::string(self.data(), static_cast<size_t>(n)) : "";
  dir = dir.substr(0, dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
  return (dir.empty() ? "." : dir) + "/zelrestd-fs";
}

void SetHelperProgram(std::string path) {
  std::lock_guard lock(helperMu);
  helperSetting() = std::move(path);
}

std::string StoredName(const std::string &sent) {
  std::string name = sent;
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name == "." || name == "..") return "";
  return name;
}

std::string AttachmentHeader(const std::string &name) {
  bool ascii = true;
  for (unsigned char ch : name) ascii = ascii && ch >= 0x20 && ch < 0x7f;
  if (ascii) {
    std::string quoted;
    for (char ch : name) {
      if (ch == '"' || ch == '\\') quoted += '\\';
      quoted += ch;
    }
    return "attachment; filename=\"" + quoted + "\"";
  }
  std::string escaped;
  static const char *hex = "0123456789ABCDEF";
  for (unsigned char ch : name) {
    if (std::isalnum(ch) || std::strchr("-_.~", ch)) {
      escaped += static_cast<char>(ch);
    } else {
      escaped += '%';
      escaped += hex[ch >> 4];
      escaped += hex[ch & 15];
    }
  }
  return "attachment; filename*=UTF-8''" + escaped;
}

void Handler::UploadFile(handler::Context &c) const {
  const std::string type = c.Req.get_header_value("Content-Type");
  if (type.rfind("multipart/form-data", 0) != 0 || type.find("boundary=") == std::string::npos)
    return response::ResErr(c.Req, c.Res, 400, "request Content-Type isn't multipart/form-data");
  if (!c.Reader) return response::ResErr(c.Req, c.Res, 500, "the upload route reads no body");
  auto who = identityOf(c.User);
  if (!who) return response::ResErr(c.Req, c.Res, 500, who.error());
  std::string dir = c.Req.get_param_value("workdir");
  if (!dir.empty()) {
    auto made = runHelper(*who, {"mkdir", dir});
    if (!made.Ok()) return response::ResErr(c.Req, c.Res, 500, made.error);
  } else {
    dir = who->account.home;
    if (dir.empty()) return response::ResErr(c.Req, c.Res, 500, "User homedir not found");
  }
  std::string text;
  auto extract = queryBool(c.Req, "extract", text);
  if (!extract) return response::ResErr(c.Req, c.Res, 400, boolError(text));

  auto log = logger::GetDefault();
  SigpipeHeld held;
  std::optional<Helper> current;
  std::string currentPath;
  // The body arrives in small pieces; the helper gets them in large ones.
  std::string pending;
  pending.reserve(kPipeBytes);
  auto flush = [&]() -> bool {
    bool ok = !current || writeAll(current->In(), pending.data(), pending.size());
    pending.clear();
    return ok;
  };
  std::optional<std::pair<int, std::string>> failure;
  // Ends the part being stored: the helper's verdict, then the unpacking when asked for.
  auto finishPart = [&]() -> bool {
    if (!current) return true;
    bool flushed = flush();
    auto end = current->Finish();
    if (!flushed && end.Ok()) end = {1, "write " + currentPath + ": the helper stopped"};
    current.reset();
    if (!end.Ok()) {
      failure = {500, end.error};
      return false;
    }
    if (*extract) {
      auto unpacked = runHelper(*who, {"extract", currentPath, dir});
      if (!unpacked.Ok()) {
        failure = {500, unpacked.error};
        return false;
      }
    }
    return true;
  };
  bool read = (*c.Reader)(
      [&](const httplib::MultipartFormData &part) {
        if (!finishPart()) return false;
        // Parts of other names, and parts named "file" that are no file, are not stored.
        if (part.name != "file" || part.filename.empty()) return true;
        log->Info("upload file: {}", part.filename);
        std::string name = StoredName(part.filename);
        if (name.empty()) {
          failure = {500, "cannot store a file named \"" + part.filename + "\""};
          return false;
        }
        currentPath = joinPath(dir, name);
        log->Info("upload file to: {}", currentPath);
        current.emplace();
        if (auto st = current->Start(*who, {"store", currentPath}); !st) {
          current.reset();
          failure = {500, st.error()};
          return false;
        }
        return true;
      },
      [&](const char *data, size_t length) {
        if (!current) return true;
        pending.append(data, length);
        if (pending.size() < static_cast<size_t>(kPipeBytes) || flush()) return true;
        // The helper stopped taking data: its own words say why.
        finishPart();
        if (!failure) failure = {500, "write " + currentPath + ": the helper stopped"};
        return false;
      });
  if (read && !failure) finishPart();
  if (failure) {
    if (current) current->Abandon();
    return response::ResErr(c.Req, c.Res, failure->first, failure->second);
  }
  if (!read) {
    // The body ended before its closing boundary: what was being stored is incomplete.
    if (current) current->Abandon();
    return response::ResErr(c.Req, c.Res, 400, "multipart: the body is damaged or incomplete");
  }
  json::Json data = {{"file", {{"path", dir}}}};
  response::ResOK(c.Res, std::move(data));
}

void Handler::DownloadFile(handler::Context &c) const {
  std::string name = c.Param("file_name");
  if (name.empty()) return response::ResErr(c.Req, c.Res, 400, "file_name is required");
  std::string text;
  auto rmworkdir = queryBool(c.Req, "rmworkdir", text);
  if (!rmworkdir) return response::ResErr(c.Req, c.Res, 400, boolError(text));
  auto who = identityOf(c.User);
  if (!who) return response::ResErr(c.Req, c.Res, 500, who.error());
  std::string dir = c.Req.get_param_value("workdir");
  if (dir.empty()) {
    if (name == "all")
      return response::ResErr(c.Req, c.Res, 400, "workdir is requried if file_name is all");
    dir = who->account.home;
    if (dir.empty()) return response::ResErr(c.Req, c.Res, 500, "User homedir not found");
    *rmworkdir = false;
  }
  if (name == "all") return sendAll(c, *who, dir, *rmworkdir);
  const std::string path = joinPath(dir, name);
  logger::GetDefault()->Info("download file: {}", path);
  // "." and ".." name directories, which are never sent as a file.
  if (name == "." || name == "..") return plain(c.Res, 404, "404 page not found");
  sendSingle(c, *who, path, name);
}

std::shared_ptr<Handler> NewFileHandler() {
  return std::make_shared<Handler>();
}

handler::Registration Routes(std::shared_ptr<Handler> h) {
  return [h](handler::Registrar &r) -> Status {
    using handler::Bind;
    r.API("GET", "/file/download/:file_name", Bind(h, &Handler::DownloadFile));
    r.StreamingAPI("POST", "/file/upload", Bind(h, &Handler::UploadFile));
    return {};
  };
}

} // namespace zel::file
