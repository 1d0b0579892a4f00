// rcp and ssh stand-ins: they record their arguments (one a line) and, for ssh, the bytes
// of their standard input to the file named by RSHELL_STUB_LOG. ssh then runs its command
// with sh on this host when RSHELL_STUB_RUN is set, feeding it those bytes, so a copy
// really lands; RSHELL_STUB_SAY is printed and RSHELL_STUB_EXIT is the exit status
// otherwise. With RSHELL_STUB_UID set, the user id it runs with is recorded too.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
  std::string prog = argv[0];
  prog = prog.substr(prog.rfind('/') + 1);
  std::string input;
  if (prog == "ssh")
    input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  if (const char *log = getenv("RSHELL_STUB_LOG")) {
    std::ofstream out(log, std::ios::app);
    out << prog << "\n";
    for (int i = 1; i < argc; i++) out << "arg=" << argv[i] << "\n";
    if (prog == "ssh") out << "stdin=" << input << "\n";
    if (getenv("RSHELL_STUB_UID")) out << "uid=" << getuid() << "\n";
  }
  if (const char *say = getenv("RSHELL_STUB_SAY")) fputs(say, stdout);
  if (prog == "ssh" && getenv("RSHELL_STUB_RUN") && argc > 1) {
    int p[2];
    if (pipe(p) < 0) return 255;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(p[0], 0);
      close(p[1]);
      execl("/bin/sh", "sh", "-c", argv[argc - 1], static_cast<char *>(nullptr));
      _exit(127);
    }
    close(p[0]);
    if (!input.empty() && write(p[1], input.data(), input.size()) < 0) return 255;
    close(p[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
  }
  const char *code = getenv("RSHELL_STUB_EXIT");
  return code ? atoi(code) : 0;
}
