// Fuzz target: the word tokenizers over one line of text: plain words, words that end at
// brackets and commas, words of a set, quoted values, resource tokens and value pairs.
// Each must move its pointer forward within the text, never past its end.
#include "lib.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

template <class Next> void walk(const std::string &text, Next next) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  char *line = buf.data();
  char *const end = buf.data() + buf.size();
  for (int guard = 0; guard <= static_cast<int>(buf.size()); guard++) {
    char *before = line;
    char *word = next(&line);
    if (!line || line < buf.data() || line >= end) abort();
    if (!word || line == before) break;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  text = text.substr(0, text.find('\0'));
  walk(text, [](char **l) { return getNextWord_(l); });
  walk(text, [](char **l) { return getNextWord1_(l); });
  walk(text, [](char **l) { return getNextWordSet(l, " ,:;"); });
  walk(text, [](char **l) { return getNextValueQ_(l, '[', ']'); });
  walk(text, [](char **l) { return getNextValueQ_(l, '"', '"'); });
  walk(text, [](char **l) { return getNextToken(l); });
  walk(text, [](char **l) {
    int a = 0, b = 0;
    return getValPair(l, &a, &b) == 0 ? *l : nullptr;
  });
  return 0;
}
