// Where a value lands in a shell command line decides how it must be written to stay one
// literal word: the template's own text is followed quote by quote up to that place.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace vntool {

class ShellScan {
public:
  // Follows a piece of the template's own text.
  void feed(char c);
  void feed(std::string_view text) {
    for (char c : text) feed(c);
  }

  // The value written so that, put here, the shell reads it as literal text of the current
  // word, or a message when no such form exists at this place.
  std::expected<std::string, std::string> literal(std::string_view value) const;

  // Appends pattern with each "$value" replaced by the literal form of value, following the
  // pattern's own quotes on the way.
  std::expected<void, std::string> splice(std::string_view pattern, std::string_view value,
                                          std::string &out);

private:
  enum class Frame { Plain, Single, Double, Backquote };
  struct Level {
    Frame frame;
    int parens = 0; // open parentheses of a $( ... ) substitution
  };
  Frame top() const { return stack_.back().frame; }
  void plain(char c);

  std::vector<Level> stack_{{Frame::Plain}};
  bool escaped_ = false; // the previous character was an unquoted or double-quoted backslash
  bool dollar_ = false;  // the previous character was an unquoted "$"
  bool comment_ = false;
  bool wordStart_ = true;
};

} // namespace vntool
