// Fuzz target for vn_conf: the input becomes a configuration directory, which is loaded;
// a store that loads is written back and must load again, and the section rewrite of
// vn.yaml runs over the input. The input is vn.yaml's text, then for each sub-file a line
// "#@ <file name>" and that file's text (a YAML comment, so vn.yaml stays valid YAML).
#include "lib.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

const char *const storeFiles[] = {"vn.yaml",    "queue.yaml",  "ug.yaml",    "u.yaml",    "hg.yaml",
                                  "limit.yaml", "params.yaml", "power.yaml", "scale.yaml"};
const char *const sections[] = {"queues", "usergroups", "users", "hostgroups",
                                "limits", "general",    "power", "scale"};

// The directories made for a run, removed when the process exits.
std::vector<std::string> &madeDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

std::string makeDir() {
  char tmpl[] = "/tmp/fuzz_vnyaml.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  if (madeDirs().empty())
    atexit([] {
      std::error_code ec;
      for (const auto &dir : madeDirs()) std::filesystem::remove_all(dir, ec);
    });
  madeDirs().push_back(tmpl);
  return tmpl;
}

void writeFile(const std::string &path, std::string_view text) {
  FILE *f = fopen(path.c_str(), "w");
  if (!f) abort();
  if (!text.empty()) fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

void clearDir(const std::string &dir) {
  for (const char *name : storeFiles) unlink((dir + "/" + name).c_str());
  std::error_code ec;
  std::filesystem::remove_all(dir + "/history", ec);
}

// Splits the input at its "#@ name" lines into the store's files.
void writeStore(const std::string &dir, std::string_view input) {
  std::string name = "vn.yaml";
  size_t start = 0, pos = 0;
  auto flush = [&](size_t end) {
    for (const char *known : storeFiles)
      if (name == known) writeFile(dir + "/" + name, input.substr(start, end - start));
  };
  while (pos < input.size()) {
    size_t nl = input.find('\n', pos);
    size_t next = nl == std::string_view::npos ? input.size() : nl + 1;
    std::string_view line = input.substr(pos, next - pos);
    if (line.substr(0, 3) == "#@ ") {
      flush(pos);
      name.assign(line.substr(3));
      while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' '))
        name.pop_back();
      start = next;
    }
    pos = next;
  }
  flush(input.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const std::string dir = makeDir();
  static const std::string copyDir = makeDir();
  std::string_view input(reinterpret_cast<const char *>(data), size);
  clearDir(dir);
  clearDir(copyDir);
  writeStore(dir, input);

  if (vornConf *conf = vn_conf(dir.c_str(), 0, nullptr)) {
    // What the writer accepts it must be able to read again: otherwise a save would leave
    // a site with a store that no longer loads.
    if (vornWriteConf(copyDir.c_str(), conf) == 0 && !vn_conf(copyDir.c_str(), 0, nullptr)) abort();
  }
  cleanVnYaml(sections[size % 8], dir.c_str());
  vn_conf(dir.c_str(), 0, nullptr);
  return 0;
}
