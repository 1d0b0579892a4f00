// The token store: named tables of ordered byte-string records in one LMDB file, every
// operation one transaction, and an exclusive file lock that a second process waits for.
#pragma once

#include "common/lifecycle/lifecycle.h"

#include <lmdb.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace zel::kvdb {

// What went wrong: a missing key, a missing table, or anything else, with the error's text.
struct StoreError {
  enum class Kind { Key, Table, Other };
  Kind kind = Kind::Other;
  std::string text;
};
StoreError KeyError(const std::string &k);   // "key <k> not found"
StoreError TableError(const std::string &t); // "table <t> not found"

template <typename T = void> using Result = std::expected<T, StoreError>;

class KVStore : public lifecycle::Store {
public:
  // Nothing is opened until Open.
  explicit KVStore(std::string dbPath,
                   std::chrono::milliseconds lockWait = std::chrono::seconds(2));
  ~KVStore() override;
  KVStore(const KVStore &) = delete;
  KVStore &operator=(const KVStore &) = delete;

  const std::string &Path() const { return dbPath_; }

  // Opens the file, creating it with mode 0600; "Failed to open <path> due to <cause>".
  std::expected<void, std::string> Open() override;
  void Close() override;
  std::expected<void, std::string> CreateTableIfMissing(const std::string &table) override;

  Result<> CreateTableIfNotExist(const std::string &table);
  Result<> DeleteTable(const std::string &table);
  bool HasTable(const std::string &table);
  Result<> Put(const std::string &table, const std::string &key, const std::string &value);
  Result<std::string> Get(const std::string &table, const std::string &key);
  Result<std::vector<std::string>> Find(const std::string &table, const std::string &prefix);
  Result<> DeleteKey(const std::string &table, const std::string &key);
  Result<> RemoveDB();
  // Deletes every record whose value sorts before the threshold, compared byte by byte.
  Result<> RemoveSmallValues(const std::string &table, const std::string &threshold);

  // True once the file was found changed by another program or cut short; the store then
  // refuses every operation until it is opened again.
  bool Damaged() const { return damaged_.load(); }

private:
  // Checks the file before the map is read: it must still be as this store left it.
  Result<> checkFile();
  // Records the file as this store left it.
  void noteFile();
  // The key as stored: keys past the store's key limit are shortened with their digest.
  std::string storedKey(const std::string &key) const;
  Result<> update(const std::function<Result<>(MDB_txn *)> &body);
  Result<> view(const std::function<Result<>(MDB_txn *)> &body);
  Result<MDB_dbi> table(MDB_txn *txn, const std::string &name, bool create);

  std::string dbPath_;
  std::chrono::milliseconds lockWait_;
  // LMDB runs without its lock file, so that the store is one file; writers exclude readers
  // here, and other processes are kept out by the lock on the file itself.
  std::shared_mutex rw_;
  std::mutex dbiMu_;
  std::map<std::string, MDB_dbi> dbis_;
  MDB_env *env_ = nullptr;
  int lockFd_ = -1;
  size_t maxKey_ = 511;
  // The file as this store last left it: size and change time.
  std::mutex fileMu_;
  long long fileSize_ = 0;
  long long fileChanged_ = 0;
  std::atomic<bool> damaged_{false};
};

} // namespace zel::kvdb
