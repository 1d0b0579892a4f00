// The request head as the connection loop sees it before any handler does: where it ends and
// how the body after it is framed. Whatever could let two parties disagree on where a request
// ends is refused here, so that the rest of a connection is never read as a request of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zel::http {

// The longest request target and header line the request handling takes.
inline constexpr size_t kMaxTargetBytes = 8192;
inline constexpr size_t kMaxFieldLineBytes = 8192;

struct RequestHead {
  enum class State { Incomplete, Complete, Bad };
  State state = State::Incomplete;
  // The status of the refusal of a bad head (400, 414, 415, 431, 501).
  int status = 0;
  // Empty lines before the request line, which are skipped.
  size_t lead = 0;
  // The bytes of the head after `lead`, its blank line included.
  size_t size = 0;
  std::string_view method, target;
  bool http10 = false;
  bool chunked = false;
  std::optional<uint64_t> contentLength;
};

// Scans the start of `bytes` for one request head of at most `maxBytes` bytes.
RequestHead ScanHead(std::string_view bytes, size_t maxBytes);

// True for the methods whose requests the handlers read a body of.
bool MethodTakesBody(std::string_view method);

// The reason phrase of the statuses the connection loop answers itself.
const char *StatusText(int status);

} // namespace zel::http
