// The one error the runner, the server and the profile code throw: what is
// wrong, and the place in a file it is about when there is one.
#pragma once

#include <string>
#include <utility>

namespace tavlin_run {

// Thrown by value and caught by reference. `what` reads on its own, in
// words a user understands, without a trailing period or newline. `file`
// and `line` name the place it is about: a file's name as the user gave
// it, and its line from 1 (0: the file as a whole). Most errors are about
// a script line or a page's request, and whoever catches them knows which.
struct Error {
    std::string what;
    std::string file;  // empty: about no file in particular
    long line = 0;

    explicit Error(std::string what, std::string file = {}, long line = 0)
        : what(std::move(what)), file(std::move(file)), line(line)
    {
    }

    // "FILE:LINE: what", "FILE: what" when it has no line, and `what` alone
    // when it has no file: the form compilers use, that editors jump to.
    std::string located() const
    {
        if (file.empty())
            return what;
        return line > 0 ? file + ":" + std::to_string(line) + ": " + what : file + ": " + what;
    }
};

}  // namespace tavlin_run
