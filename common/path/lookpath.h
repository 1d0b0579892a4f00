// Finding a program through the command search path, as a shell would before running it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zel::path {

// True when path names a regular file this process may execute.
bool IsExecutable(const std::string &path);

// The file a program name stands for: a name holding "/" is taken as it is, any other is looked
// up in the directories of searchPath (":"-separated; an empty element is the working
// directory). Nothing when no executable regular file is found.
std::optional<std::string> LookPathIn(std::string_view name, std::string_view searchPath);

// The same through this process's PATH (unset reads as empty).
std::optional<std::string> LookPath(std::string_view name);

} // namespace zel::path
