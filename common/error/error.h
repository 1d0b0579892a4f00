// The error of every std::expected in the shared pieces: the text a caller shows as it is, in a
// reply, a log line or on standard error, since the programs' messages are fixed texts.
#pragma once

#include <expected>
#include <string>

namespace zel {

using Error = std::string;

template <typename T> using Expected = std::expected<T, Error>;

// The failure of an operation that returns nothing.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error text) {
  return std::unexpected<Error>(std::move(text));
}

} // namespace zel
