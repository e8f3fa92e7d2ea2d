// What the two patcher forms share: making the boxes of a checked file,
// one at a time, and taking them all back when one cannot be made.
#pragma once

#include <string>
#include <vector>

#include "core/internal.hpp"

namespace pello::detail {

// The boxes an opening patcher has made so far.
class Opening {
public:
    Opening(const std::string &path, const pello::BoxMade &made) : path_(path), made_(made) {}
    ~Opening();  // frees the boxes unless done() was called
    Opening(const Opening &) = delete;
    Opening &operator=(const Opening &) = delete;

    // Takes a box just made (null when it could not be made, in which case
    // *error gets "PATH:LINE: why" and false comes back).
    bool add(t_object *box, long line, const std::string &why, std::string *error);
    // Connects box `from` (its place among the boxes added, from 0) to box
    // `to`; false with "PATH:LINE: why" when the host refuses the cord.
    bool connect(long from, long outlet, long to, long inlet, long line, std::string *error);
    // Calls "loadbang" on every box still alive and hands them over.
    std::vector<t_object *> done();

private:
    const std::string &path_;
    const pello::BoxMade &made_;
    std::vector<t_object *> boxes_;
    bool kept_ = false;
};

// The old text form, read from the file's text.
std::optional<std::vector<t_object *>> open_text_patcher(const std::string &path, std::string_view text,
                                                         const pello::BoxMade &made, std::string *error);

}  // namespace pello::detail
