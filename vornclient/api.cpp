// The binding's core: the lock, the log seam, initialisation, the snapshot switch of
// jobwatchd.yaml and the administrator test.
#include "api.h"
#include "cluster.h"

#include <vnsched.h>
#include <vorn.h>

#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace vornclient {

VnMutex VnMu;

namespace {
// A static inside the function is built on first use, so logging works even while other files'
// globals are still being initialised.
LogSink &sink() {
  static LogSink s;
  return s;
}
} // namespace

void SetLogSink(LogSink s) {
  sink() = std::move(s);
}

void logLine(LogLevel level, std::string_view line) {
  // An empty std::function tests false; calling it would throw std::bad_function_call.
  if (sink()) sink()(level, line);
}

std::string getAppName() {
  const char *name = getenv("VN_APPNAME");
  return name && *name ? name : "vorn";
}

// vnInit reports its failure in the batch error number (a failed environment load
// carries the base library's text inside it), so that is the text to pass on.
Status VNInit(const VnLock &) {
  const std::string name = getAppName();
  if (vnInit(name.c_str()) != 0) return fail(vnSSysMsg());
  return {};
}

Status VNInitDebug(const VnLock &) {
  const std::string name = getAppName();
  // The text comes from vnSysMsg here, not from the batch library's vnSSysMsg as in VNInit.
  if (vnInitDebug(name.c_str()) != 0) return fail(vnSysMsg());
  return {};
}

namespace {

// The settings of jobwatchd.yaml that the binding decodes; only useEstream is consulted,
// but a value of the wrong type in any of them makes the file unusable, as for its owner.
struct Jobwatchd {
  std::optional<bool> Jobwatchd_enabled, Vncrond_enabled, Zelrestd_enabled;
  int Jobinfo_interval = 0, Jobclean_interval = 0, Keep_finishjob_period = 0;
  int Max_requests_on_fork = 0, Timing_level = 0;
  std::optional<bool> Use_estream;
};

// Returns nothing when the text is not valid YAML, is not a map or has a value of the wrong type.
// With "timing_level: high" the whole file is refused, even if use_estream is true.
std::optional<Jobwatchd> decodeJobwatchd(const std::string &text) {
  try {
    const YAML::Node root = YAML::Load(text);
    Jobwatchd j;
    // An empty file loads as a null node and counts as valid, with every setting at its default.
    if (!root || root.IsNull()) return j;
    if (!root.IsMap()) return std::nullopt;
    // A key that is missing or has no value leaves the default in place; as<bool>() throws on
    // anything that is not a boolean.
    auto flag = [&](const char *key, std::optional<bool> &out) {
      if (root[key] && !root[key].IsNull()) out = root[key].as<bool>();
    };
    auto number = [&](const char *key, int &out) {
      if (root[key] && !root[key].IsNull()) out = root[key].as<int>();
    };
    flag("jobwatchd_enabled", j.Jobwatchd_enabled);
    flag("vncrond_enabled", j.Vncrond_enabled);
    flag("zelrestd_enabled", j.Zelrestd_enabled);
    number("jobinfo_interval", j.Jobinfo_interval);
    number("jobclean_interval", j.Jobclean_interval);
    number("keep_finishjob_period", j.Keep_finishjob_period);
    number("max_requests_on_fork", j.Max_requests_on_fork);
    number("timing_level", j.Timing_level);
    flag("use_estream", j.Use_estream);
    return j;
  } catch (const YAML::Exception &) {
    return std::nullopt;
  }
}

} // namespace

// Every failure on the way, from an unset VN_ENVDIR to an unusable file, gives 0, so callers get
// no error to handle.
int VNEstream() {
  const char *dir = getenv("VN_ENVDIR");
  if (!dir || !*dir) return 0;
  std::ifstream in(std::string(dir) + "/jobwatchd.yaml", std::ios::binary);
  if (!in) return 0;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return 0;
  const auto conf = decodeJobwatchd(text.str());
  return conf && conf->Use_estream.value_or(false) ? VN_ESTREAM_OPTION : 0;
}

Result<bool> VNIsAdmin(const VnLock &lock, std::string_view user) {
  auto info = VNClusterInfo(lock);
  // A failed query is passed on as an error, so callers can tell it from "not an administrator".
  if (!info) return std::unexpected(info.error());
  // VNClusterInfo has already trimmed these names; user is compared as given.
  for (const auto &admin : info->Admins)
    if (admin == user) return true;
  return false;
}

Result<std::string> getUser(std::string_view user) {
  // sysconf may return -1 when there is no fixed limit; 16384 bytes are the start then.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? size_t(size) : 16384);
  passwd pw{}, *found = nullptr;
  for (;;) {
    const int rc = user.empty()
                       ? getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found)
                       : getpwnam_r(std::string(user).c_str(), &pw, buf.data(), buf.size(), &found);
    // ERANGE means the entry did not fit, so the buffer doubles and the lookup repeats. From 16384
    // bytes, six doublings reach 1048576; a further ERANGE is then returned as a failure, which
    // ends the loop.
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0) return fail(std::string("user: lookup failed: ") + strerror(rc));
    break;
  }
  // A return code of 0 with a null result means that the lookup worked but there is no such user.
  if (!found) {
    if (user.empty()) return fail("user: unknown userid " + std::to_string(getuid()));
    return fail("user: unknown user " + std::string(user));
  }
  // pw_name points into buf, so the name must be copied before the function returns.
  return std::string(found->pw_name);
}

std::optional<std::string> getConf(const VnLock &, const char *name) {
  // The entry with a null name ends the list for the library.
  config_param list[] = {{name, nullptr}, {nullptr, nullptr}};
  vnReadConfEnv(list, nullptr);
  std::optional<std::string> value;
  // The value is copied before its buffer is freed below. A null paramValue leaves the result
  // empty, and free() accepts it.
  if (list[0].paramValue) value = list[0].paramValue;
  free(list[0].paramValue);
  return value;
}

} // namespace vornclient

void freeUp(char **pointer) {
  // A null argument or an already null field is left alone, so a second call does no harm. The
  // text must come from malloc, as free() releases it.
  if (pointer && *pointer) {
    free(*pointer);
    *pointer = nullptr;
  }
}
