// Readers of the numbers in the text that LSF's commands print. None of them fails: text they
// cannot read gives 0, so "-" (no value) and a zero look the same to the caller.
#pragma once

#include <cstdint>
#include <ctime>
#include <string_view>

namespace zel::parser {

// A utilisation, blanks around it and one trailing "%" ignored, as a fraction: "45%" -> 0.45.
double ParseUt(std::string_view text);
// A decimal number taken as it is, no blanks allowed.
double ParseFloat(std::string_view text);
// A decimal integer, optionally signed, taken as it is; out of range gives 0.
std::int64_t ParseInt(std::string_view text);
// An amount with " Kbytes", " Mbytes", " Gbytes", "K", "M", "G" or no unit (megabytes), in GB.
double ParseMemory(std::string_view text);
// "Dec 19 08:11" in the current year of `now` and the local time zone, as Unix seconds.
std::int64_t JobTimeToUnix(std::string_view text);
std::int64_t JobTimeToUnix(std::string_view text, std::time_t now);
// Seconds, optionally followed by " second(s)".
double ParseDuration(std::string_view text);

} // namespace zel::parser
