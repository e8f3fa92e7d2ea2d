// Whole files read and written for the patcher, the part that differs by
// system (files_posix.cpp, files_windows.cpp). Errors read "PATH: what".
#pragma once

#include <string>
#include <string_view>

namespace pello::detail {

// The file's bytes; false when it cannot be read (or is a directory).
bool read_file(const std::string &path, std::string &text, std::string *error);
// Writes a temporary file beside `path`, flushes it to the disk and renames
// it over `path`, so that a reader, or a crash, finds the old file or the
// new one and never a part of either. On failure the temporary file is
// removed and `path` is as it was.
bool write_whole(const std::string &path, std::string_view text, std::string *error);

}  // namespace pello::detail
