// Small text and file helpers of vntool.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace vntool {

// Every occurrence of from in s replaced by to, scanning left to right past each replacement.
std::string replaceAll(std::string s, const std::string &from, const std::string &to);

// s without the characters of cut at both ends (white space by default).
std::string trimSet(const std::string &s, const char *cut = " \t\n\r\v\f");

// The system's text for an error number, starting in lower case as it does after a colon.
std::string systemText(int err);

// What is left to read from a descriptor, or "read PATH: reason".
std::expected<std::string, std::string> readAll(int fd, const std::string &path);

// A file's whole content, or "open PATH: reason" / "read PATH: reason".
std::expected<std::string, std::string> readFile(const std::string &path);

// The number a text holds when it is a whole decimal number, optionally signed.
std::optional<long long> wholeNumber(const std::string &s);

} // namespace vntool
