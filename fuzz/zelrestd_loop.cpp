// Fuzz target: the HTTP server's connection loop. Each input is what one client sends on a
// connection before it stops sending; the server must answer or close, and keep serving.
#include "http/server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Starts one echo server on its own thread at the first input and shares it between runs. Each run
// opens a new loopback connection, sends the input, shuts down its sending side and drains the
// reply until the server closes. Data still arriving more than five seconds later aborts the run.
struct Server {
  // limits() is static, so it can be called here while the object is still being built.
  zel::http::DeadlineServer server{limits()};
  int port = 0;
  std::thread task;
  static zel::http::ServerLimits limits() {
    zel::http::ServerLimits l;
    l.headerTimeout = std::chrono::milliseconds(300);
    l.readTimeout = std::chrono::milliseconds(300);
    l.writeTimeout = std::chrono::milliseconds(500);
    l.idleTimeout = std::chrono::milliseconds(300);
    // Low enough for an input of a few kilobytes to exceed it.
    l.maxBodyBytes = 4096;
    return l;
  }
  Server() {
    auto echo = [](const httplib::Request &req, httplib::Response &res) {
      res.set_content(req.body, "text/plain");
    };
    server.Get(".*", echo);
    server.Post(".*", echo);
    server.Put(".*", echo);
    server.Delete(".*", echo);
    // Gives inputs a reply made before routing: "/pre" gets 414, other paths go on to echo.
    server.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &res) {
      if (req.path != "/pre") return httplib::Server::HandlerResponse::Unhandled;
      res.status = 414;
      return httplib::Server::HandlerResponse::Handled;
    });
    port = server.BindAny("127.0.0.1");
    task = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) abort();
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Never deleted: the thread keeps using the object, and destroying a joinable std::thread would
  // end the process.
  static Server *s = new Server;
  int fd = connectTo(s->port);
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    // The server may close before it has read everything; MSG_NOSIGNAL turns that into an error
    // here instead of SIGPIPE.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char buf[65536];
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    // The server must close in time however the input ends.
    if (std::chrono::steady_clock::now() > end) abort();
  }
  ::close(fd);
  return 0;
}
