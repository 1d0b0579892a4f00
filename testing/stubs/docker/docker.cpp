// The container tool stand-in. "inspect" answers from a state file; every other command
// prints its argument vector, one "docker[i]=<word>" line per argument, so that a test sees
// exactly the words it was given, and appends the same lines to a log file when one is named.
//
// Environment: DOCKER_STUB_STATE names a file of "name|running|pid" lines (the containers
// that exist); DOCKER_STUB_LOG names the log file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

int main(int argc, char **argv) {
  if (argc >= 2 && strcmp(argv[1], "inspect") == 0) {
    const char *want = argv[argc - 1];
    if (const char *state = getenv("DOCKER_STUB_STATE")) {
      std::ifstream in(state);
      for (std::string line; std::getline(in, line);) {
        if (line.substr(0, line.find('|')) != want) continue;
        printf("/%s\n", line.c_str());
        return 0;
      }
    }
    fprintf(stderr, "Error: No such object: %s\n", want);
    return 1;
  }
  std::string lines;
  for (int i = 0; i < argc; ++i) lines += "docker[" + std::to_string(i) + "]=<" + argv[i] + ">\n";
  fputs(lines.c_str(), stdout);
  if (const char *log = getenv("DOCKER_STUB_LOG")) std::ofstream(log, std::ios::app) << lines;
  return 0;
}
