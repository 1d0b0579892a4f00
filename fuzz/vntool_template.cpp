// Fuzz target of vntool's application templates: the JSON and YAML reader with its plain
// scalar resolution, the template reader with the substitution of the "var" entries, and
// both forms of the conversion. The first byte picks the geometry flag; nothing is run.
#include "app.h"
#include "node.h"
#include "shellscan.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  vntool::resolvePlain(text);
  for (bool json : {true, false})
    if (auto n = vntool::parseNode(text, json)) n->plain();
  if (auto t = vntool::readTemplate(text)) {
    const int count = vntool::clusterParamCount(t->spec, t->queue);
    if (data[0] & 1) t->shellSpec.Geometry = vntool::shellWord(t->spec.Geometry);
    (void)vntool::getJobSpecStr(*t, count);
    (void)vntool::getVsubParams(t->shellSpec, t->shellQueue, count);
    (void)vntool::getYamlSpec(t->spec, t->queue);
  }
  // The quoting follower over the text as a template's pattern, with a value that holds
  // every quote.
  vntool::ShellScan scan;
  std::string out;
  (void)scan.splice(text, "a'b\"c$(d)`e`\\f\ng", out);
  return 0;
}
