// Fuzz target: vhinfo's argument scan, the first pass over whole words and then the option
// parser, over words split from the input at NUL bytes. The command's source is compiled
// into this target, since its scan is internal to it; nothing here asks a daemon.
#include "../resman/cmd/vhinfo/vhinfo.cpp"

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<std::string> words = {"vhinfo"};
  std::string word;
  for (size_t i = 0; i < size && words.size() < 64; i++) {
    if (data[i] == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (!word.empty()) words.push_back(word);
  std::vector<char *> argv;
  for (auto &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  // The usage and messages go to /dev/null for the call only, so that the fuzzer's own
  // reports still reach standard error.
  fflush(stdout);
  fflush(stderr);
  static const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int savedOut = dup(1), savedErr = dup(2);
  dup2(null, 1);
  dup2(null, 2);
  Options o;
  int parseFrom = 1, sFrom = 0;
  if (firstScan(argc, argv.data(), o, parseFrom, sFrom) == -1 && parseFrom <= argc) {
    // getopt keeps its place in the previous input's words; optind 0 makes it start anew.
    static char self[] = "vhinfo";
    char *alone[] = {self, nullptr};
    optind = 0;
    getopt(1, alone, "");
    parseOptions(argc, argv.data(), o, parseFrom);
  }
  fflush(stdout);
  fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  return 0;
}
