// LSF's job listing: bjobs with a fixed custom format read back by its header's positions, and
// the jobs' last messages from bread.
#pragma once

#include "job.h"

#include "error/error.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace zel::job {

// The columns asked of bjobs, as one argument.
extern const char *const kBjobsFormat;

Expected<std::vector<vornclient::JobInfo>> LsfJobInfo(const vornclient::JobInfoReq &req);

// The filter options of a job query record for the scheduler's listing commands: the names
// given, then one option per known status word.
std::vector<std::string> listFilters(const vornclient::JobInfoReq &req);
// The jobs of a bjobs output; lines that do not fit are skipped.
std::vector<vornclient::JobInfo> parseBjobs(const std::string &output, std::time_t now);
// The message in a bread output, none when it shows none.
std::optional<vornclient::JobMsg> parseBread(const std::string &output);

} // namespace zel::job
