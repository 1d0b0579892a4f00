// Fuzz target: the small text readers of the middleware and the reply parsers: Atoi, the
// callback name check, the access log's target (which must keep no signed token), and the
// value parsers of command output.
#include "common/parser/parser.h"
#include "router/middleware.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  (void)zel::router::Atoi(text);
  if (zel::router::SafeCallbackName(text) && text.find_first_of("()<>\"';") != std::string::npos)
    abort();
  std::string logged = zel::router::LoggedTarget(text);
  std::string token = "/eyJhbGciOiJIUzI1NiJ9.eyJuYW1lIjoiYSJ9.c2ln";
  if (zel::router::LoggedTarget(text + token).find(token.substr(1)) != std::string::npos) abort();
  (void)logged;
  (void)zel::parser::ParseUt(text);
  (void)zel::parser::ParseFloat(text);
  (void)zel::parser::ParseInt(text);
  (void)zel::parser::ParseMemory(text);
  (void)zel::parser::JobTimeToUnix(text, 1766100000);
  (void)zel::parser::ParseDuration(text);
  return 0;
}
