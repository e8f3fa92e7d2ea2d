// Which files a page may name: only those of the directory the runner was
// started in.
#pragma once

#include <string>
#include <string_view>

namespace tavlin_serve {

// The directory itself, with its links resolved; empty when it cannot be
// found (then no name is allowed).
std::string starting_directory();

// True when `name` names a file inside `root` (as starting_directory gives
// it): a bare name, with no path separator, not "." or "..", no control
// characters, not of the form of a file being written (one ending in
// ".part", pello::temporary_file_name), and not a link (nor a link to a
// link) that leads out of the directory. A name of no file yet is allowed. Otherwise false, with a
// sentence that says why in *why.
bool allowed_file(std::string_view name, const std::string &root, std::string *why);

}  // namespace tavlin_serve
