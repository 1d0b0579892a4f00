// The daemon's process-wide logger, kept as the default. What makes it on first use is set by
// the layer that knows the configuration (config/components.h), so that this layer needs none.
#pragma once

#include "log/logger.h"

#include <functional>
#include <memory>

namespace zel::logger {

// What GetDefault calls on first use; without one, the default writes to standard error.
void SetDefaultMaker(std::function<std::shared_ptr<Logger>()> maker);
// The default, made on first use.
std::shared_ptr<Logger> GetDefault();
// Replaces the default (tests, and programs that log elsewhere).
void SetDefaultLogger(std::shared_ptr<Logger> logger);

// The sink a logger writes to, when the one who made it said (the access log writes its
// lines there itself); null otherwise.
void RegisterSink(const Logger &log, std::shared_ptr<Sink> sink);
std::shared_ptr<Sink> SinkOf(const Logger &log);

} // namespace zel::logger
