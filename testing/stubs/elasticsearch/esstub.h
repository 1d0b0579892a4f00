// Runs the Elasticsearch stand-in (esstub) for one test: started with its options, its port
// read within a deadline, its request log readable, its mode switchable, stopped at
// destruction or with the test program, however that ends.
#pragma once

#include "testenv.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef VORN_ESSTUB_PATH
#error "VORN_ESSTUB_PATH names the stand-in program"
#endif

namespace vorntest {

class EsStub {
public:
  // name tags its lines in the log; several stand-ins may share one log file.
  EsStub(const std::string &name, const std::string &logPath, std::vector<std::string> options = {})
      : log_(logPath) {
    std::vector<std::string> words = {VORN_ESSTUB_PATH, "--name", name, "--log", logPath};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) < 0) throw std::runtime_error("esstub: pipe failed");
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      endWithParent(parent);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    if (pid_ < 0) {
      close(out[0]);
      throw std::runtime_error("esstub: cannot start");
    }
    std::string got;
    for (int waited = 0; got.find('\n') == std::string::npos; waited += 100) {
      pollfd p{out[0], POLLIN, 0};
      if (waited > 10000 || poll(&p, 1, 100) < 0) break;
      char buf[64];
      if (p.revents) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
      }
    }
    close(out[0]);
    if (got.rfind("port ", 0) != 0) {
      stop();
      throw std::runtime_error("esstub: no port announced");
    }
    port_ = std::stoi(got.substr(5));
  }
  ~EsStub() { stop(); }
  EsStub(const EsStub &) = delete;
  EsStub &operator=(const EsStub &) = delete;

  int port() const { return port_; }
  // The server as statwatch.conf names it.
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  // "refuse", "answer" or "delay MS".
  void mode(const std::string &m) const {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopbackAddr(uint16_t(port_));
    if (s < 0 || connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
      if (s >= 0) close(s);
      throw std::runtime_error("esstub: cannot reach the stand-in");
    }
    std::string req =
        "POST /_stub/mode HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(m.size()) +
        "\r\n\r\n" + m;
    if (write(s, req.data(), req.size()) != ssize_t(req.size())) {
      close(s);
      throw std::runtime_error("esstub: cannot send");
    }
    timeval tv{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[256];
    while (read(s, buf, sizeof buf) > 0) {
    }
    close(s);
  }
  // SIGTERM, and SIGKILL when it has not ended within five seconds.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      bool gone = false;
      for (int i = 0; i < 500 && !gone; i++) {
        gone = waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!gone) usleep(10000);
      }
      if (!gone) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
      pid_ = -1;
    }
  }

private:
  std::string log_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// The lines of a stand-in log that contain text (all lines for an empty text).
inline std::vector<std::string> logLines(const std::string &path, const std::string &text = "") {
  std::vector<std::string> out;
  std::string all = readFile(path), line;
  for (size_t at = 0; at < all.size();) {
    size_t nl = all.find('\n', at);
    if (nl == std::string::npos) nl = all.size();
    line = all.substr(at, nl - at);
    at = nl + 1;
    if (line.find(text) != std::string::npos && line.find("/_stub/mode") == std::string::npos)
      out.push_back(line);
  }
  return out;
}

} // namespace vorntest
