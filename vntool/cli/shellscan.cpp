// A small follower of shell quoting: enough of the shell's reading rules to know whether a
// place is unquoted, single-quoted, double-quoted, in backquotes or in a comment.
#include "shellscan.h"

#include "cmd/runas.h"

#include <cstring>

namespace vntool {

// Moves the scanner over one character. The top of stack_ tells which quoting rules hold, and a
// character after a backslash is swallowed whole, so an escaped quote opens or closes nothing.
void ShellScan::feed(char c) {
  if (escaped_) {
    escaped_ = false;
    wordStart_ = false;
    return;
  }
  // The dollar flag lives for one character: "$(" opens a substitution, while in "$x(" the x has
  // already cleared it.
  bool wasDollar = dollar_;
  dollar_ = false;
  switch (top()) {
  case Frame::Single:
    if (c == '\'') stack_.pop_back();
    return;
  case Frame::Backquote:
    if (c == '\\')
      escaped_ = true;
    else if (c == '`')
      stack_.pop_back();
    return;
  case Frame::Double:
    if (c == '\\')
      escaped_ = true;
    else if (c == '"')
      stack_.pop_back();
    else if (c == '`')
      stack_.push_back({Frame::Backquote});
    else if (c == '$')
      dollar_ = true;
    else if (c == '(' && wasDollar)
      stack_.push_back({Frame::Plain, 1});
    return;
  case Frame::Plain:
    if (comment_) {
      // Quotes inside a comment open nothing; the newline alone ends it, and the next character
      // starts a word.
      if (c == '\n') comment_ = false, wordStart_ = true;
      return;
    }
    if (c == '(' && wasDollar) {
      // The count starts at 1 for the parenthesis just read, so in "$(a (b))" it goes 1, 2, 1, 0
      // and the last ")" pops the level.
      stack_.push_back({Frame::Plain, 1});
      wordStart_ = true;
      return;
    }
    plain(c);
    return;
  }
}

void ShellScan::plain(char c) {
  auto &level = stack_.back();
  bool start = wordStart_;
  // strchr also finds the terminating zero of its set, so a NUL character has to be ruled out
  // separately.
  wordStart_ = std::strchr(" \t\n;&|()<>", c) != nullptr && c != '\0';
  switch (c) {
  case '\\':
    escaped_ = true;
    break;
  case '\'':
    stack_.push_back({Frame::Single});
    break;
  case '"':
    stack_.push_back({Frame::Double});
    break;
  case '`':
    stack_.push_back({Frame::Backquote});
    break;
  case '$':
    dollar_ = true;
    break;
  case '#':
    // A "#" opens a comment only at the start of a word; in "a#b" it is ordinary text.
    comment_ = start;
    break;
  case '(':
    if (level.parens > 0) ++level.parens;
    break;
  case ')':
    if (level.parens > 0 && --level.parens == 0) stack_.pop_back();
    break;
  default:
    break;
  }
}

std::expected<std::string, std::string> ShellScan::literal(std::string_view value) const {
  auto refuse = [](const char *where) {
    return std::unexpected(std::string("Unsupported template: a value cannot stand ") + where);
  };
  if (escaped_) return refuse("after a backslash");
  if (dollar_) return refuse("after a \"$\"");
  switch (top()) {
  case Frame::Backquote:
    return refuse("inside backquotes");
  case Frame::Single: {
    std::string out;
    // A single quote cannot be escaped between single quotes, so it closes them, adds an escaped
    // quote and opens them again.
    for (char c : value) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
  }
  case Frame::Double: {
    std::string out;
    for (char c : value) {
      if (std::strchr("$`\"\\", c) && c != '\0') out += '\\';
      out += c;
    }
    return out;
  }
  case Frame::Plain:
    if (comment_) {
      // A newline would end the comment and turn the rest of the value into commands.
      if (value.find('\n') != std::string_view::npos) return refuse("in a comment");
      return std::string(value);
    }
    return zel::cmd::ShellWord(value);
  }
  return refuse("here");
}

std::expected<void, std::string> ShellScan::splice(std::string_view pattern, std::string_view value,
                                                   std::string &out) {
  constexpr std::string_view kValue = "$value";
  for (size_t i = 0; i < pattern.size();) {
    if (pattern.substr(i, kValue.size()) == kValue) {
      auto word = literal(value);
      if (!word) return std::unexpected(word.error());
      out += *word;
      // The value is one literal piece of the word it stands in; the next character may
      // continue that word but starts nothing.
      wordStart_ = false;
      i += kValue.size();
      continue;
    }
    // Pattern text alone is fed to the scanner; the value leaves the quoting state as it was. On a
    // refusal, out keeps what was appended before it.
    feed(pattern[i]);
    out += pattern[i++];
  }
  return {};
}

} // namespace vntool
