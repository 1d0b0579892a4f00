// KVStore over LMDB: tables are named databases, every operation runs in one transaction that
// is committed on success and aborted on failure.
#include "common/kvdb/kvstore.h"

#include "common/logger/daemonlog.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

namespace zel::kvdb {
namespace {

// The system's texts begin lower case as error causes do; the store's own begin with a name
// ("MDB_NOTFOUND: ...") that keeps its case.
std::string causeText(int rc) {
  if (rc < 0) return mdb_strerror(rc);
  std::string text = std::strerror(rc);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

long long nanos(const timespec &t) {
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

std::string hex(const unsigned char *p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

StoreError other(int rc) {
  return {StoreError::Kind::Other, causeText(rc)};
}

MDB_val val(const std::string &s) {
  return {s.size(), const_cast<char *>(s.data())};
}
std::string text(const MDB_val &v) {
  return {static_cast<const char *>(v.mv_data), v.mv_size};
}

// Every record of every table, read; false on a store error.
bool walkAll(MDB_env *env) {
  MDB_txn *txn = nullptr;
  if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) != 0) return false;
  MDB_dbi main = 0;
  bool ok = mdb_dbi_open(txn, nullptr, 0, &main) == 0;
  std::vector<std::string> tables;
  MDB_cursor *cur = nullptr;
  if (ok && mdb_cursor_open(txn, main, &cur) == 0) {
    MDB_val k{}, v{};
    int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST);
    for (; rc == 0; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
      tables.push_back(text(k));
      (void)text(v);
    }
    ok = rc == MDB_NOTFOUND;
    mdb_cursor_close(cur);
  }
  for (const auto &name : tables) {
    MDB_dbi dbi = 0;
    // Records of the main table that are no tables fail to open as one: they are read above.
    if (!ok || name.find('\0') != std::string::npos ||
        mdb_dbi_open(txn, name.c_str(), 0, &dbi) != 0)
      continue;
    if (mdb_cursor_open(txn, dbi, &cur) != 0) {
      ok = false;
      break;
    }
    MDB_val k{}, v{};
    int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST);
    // Every byte is read: a value's pages may lie past the end of the file.
    unsigned sum = 0;
    for (; rc == 0; rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
      for (size_t i = 0; i < k.mv_size; ++i)
        sum += static_cast<const unsigned char *>(k.mv_data)[i];
      for (size_t i = 0; i < v.mv_size; ++i)
        sum += static_cast<const unsigned char *>(v.mv_data)[i];
    }
    volatile unsigned seen = sum;
    (void)seen;
    ok = rc == MDB_NOTFOUND;
    mdb_cursor_close(cur);
  }
  mdb_txn_abort(txn);
  return ok;
}

// The store trusts its file as it reads it, from the header on: a file damaged inside would
// fault the daemon at the open or at the first request that reaches the damage. A child
// process opens the file and reads every record once instead, and faults in its place.
// Empty when sound.
std::string damageFoundByAChild(const std::string &path, std::chrono::seconds limit) {
  pid_t pid = ::fork();
  if (pid < 0) return {}; // no check possible: the store is used as it is
  if (pid == 0) {
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGALRM}) std::signal(sig, SIG_DFL);
    ::alarm(static_cast<unsigned>(limit.count()));
    MDB_env *env = nullptr;
    int rc = mdb_env_create(&env);
    if (rc == 0) rc = mdb_env_set_maxdbs(env, 128);
    if (rc == 0) rc = mdb_env_set_mapsize(env, size_t{1} << 30);
    if (rc == 0)
      rc =
          mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOLOCK | MDB_RDONLY | MDB_NOTLS, 0600);
    // The store's own refusals are the parent's to report, with their text.
    if (rc != 0) ::_exit(0);
    ::_exit(walkAll(env) ? 0 : 3);
  }
  int status = 0;
  for (auto end = std::chrono::steady_clock::now() + limit + std::chrono::seconds(1);;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return {};
    if (std::chrono::steady_clock::now() >= end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status))
    return std::string("the file is damaged: reading its records ends with ") +
           strsignal(WTERMSIG(status));
  return "the file is damaged: its records cannot be read";
}

} // namespace

StoreError KeyError(const std::string &k) {
  return {StoreError::Kind::Key, "key " + k + " not found"};
}
StoreError TableError(const std::string &t) {
  return {StoreError::Kind::Table, "table " + t + " not found"};
}

KVStore::KVStore(std::string dbPath, std::chrono::milliseconds lockWait)
    : dbPath_(std::move(dbPath)), lockWait_(lockWait) {}

KVStore::~KVStore() {
  Close();
}

std::expected<void, std::string> KVStore::Open() {
  std::unique_lock lock(rw_);
  auto fail = [this](const std::string &cause) -> std::expected<void, std::string> {
    if (env_) mdb_env_close(env_);
    env_ = nullptr;
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
    return std::unexpected("Failed to open " + dbPath_ + " due to " + cause);
  };
  if (env_) return {};
  lockFd_ = ::open(dbPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0) return fail("open " + dbPath_ + ": " + causeText(errno));
  auto deadline = std::chrono::steady_clock::now() + lockWait_;
  while (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return fail(causeText(errno));
    if (std::chrono::steady_clock::now() >= deadline) return fail("timeout");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  struct stat before {};
  if (::fstat(lockFd_, &before) != 0) return fail(causeText(errno));
  if (before.st_size > 0)
    if (std::string damage = damageFoundByAChild(dbPath_, std::chrono::seconds(10));
        !damage.empty())
      return fail(damage);
  int rc = mdb_env_create(&env_);
  if (rc == 0) rc = mdb_env_set_maxdbs(env_, 128);
  if (rc == 0) rc = mdb_env_set_mapsize(env_, size_t{1} << 30);
  if (rc == 0)
    rc = mdb_env_open(env_, dbPath_.c_str(), MDB_NOSUBDIR | MDB_NOLOCK | MDB_NOTLS, 0600);
  if (rc != 0) return fail(causeText(rc));
  // A file cut short would fault the first read of a missing page: it is refused here.
  struct stat st {};
  MDB_envinfo info{};
  MDB_stat ms{};
  if (::fstat(lockFd_, &st) != 0) return fail(causeText(errno));
  if ((rc = mdb_env_info(env_, &info)) != 0 || (rc = mdb_env_stat(env_, &ms)) != 0)
    return fail(causeText(rc));
  long long need = (static_cast<long long>(info.me_last_pgno) + 1) * ms.ms_psize;
  if (st.st_size > 0 && st.st_size < need)
    return fail("the file is damaged: " + std::to_string(st.st_size) + " bytes, " +
                std::to_string(need) + " needed");
  maxKey_ = static_cast<size_t>(mdb_env_get_maxkeysize(env_));
  damaged_ = false;
  noteFile();
  return {};
}

void KVStore::noteFile() {
  struct stat st {};
  if (::fstat(lockFd_, &st) != 0) return;
  std::lock_guard lock(fileMu_);
  fileSize_ = st.st_size;
  fileChanged_ = nanos(st.st_mtim);
}

Result<> KVStore::checkFile() {
  if (damaged_) return std::unexpected(StoreError{StoreError::Kind::Other, "the store is damaged"});
  struct stat st {};
  if (::fstat(lockFd_, &st) != 0) return std::unexpected(other(errno));
  std::string why;
  {
    std::lock_guard lock(fileMu_);
    if (st.st_size < fileSize_)
      why =
          "cut from " + std::to_string(fileSize_) + " to " + std::to_string(st.st_size) + " bytes";
    else if (st.st_size != fileSize_ || nanos(st.st_mtim) != fileChanged_)
      why = "changed by another program";
  }
  if (why.empty()) return {};
  // The map is never read again: its pages may be gone.
  if (!damaged_.exchange(true))
    logger::GetDefault()->Error("The token store {} is damaged ({}): requests that need it fail "
                                "until the daemon is restarted with a sound store",
                                dbPath_, why);
  return std::unexpected(StoreError{StoreError::Kind::Other, "the store is damaged (" + why + ")"});
}

std::string KVStore::storedKey(const std::string &key) const {
  if (key.size() <= maxKey_ && !key.empty()) return key;
  // The digest keeps long keys apart; the kept start keeps their order and prefixes mostly.
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char *>(key.data()), key.size(), digest);
  std::string h = "#" + hex(digest, sizeof digest);
  size_t keep = maxKey_ > h.size() ? maxKey_ - h.size() : 0;
  return key.substr(0, std::min(keep, key.size())) + h;
}

void KVStore::Close() {
  std::unique_lock lock(rw_);
  if (env_) mdb_env_close(env_);
  env_ = nullptr;
  {
    std::lock_guard dl(dbiMu_);
    dbis_.clear();
  }
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
}

Result<MDB_dbi> KVStore::table(MDB_txn *txn, const std::string &name, bool create) {
  std::lock_guard lock(dbiMu_);
  if (auto it = dbis_.find(name); it != dbis_.end()) return it->second;
  MDB_dbi dbi = 0;
  int rc = mdb_dbi_open(txn, name.c_str(), create ? MDB_CREATE : 0, &dbi);
  if (rc == MDB_NOTFOUND) return std::unexpected(TableError(name));
  if (rc != 0) return std::unexpected(other(rc));
  dbis_[name] = dbi;
  return dbi;
}

Result<> KVStore::update(const std::function<Result<>(MDB_txn *)> &body) {
  std::unique_lock lock(rw_);
  if (!env_) return std::unexpected(StoreError{StoreError::Kind::Other, "database not open"});
  if (auto sound = checkFile(); !sound) return sound;
  MDB_txn *txn = nullptr;
  if (int rc = mdb_txn_begin(env_, nullptr, 0, &txn); rc != 0) return std::unexpected(other(rc));
  auto result = body(txn);
  if (!result) {
    mdb_txn_abort(txn);
    // Handles opened in an aborted transaction are closed with it.
    std::lock_guard dl(dbiMu_);
    dbis_.clear();
    return result;
  }
  int rc = mdb_txn_commit(txn);
  noteFile();
  if (rc != 0) return std::unexpected(other(rc));
  return {};
}

// A read sees one snapshot. A table not yet known needs its handle opened, which LMDB allows
// only one transaction at a time: such a read runs alone.
Result<> KVStore::view(const std::function<Result<>(MDB_txn *)> &body) {
  std::shared_lock shared(rw_);
  if (!env_) return std::unexpected(StoreError{StoreError::Kind::Other, "database not open"});
  if (auto sound = checkFile(); !sound) return sound;
  MDB_txn *txn = nullptr;
  if (int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn); rc != 0)
    return std::unexpected(other(rc));
  auto result = body(txn);
  // Committing keeps any handle opened in the read for later transactions.
  if (int rc = mdb_txn_commit(txn); rc != 0 && result) return std::unexpected(other(rc));
  return result;
}

std::expected<void, std::string> KVStore::CreateTableIfMissing(const std::string &name) {
  auto r = CreateTableIfNotExist(name);
  if (!r) return std::unexpected(r.error().text);
  return {};
}

Result<> KVStore::CreateTableIfNotExist(const std::string &name) {
  return update([&](MDB_txn *txn) -> Result<> {
    if (auto dbi = table(txn, name, true); !dbi) return std::unexpected(dbi.error());
    return {};
  });
}

Result<> KVStore::DeleteTable(const std::string &name) {
  return update([&](MDB_txn *txn) -> Result<> {
    auto dbi = table(txn, name, false);
    if (!dbi) return std::unexpected(dbi.error());
    if (int rc = mdb_drop(txn, *dbi, 1); rc != 0) return std::unexpected(other(rc));
    std::lock_guard lock(dbiMu_);
    dbis_.erase(name);
    return {};
  });
}

bool KVStore::HasTable(const std::string &name) {
  auto r = update([&](MDB_txn *txn) -> Result<> {
    if (auto dbi = table(txn, name, false); !dbi) return std::unexpected(dbi.error());
    return {};
  });
  return r.has_value();
}

Result<> KVStore::Put(const std::string &name, const std::string &key, const std::string &value) {
  return update([&](MDB_txn *txn) -> Result<> {
    auto dbi = table(txn, name, false);
    if (!dbi) return std::unexpected(dbi.error());
    const std::string stored = storedKey(key);
    MDB_val k = val(stored), v = val(value);
    if (int rc = mdb_put(txn, *dbi, &k, &v, 0); rc != 0) return std::unexpected(other(rc));
    return {};
  });
}

Result<std::string> KVStore::Get(const std::string &name, const std::string &key) {
  std::string out;
  auto read = [&](MDB_txn *txn) -> Result<> {
    auto dbi = table(txn, name, false);
    if (!dbi) return std::unexpected(dbi.error());
    const std::string stored = storedKey(key);
    MDB_val k = val(stored), v{};
    int rc = mdb_get(txn, *dbi, &k, &v);
    if (rc == MDB_NOTFOUND) return std::unexpected(KeyError(key));
    if (rc != 0) return std::unexpected(other(rc));
    out = text(v);
    return {};
  };
  bool known;
  {
    std::lock_guard lock(dbiMu_);
    known = dbis_.count(name) > 0;
  }
  auto r = known ? view(read) : update(read);
  if (!r) return std::unexpected(r.error());
  return out;
}

Result<std::vector<std::string>> KVStore::Find(const std::string &name, const std::string &prefix) {
  std::vector<std::string> values;
  auto r = update([&](MDB_txn *txn) -> Result<> {
    auto dbi = table(txn, name, false);
    if (!dbi) return std::unexpected(dbi.error());
    MDB_cursor *cur = nullptr;
    if (int rc = mdb_cursor_open(txn, *dbi, &cur); rc != 0) return std::unexpected(other(rc));
    MDB_val k = val(prefix), v{};
    // LMDB takes no empty key: an empty prefix starts at the first record.
    int rc = mdb_cursor_get(cur, &k, &v, prefix.empty() ? MDB_FIRST : MDB_SET_RANGE);
    while (rc == 0 && text(k).compare(0, prefix.size(), prefix) == 0) {
      values.push_back(text(v));
      rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT);
    }
    mdb_cursor_close(cur);
    if (rc != 0 && rc != MDB_NOTFOUND) return std::unexpected(other(rc));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return values;
}

Result<> KVStore::DeleteKey(const std::string &name, const std::string &key) {
  return update([&](MDB_txn *txn) -> Result<> {
    auto dbi = table(txn, name, false);
    if (!dbi) return std::unexpected(dbi.error());
    const std::string stored = storedKey(key);
    MDB_val k = val(stored);
    int rc = mdb_del(txn, *dbi, &k, nullptr);
    if (rc != 0 && rc != MDB_NOTFOUND) return std::unexpected(other(rc));
    return {};
  });
}

Result<> KVStore::RemoveSmallValues(const std::string &name, const std::string &threshold) {
  return update([&](MDB_txn *txn) -> Result<> {
    auto dbi = table(txn, name, false);
    if (!dbi) return std::unexpected(dbi.error());
    MDB_cursor *cur = nullptr;
    if (int rc = mdb_cursor_open(txn, *dbi, &cur); rc != 0) return std::unexpected(other(rc));
    // Keys are collected first so that the walk never runs over records being deleted.
    std::vector<std::string> small;
    MDB_val k{}, v{};
    int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST);
    while (rc == 0) {
      if (text(v) < threshold) small.push_back(text(k));
      rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT);
    }
    mdb_cursor_close(cur);
    if (rc != MDB_NOTFOUND) return std::unexpected(other(rc));
    for (const auto &key : small) {
      MDB_val kv = val(key);
      if (int d = mdb_del(txn, *dbi, &kv, nullptr); d != 0) return std::unexpected(other(d));
    }
    return {};
  });
}

Result<> KVStore::RemoveDB() {
  Close();
  if (::unlink(dbPath_.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(
        StoreError{StoreError::Kind::Other, "remove " + dbPath_ + ": " + causeText(errno)});
  return {};
}

} // namespace zel::kvdb
