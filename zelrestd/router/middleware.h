// The three middleware steps of every routed or unrouted request: the access log line, the
// token check that guards the API, and the recovery from a handler's failure.
#pragma once

#include "common/jwt/jwt.h"
#include "common/kvdb/kvstore.h"
#include "config/config.h"
#include "router/engine.h"

#include "clock/clock.h"

#include <chrono>
#include <ctime>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zel::router {

// A duration as "1.5ms", "250µs", "2.000001s" or "1m3s" write it.
std::string FormatElapsed(std::chrono::nanoseconds d);
// The access line for a finished request.
std::string AccessLine(std::time_t end, int status, std::chrono::nanoseconds elapsed,
                       const std::string &ip, const std::string &method, const std::string &target);

// The request target as the access log writes it: the values of query parameters that name a
// token, and anything shaped as a signed token wherever it stands, are replaced by "***".
std::string LoggedTarget(std::string_view target);

Middleware LoggerToFile(std::shared_ptr<logger::Logger> log);

// A decimal integer as the configuration and the token records hold them, or the conversion's
// error text.
std::expected<long long, std::string> Atoi(const std::string &text);

// True for a JSON-with-padding callback that is safe to echo into a script: letters, digits,
// "_", "$" and "." only, not starting with a digit.
bool SafeCallbackName(const std::string &name);

// The clock of the token check, in Unix seconds.
using UnixClock = clock::NowFn;

Middleware JWTAuth(jwt::JWT signer, config::Config cfg, std::shared_ptr<kvdb::KVStore> store,
                   UnixClock now = clock::SystemNow);

// Where the recovery writes its report.
using ReportSink = std::function<void(const std::string &)>;
Middleware Recovery(ReportSink report = {});

} // namespace zel::router
