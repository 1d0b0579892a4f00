// Words split from a fuzz input at NUL bytes, for the targets over command lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzwords {

inline std::vector<std::string> split(const uint8_t *data, size_t size, size_t most = 64) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < size && words.size() < most; i++) {
    if (data[i] == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (!word.empty() && words.size() < most) words.push_back(word);
  return words;
}

} // namespace fuzzwords
