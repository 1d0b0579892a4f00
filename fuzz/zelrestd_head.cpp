// Fuzz target: the request head scanner of the HTTP server. A complete head must lie inside
// the input, and its framing must be one of a length or chunked coding.
#include "http/head.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char *>(data), size);
  for (size_t max : {size_t{64}, size_t{1} << 20}) {
    auto head = zel::http::ScanHead(bytes, max);
    if (head.state == zel::http::RequestHead::State::Complete) {
      if (head.lead + head.size > size || head.size == 0 || head.size > max) abort();
      if (head.chunked && head.contentLength) abort();
      if (bytes.substr(head.lead + head.size - 2, 2) != "\r\n") abort();
    }
    if (head.state == zel::http::RequestHead::State::Bad && head.status < 400) abort();
  }
  return 0;
}
