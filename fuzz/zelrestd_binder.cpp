// Fuzz target: request bodies read into fixed fields, as the login and the handlers read them.
#include "json/bind.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view body(reinterpret_cast<const char *>(data), size);
  std::string user, password;
  std::int64_t notExpire = 0;
  double number = 0;
  bool flag = false;
  std::vector<std::string> texts;
  zel::json::Json any;
  (void)zel::json::Binder()
      .Text("username", user, true)
      .Text("password", password)
      .Int("notExpire", notExpire)
      .Number("n", number)
      .Flag("f", flag)
      .Texts("list", texts)
      .Value("v", any)
      .Bind(body);
  return 0;
}
