// What the stand-in ./stub recorded: one call per file of its calls directory, in the order
// made, with the name, the arguments and the line it read from standard input.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace slurmwintest {

struct StubCall {
  std::string name;
  std::vector<std::string> args;
  std::optional<std::string> input; // the line read for "-p -"
};

inline std::vector<StubCall> stubCalls(const std::string &stubDir) {
  std::vector<std::string> files;
  if (DIR *d = opendir((stubDir + "/calls").c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') files.emplace_back(e->d_name);
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  std::vector<StubCall> calls;
  for (const auto &f : files) {
    std::ifstream in(stubDir + "/calls/" + f, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    StubCall c;
    std::string item;
    for (bool first = true; std::getline(text, item, '\0'); first = false) {
      if (first)
        c.name = item;
      else if (item.rfind("stdin=", 0) == 0)
        c.input = item.substr(6);
      else
        c.args.push_back(item);
    }
    calls.push_back(std::move(c));
  }
  return calls;
}

// The calls once one of name is among them, or what there is when the deadline passes.
inline std::vector<StubCall> awaitStubCall(const std::string &stubDir, const std::string &name,
                                           std::chrono::seconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    auto calls = stubCalls(stubDir);
    bool found =
        std::any_of(calls.begin(), calls.end(), [&](const StubCall &c) { return c.name == name; });
    if (found || std::chrono::steady_clock::now() > until) return calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

} // namespace slurmwintest
