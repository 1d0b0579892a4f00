// zelrestd-noisy OUT ERR STATUS: writes OUT bytes to standard output and ERR bytes to standard
// error, alternating in small chunks so that a reader draining one stream only would stall, then
// exits with STATUS. Each stream's bytes cycle through "0123456789" (output) or "abcdef" (error).
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

bool writeSome(int fd, const std::string &pattern, size_t &left, size_t &at) {
  std::string chunk;
  size_t n = left < 4096 ? left : 4096;
  chunk.reserve(n);
  for (size_t i = 0; i < n; ++i) chunk += pattern[at++ % pattern.size()];
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, chunk.data() + done, n - done);
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  left -= n;
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) return 64;
  size_t out = std::strtoul(argv[1], nullptr, 10), err = std::strtoul(argv[2], nullptr, 10);
  size_t outAt = 0, errAt = 0;
  while (out > 0 || err > 0) {
    if (out > 0 && !writeSome(1, "0123456789", out, outAt)) return 70;
    if (err > 0 && !writeSome(2, "abcdef", err, errAt)) return 70;
  }
  return std::atoi(argv[3]);
}
