// Stand-in for the process information service: publishes a scripted process table as the
// information file and answers refresh requests on the port named in its first line.
//
// VNPS_STUB_INFO   the information file to write (required)
// VNPS_STUB_TABLE  the script: process lines in the file's own form, read again at every
//                  scan ("#" lines and blank lines are left out)
// VNPS_STUB_MODE   "echo" (default): the request header back; "badref": the header with
//                  another reference code; "noreply": the connection closed unanswered
// VNPS_STUB_ADDR   the address to listen on (default 127.0.0.1)
// VNPS_STUB_LOG    gets "opCode=%d refCode=%d reserved=%d" for each request, before the reply
#include "lib.pim.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

volatile sig_atomic_t stopping = 0;
void onStop(int) {
  stopping = 1;
}

const char *env(const char *name, const char *fallback) {
  const char *v = getenv(name);
  return v && *v ? v : fallback;
}

// One script line into a record; false for a line that is not a process line.
bool parseScriptLine(const char *line, lsPidInfo *p) {
  int status = 0, n = 0;
  memset(p, 0, sizeof *p);
  if (sscanf(line, "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d%n", &p->pid, &p->ppid, &p->pgid,
             &p->jobid, &p->utime, &p->stime, &p->cutime, &p->cstime, &p->proc_size,
             &p->resident_size, &p->stack_size, &status, &p->nthreads, &p->diskread, &p->diskwrite,
             &p->ngpus, &n) != VN_PS_LINE_INTS)
    return false;
  p->status = static_cast<lsPStatType>(status);
  if (p->ngpus < 0 || p->ngpus > VN_PS_MAX_GPUS) return false;
  line += n;
  for (int i = 0; i < p->ngpus; i++) {
    if (sscanf(line, " %d %d %d %d %d%n", &p->gpuid[i], &p->gmem[i], &p->gut[i], &p->gmut[i],
               &p->gmaxmem[i], &n) != VN_PS_GPU_INTS)
      return false;
    line += n;
  }
  return sscanf(line, " %4095s", p->command) == 1;
}

std::vector<lsPidInfo> readScript(const char *path) {
  std::vector<lsPidInfo> procs;
  FILE *fp = path ? fopen(path, "r") : nullptr;
  if (!fp) return procs;
  std::vector<char> line(2 * VN_PS_CMD_LEN);
  lsPidInfo p;
  while (fgets(line.data(), static_cast<int>(line.size()), fp))
    if (line[0] != '#' && parseScriptLine(line.data(), &p)) procs.push_back(p);
  fclose(fp);
  return procs;
}

// The whole file under a temporary name, then renamed over the published one.
bool publish(const char *file, int port, const std::vector<lsPidInfo> &procs) {
  char tmp[4096];
  snprintf(tmp, sizeof tmp, VN_PS_WRITE_TMP_FMT, file, static_cast<int>(getpid()));
  FILE *fp = fopen(tmp, "w");
  if (!fp) return false;
  fprintf(fp, VN_PS_PORT_FMT, port);
  for (const lsPidInfo &p : procs) {
    fprintf(fp, VN_PS_PROC_FMT, p.pid, p.ppid, p.pgid, p.jobid, p.utime, p.stime, p.cutime,
            p.cstime, p.proc_size, p.resident_size, p.stack_size, static_cast<int>(p.status),
            p.nthreads, p.diskread, p.diskwrite, p.ngpus);
    for (int i = 0; i < p.ngpus; i++)
      fprintf(fp, VN_PS_GPU_FMT, p.gpuid[i], p.gmem[i], p.gut[i], p.gmut[i], p.gmaxmem[i]);
    fprintf(fp, VN_PS_CMD_FMT, p.command);
  }
  bool ok = fclose(fp) == 0 && rename(tmp, file) == 0;
  unlink(tmp);
  return ok;
}

bool readAll(int fd, unsigned char *buf, size_t len) {
  for (size_t got = 0; got < len;) {
    ssize_t n = read(fd, buf + got, len - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

uint32_t word(const unsigned char *b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

void putWord(unsigned char *b, uint32_t w) {
  b[0] = static_cast<unsigned char>(w >> 24);
  b[1] = static_cast<unsigned char>(w >> 16);
  b[2] = static_cast<unsigned char>(w >> 8);
  b[3] = static_cast<unsigned char>(w);
}

// Header words: refCode << 16 | opCode, length, version << 16 | reserved, reserved0.
void serve(int conn, const char *file, int port, const char *script, const std::string &mode,
           const char *log) {
  unsigned char hdr[16];
  if (!readAll(conn, hdr, sizeof hdr)) return;
  uint32_t w0 = word(hdr), w2 = word(hdr + 8);
  if (FILE *fp = log ? fopen(log, "a") : nullptr) {
    fprintf(fp, "opCode=%d refCode=%u reserved=%u\n", static_cast<int16_t>(w0 & 0xffff), w0 >> 16,
            w2 & 0xffff);
    fclose(fp);
  }
  publish(file, port, readScript(script));
  if (mode == "noreply") return;
  if (mode == "badref") w0 = ((((w0 >> 16) + 1) & 0xffff) << 16) | (w0 & 0xffff);
  putWord(hdr, w0);
  putWord(hdr + 4, 0);
  if (write(conn, hdr, sizeof hdr) != static_cast<ssize_t>(sizeof hdr)) return;
}

} // namespace

int main() {
  const char *file = getenv("VNPS_STUB_INFO");
  if (!file) {
    fprintf(stderr, "vnps stand-in: VNPS_STUB_INFO is not set\n");
    return 255;
  }
  const char *script = getenv("VNPS_STUB_TABLE");
  const char *log = getenv("VNPS_STUB_LOG");
  std::string mode = env("VNPS_STUB_MODE", "echo");
  signal(SIGTERM, onStop);
  signal(SIGINT, onStop);
  signal(SIGPIPE, SIG_IGN);
  umask(022);

  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (inet_pton(AF_INET, env("VNPS_STUB_ADDR", "127.0.0.1"), &addr.sin_addr) != 1) {
    fprintf(stderr, "vnps stand-in: VNPS_STUB_ADDR is not an IPv4 address\n");
    return 255;
  }
  socklen_t len = sizeof addr;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
      listen(s, 1024) != 0 || getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    perror("vnps stand-in: socket");
    return 255;
  }
  int port = ntohs(addr.sin_port);
  if (!publish(file, port, readScript(script))) {
    perror("vnps stand-in: publish");
    return 255;
  }
  pid_t parent = getppid();
  while (!stopping && getppid() == parent) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) continue;
    int conn = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    serve(conn, file, port, script, mode, log);
    close(conn);
  }
  close(s);
  return 0;
}
