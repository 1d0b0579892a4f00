// The binding's core: the one lock that serialises every use of the client library, the
// error values that carry the library's texts, library initialisation, the snapshot switch,
// the administrator test and the user name lookup.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace vornclient {

// A failure as a value: the library's message, or one of the binding's own texts.
struct Error {
  std::string text;
};
template <class T> using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error{std::move(text)});
}

// The type of VnMu. Its mutex is reachable only through VnLock, so a caller cannot lock it
// without also unlocking it at the end of the scope.
class VnMutex {
public:
  VnMutex() = default;
  VnMutex(const VnMutex &) = delete;
  VnMutex &operator=(const VnMutex &) = delete;
  // True when the calling thread holds the lock: a command runner refuses to start a
  // program then, so that no library caller waits for a child process.
  bool heldHere() const { return owner_.load() == std::this_thread::get_id(); }

private:
  friend class VnLock;
  std::mutex mu_;
  std::atomic<std::thread::id> owner_{};
};

// The one process-wide lock around the client library (not re-entrant). Every operation
// of the binding that reaches the library takes a VnLock as its proof that the caller holds
// it; the binding itself never takes it, so one lock spans a whole piece of work.
extern VnMutex VnMu;

class VnLock {
public:
  explicit VnLock(VnMutex &m = VnMu) : m_(m) {
    m_.mu_.lock();
    m_.owner_.store(std::this_thread::get_id());
  }
  ~VnLock() {
    m_.owner_.store(std::thread::id{});
    m_.mu_.unlock();
  }
  VnLock(const VnLock &) = delete;
  VnLock &operator=(const VnLock &) = delete;

private:
  VnMutex &m_;
};

// Where the binding's few log lines go (the job and cluster queries write some): the
// daemon installs its levelled logger at start-up, before other threads run. Until then
// lines are dropped.
enum class LogLevel { Error, Warning, Info, Debug };
using LogSink = std::function<void(LogLevel, std::string_view)>;
void SetLogSink(LogSink sink);
void logLine(LogLevel level, std::string_view line);

// The application name handed to the library: VN_APPNAME when set and not empty, else
// "vorn"; read again at every initialisation.
std::string getAppName();

// Initialise the client library (once per process; later calls return at once).
Status VNInit(const VnLock &);
// Sets up only the command log under the application name.
Status VNInitDebug(const VnLock &);

// The snapshot option bit of the batch queries.
inline constexpr int VN_ESTREAM_OPTION = 0x10000000;
// VN_ESTREAM_OPTION when jobwatchd.yaml in VN_ENVDIR sets use_estream to true, else 0.
// Read afresh at every call; touches no library state.
int VNEstream();

// Whether user is one of the cluster's administrators (exactly, case counts).
Result<bool> VNIsAdmin(const VnLock &, std::string_view user);

// The login name of user from the password database, or the calling process's user when
// user is empty.
Result<std::string> getUser(std::string_view user);

// The value of one vn.conf parameter as the library reads it, or nothing when not set.
std::optional<std::string> getConf(const VnLock &, const char *name);

} // namespace vornclient

// Replaces a text field of a library record: frees it and nulls the pointer.
void freeUp(char **pointer);
