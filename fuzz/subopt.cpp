// Fuzz target: submission option words applied to a fresh record. The first byte picks
// the record's mode and the template; the rest is one word per line, or, with mode 3, a
// directive line split the way option files are. -R is left out of the templates: its
// check asks the cluster.
#include "libs.submit.h"
#include "libs.subopt.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char *const kTemplates[] = {
    "app:A:a:B|b:C:c:D:d:Ep:E:e:F:f:G:g:H|h|Ip|Is|I|is:i:Jd:J:K|k:L:M:m:N|n:O:o:P:proxy|ptl:p:"
    "Q:q:rnc:r|S:sp:s:t:U:u:V|v:W:w:X:x|Zs|Z:",
    "Bn|B|bn|b:Cn|C:cn|c:Dn|D:Epn|En|Ep:E:en|e:Fn|F:fn|f:Hn|H|h|isn|is:in|i:Jdn|Jd:Jn|J:kn|k:"
    "Ln|L:Mn|M:mn|m:Nn|N|nn|n:on|o:Pn|P:ptln|ptl:pn|p:Qn|Q:qn|q:rncn|rnc:rn|r|Sn|S:spn|sp:"
    "sn|s:tn|t:un|u:V|vn|v:Wn|W:wn|w:xn|x|Zsn|Zs:Z:",
    "E:T:w:f:k:m:J:L:u:U:i:o:e:n:q:b:t:sp:s:c:W:F:D:S:C:M:P:p:v:Ip|Is|I|r|H|x|N|B|h|V|G:X:",
};
const int kModes[] = {0, SUB_MODIFY, SUB_RESTART};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const unsigned mode = data[0] % 4;
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  if (text.find('\0') != std::string::npos) return 0;
  unsetenv("VN_ENVDIR");
  submit req{};
  for (int &l : req.rLimits) l = -1;
  char buf[VN_SUBOPT_MSG_LEN] = "";
  char *bufp = buf;
  if (mode == 3) {
    int argc = 0;
    char **argv = nullptr;
    if (parseLine_(text.data(), &argc, &argv, &bufp) == 0 && argc > 1) {
      optind = 1;
      setOption_(argc, argv, kTemplates[2], &req, ~0, ~0, &bufp);
    }
  } else {
    std::vector<std::string> words{"vsub"};
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      words.push_back(text.substr(at, nl - at));
    words.push_back(text.substr(at));
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    req.options = kModes[mode];
    optind = 1;
    setOption_(int(words.size()), argv.data(), kTemplates[mode], &req, ~0, ~0,
               mode == 2 ? nullptr : &bufp);
  }
  freeSubmit(&req);
  subAddEnv_().clear();
  subRmEnv_().clear();
  return 0;
}
