// DES-ECB decryption of the logon token through OpenSSL's single-block call; OpenSSL 3 marks
// it deprecated, but the token's cipher is fixed by the job's side.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "des.h"
#include "confdir/confdir.h"

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winrun {
namespace {

// A key file's content. Opened without waiting and read only when it is a regular file, so
// that a FIFO in the key's place is refused rather than waited on for ever.
std::expected<std::string, std::string> readRegular(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected("open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::unexpected("the key file " + path + " is not a regular file");
  }
  std::string data;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      close(fd);
      if (n < 0) return std::unexpected("read " + path + ": " + std::strerror(err));
      return data;
    }
    data.append(buf, size_t(n));
  }
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string trimmed(const std::string &s) {
  const char *blanks = " \t\r\n\v\f";
  size_t start = s.find_first_not_of(blanks);
  if (start == std::string::npos) return "";
  return s.substr(start, s.find_last_not_of(blanks) - start + 1);
}

} // namespace

std::expected<std::string, std::string> decodeHex(const std::string &text) {
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    // The text is a secret: the error names the place of a bad byte, not the byte.
    if (hi < 0 || lo < 0)
      return std::unexpected("invalid hexadecimal byte at offset " +
                             std::to_string(hi < 0 ? i : i + 1));
    out += static_cast<char>(hi * 16 + lo);
  }
  if (text.size() % 2) {
    if (hexDigit(text.back()) < 0)
      return std::unexpected("invalid hexadecimal byte at offset " +
                             std::to_string(text.size() - 1));
    return std::unexpected(std::string("odd length hexadecimal text"));
  }
  return out;
}

std::expected<std::string, std::string> DesECBDecrypt(const std::string &token, const DesKey &key) {
  auto bytes = decodeHex(token);
  if (!bytes) return std::unexpected(bytes.error());
  if (bytes->size() % 8)
    return std::unexpected(
        std::string("input not full blocks: the length is not a multiple of 8 bytes"));
  DES_cblock k;
  std::memcpy(k, key.data(), sizeof k);
  DES_key_schedule ks;
  DES_set_key_unchecked(&k, &ks); // parity bits take no part in DES
  std::string plain(bytes->size(), '\0');
  for (size_t i = 0; i < bytes->size(); i += 8) {
    DES_cblock in, out;
    std::memcpy(in, bytes->data() + i, 8);
    DES_ecb_encrypt(&in, &out, &ks, DES_DECRYPT);
    std::memcpy(plain.data() + i, out, 8);
    OPENSSL_cleanse(out, sizeof out);
  }
  OPENSSL_cleanse(&ks, sizeof ks);
  OPENSSL_cleanse(k, sizeof k);
  size_t kept = 0;
  for (char c : plain)
    if (c != '\0') ++kept;
  std::string password = plain.substr(0, kept);
  OPENSSL_cleanse(plain.data(), plain.size());
  return password;
}

std::expected<DesKey, std::string> desKey() {
  auto dir = zel::confdir::Own();
  if (!dir) return std::unexpected(std::string("Cannot find VN_ENVDIR environment variable"));
  std::string path = *dir + "/winrun.key";
  auto text = readRegular(path);
  if (!text) return std::unexpected(text.error());
  auto bytes = decodeHex(trimmed(*text));
  if (!bytes || bytes->size() != 8)
    return std::unexpected("the key file " + path + " must hold 16 hexadecimal digits");
  DesKey key;
  std::memcpy(key.data(), bytes->data(), key.size());
  return key;
}

} // namespace winrun
