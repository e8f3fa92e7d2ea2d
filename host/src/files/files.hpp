// Whole files read for the patcher, the part that differs by system
// (files_posix.cpp, files_windows.cpp, which also write whole files for
// everyone: write_file in pello/host.hpp). Errors read "PATH: what".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pello::detail {

// The file's bytes; false when it cannot be read (or is a directory).
bool read_file(const std::string &path, std::string &text, std::string *error);

// The six characters that make a temporary's name unique come before this.
inline constexpr std::string_view temporary_suffix = ".part";

// What comes before the six unique characters of the temporary for `path`:
// the path and a dot. When NAME.XXXXXX.part would be longer than
// `name_max` bytes, the directory's limit on one name, NAME is cut (not
// within a UTF-8 character) to what fits, so that a name close to the
// limit can still be written.
std::string temporary_prefix(const std::string &path, std::size_t name_max);

}  // namespace pello::detail
