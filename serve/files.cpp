// The file rules for what a page names: plain names of the starting
// directory, and no link out of it.
#include "files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "pello/host.hpp"

namespace tavlin_serve {

namespace {

bool refuse(std::string *why, std::string_view name, std::string_view what)
{
    if (why)
        *why = "\"" + std::string(name) + "\": " + std::string(what);
    return false;
}

std::string resolved(const std::string &path)
{
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

}  // namespace

std::string starting_directory() { return resolved("."); }

bool allowed_file(std::string_view name, const std::string &root, std::string *why)
{
    if (name.empty())
        return refuse(why, name, "a file needs a name");
    if (root.empty())
        return refuse(why, name, "the starting directory cannot be found");
    for (char c : name) {
        if (c == '/' || c == '\\')
            return refuse(why, name, "a file name may not hold a path separator: only files of the starting directory can be used");
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return refuse(why, name, "a file name may not hold control characters");
    }
    if (name == "." || name == "..")
        return refuse(why, name, "not a file name: only files of the starting directory can be used");
    // A file being written is nobody's to read or name until it is renamed.
    if (pello::temporary_file_name(name))
        return refuse(why, name, "a name ending in .part is that of a file being written");
    std::string path = root + "/" + std::string(name);
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return true;  // no such file yet: it would be made inside
    if (!S_ISLNK(st.st_mode))
        return true;
    // A link is followed to its end; a link to nothing could later be made
    // to lead anywhere, so it counts as leading out.
    std::string target = resolved(path);
    if (target.empty() || target.size() <= root.size() || target.compare(0, root.size(), root) != 0 ||
        (root != "/" && target[root.size()] != '/'))
        return refuse(why, name, "the name is a link that leads out of the starting directory");
    return true;
}

}  // namespace tavlin_serve
