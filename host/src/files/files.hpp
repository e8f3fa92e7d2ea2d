// Whole files read for the patcher, the part that differs by system
// (files_posix.cpp, files_windows.cpp, which also write whole files for
// everyone: write_file in pello/host.hpp). Errors read "PATH: what".
#pragma once

#include <string>
#include <string_view>

namespace pello::detail {

// The file's bytes; false when it cannot be read (or is a directory).
bool read_file(const std::string &path, std::string &text, std::string *error);

// The six characters that make a temporary's name unique come before this.
inline constexpr std::string_view temporary_suffix = ".part";

}  // namespace pello::detail
