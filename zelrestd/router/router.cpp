// Route set-up: the API's routes below the base path, the pages and static files at the root,
// and the middleware in the order access log, token check, recovery.
#include "router/router.h"

#include "common/logger/daemonlog.h"
#include "docs/docs.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <shared_mutex>
#include <sstream>
#include <unordered_map>

namespace zel::router {
namespace fs = std::filesystem;

namespace {

bool existing(const std::string &path) {
  std::error_code ec;
  return !path.empty() && fs::exists(path, ec);
}

const char *contentType(const std::string &path) {
  static const std::pair<const char *, const char *> types[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
  };
  std::string ext = fs::path(path).extension().string();
  for (const auto &[e, type] : types)
    if (ext == e) return type;
  return "application/octet-stream";
}

// The static files read lately, each kept while its size, time and inode are unchanged, so
// that a page's style sheets and scripts are not read from the disk at every request. A file
// looked at less than `kRecheck` ago is not looked at again: a change shows that much later.
class FileCache {
public:
  // The file's bytes, or nullopt when it is no regular file or cannot be read.
  std::optional<std::shared_ptr<const std::string>> Read(const std::string &path) {
    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    {
      std::shared_lock lock(mu_);
      if (auto it = files_.find(path);
          it != files_.end() && now - it->second.checked.load(std::memory_order_relaxed) < kRecheck)
        return it->second.bytes;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    Stamp stamp{st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    {
      std::shared_lock lock(mu_);
      if (auto it = files_.find(path); it != files_.end() && it->second.stamp == stamp) {
        it->second.checked.store(now, std::memory_order_relaxed);
        return it->second.bytes;
      }
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream body;
    body << in.rdbuf();
    auto bytes = std::make_shared<const std::string>(body.str());
    if (bytes->size() <= kMaxFile) {
      std::unique_lock lock(mu_);
      if (held_ + bytes->size() > kMaxHeld) {
        files_.clear();
        held_ = 0;
      }
      auto &entry = files_[path];
      held_ = held_ - (entry.bytes ? entry.bytes->size() : 0) + bytes->size();
      entry.stamp = stamp;
      entry.bytes = bytes;
      entry.checked.store(now, std::memory_order_relaxed);
    }
    return bytes;
  }

private:
  static constexpr size_t kMaxFile = size_t{1} << 20, kMaxHeld = size_t{32} << 20;
  static constexpr std::chrono::steady_clock::rep kRecheck =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::milliseconds(500))
          .count();
  struct Stamp {
    ino_t ino;
    off_t size;
    time_t sec;
    long nsec;
    bool operator==(const Stamp &) const = default;
  };
  struct Entry {
    Stamp stamp{};
    std::shared_ptr<const std::string> bytes;
    // When the stamp was last found unchanged (steady clock ticks).
    std::atomic<std::chrono::steady_clock::rep> checked{0};
  };
  std::shared_mutex mu_;
  std::unordered_map<std::string, Entry> files_;
  size_t held_ = 0;
};

} // namespace

bool StaticPathOk(std::string_view rel) {
  for (unsigned char ch : rel)
    if (ch < 0x20 || ch == 0x7f) return false;
  for (size_t at = 0; at <= rel.size();) {
    size_t slash = rel.find('/', at);
    if (slash == std::string_view::npos) slash = rel.size();
    if (rel.substr(at, slash - at) == "..") return false;
    at = slash + 1;
  }
  return true;
}

namespace {

// GET and HEAD below /assets: the file of the same relative path below the static root. No
// directory is listed, and no path leaves the root.
HandlerFunc staticFiles(const std::string &root) {
  auto cache = std::make_shared<FileCache>();
  return [root, cache](Context &c) {
    const std::string &rel = c.Param("filepath");
    if (!StaticPathOk(rel)) return NotFound(c.Res);
    std::string path = root + rel;
    auto bytes = cache->Read(path);
    if (!bytes) return NotFound(c.Res);
    c.Res.status = 200;
    c.Res.set_content(**bytes, contentType(path));
  };
}

// The router's side of the registrar: API routes go on the engine as they come, below the base
// path; root routes wait until the static files are on.
class Table final : public handler::Registrar {
public:
  Table(Engine &engine, std::string base) : engine_(engine), base_(std::move(base)) {}
  void API(const std::string &method, const std::string &path, HandlerFunc handler,
           bool exempt) override {
    engine_.Handle(method, base_ + path, std::move(handler), exempt);
  }
  void StreamingAPI(const std::string &method, const std::string &path,
                    HandlerFunc handler) override {
    engine_.Handle(method, base_ + path, std::move(handler), false, true);
  }
  void Root(const std::string &method, const std::string &path, HandlerFunc handler) override {
    roots_.push_back({method, path, std::move(handler)});
  }
  void PutRoots() {
    for (auto &[method, path, handler] : roots_) engine_.Handle(method, path, handler, true);
  }

private:
  struct Pending {
    std::string method, path;
    HandlerFunc handler;
  };
  Engine &engine_;
  std::string base_;
  std::vector<Pending> roots_;
};

} // namespace

std::string APIBase(const config::Config &cfg) {
  std::string base = cfg.WebUrlPath;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/zel/v9.2";
}

void registerAPI(Engine &engine, const config::Config &cfg,
                 const std::shared_ptr<logger::Logger> &log, const Families &families) {
  if (cfg.WebUrlPath.empty() || cfg.WebUrlPath.front() != '/')
    log->Panic("The web url path is wrong: {}", cfg.WebUrlPath);
  Table table(engine, APIBase(cfg));
  for (const auto &family : families)
    if (auto registered = family(table); !registered) log->Panic("{}", registered.error());
  docs::SetBasePath("swagger", "/zel/v9.2");
  if (existing(cfg.WebStatic)) {
    auto files = staticFiles(cfg.WebStatic);
    engine.Handle("GET", "/assets/*filepath", files, true);
    engine.Handle("HEAD", "/assets/*filepath", files, true);
  }
  table.PutRoots();
}

std::shared_ptr<Engine> NewEngine(const config::Config &cfg, jwt::JWT signer,
                                  std::shared_ptr<kvdb::KVStore> store, const Families &families,
                                  RouterOptions options) {
  auto log = options.logger ? options.logger : logger::GetDefault();
  auto engine = std::make_shared<Engine>();
  engine->Use(LoggerToFile(log));
  engine->Use(JWTAuth(std::move(signer), cfg, std::move(store), options.now));
  engine->Use(Recovery(options.report));
  registerAPI(*engine, cfg, log, families);
  return engine;
}

RouterSetup NewRouter(const config::Config &cfg, jwt::JWT signer,
                      std::shared_ptr<kvdb::KVStore> store, const Families &families,
                      RouterOptions options) {
  std::shared_ptr<const Engine> engine =
      NewEngine(cfg, std::move(signer), std::move(store), families, std::move(options));
  return [engine](httplib::Server &server) { Install(engine, server); };
}

} // namespace zel::router
