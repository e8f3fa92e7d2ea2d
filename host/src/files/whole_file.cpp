// What every system shares of writing whole files; the rest is in
// files_posix.cpp and files_windows.cpp.
#include "core/internal.hpp"
#include "files.hpp"

namespace pello {

// Hands the overload that takes a callback one that writes all the bytes at once; its own error
// argument stays unused, so a failed write shows only as false.
PELLO_EXPORT bool write_file(const std::string &path, std::string_view bytes, std::string *error)
{
    return write_file(
        path, [bytes](FileWriter &file, std::string *) { return file.write(bytes); }, error);
}

std::string detail::temporary_prefix(const std::string &path, std::size_t name_max)
{
#ifdef _WIN32
    std::size_t slash = path.find_last_of("/\\");
#else
    std::size_t slash = path.rfind('/');
#endif
    std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    // The directory part is not counted, since name_max limits only the last component.
    std::size_t name = path.size() - start, extra = 1 + 6 + temporary_suffix.size();
    if (name + extra <= name_max)
        return path + ".";
    std::size_t keep = name_max > extra ? name_max - extra : 0;
    // Looks at the first byte cut off: a UTF-8 continuation byte there means the cut splits a
    // character, so it moves back to that character's start.
    while (keep > 0 && (static_cast<unsigned char>(path[start + keep]) & 0xC0) == 0x80)
        --keep;
    return path.substr(0, start + keep) + ".";
}

// Compares the ending without regard to ASCII case, folding only the name, so the suffix must be
// lower case.
PELLO_EXPORT bool temporary_file_name(std::string_view name)
{
    std::string_view suffix = detail::temporary_suffix;
    if (name.size() < suffix.size())
        return false;
    name.remove_prefix(name.size() - suffix.size());
    for (size_t i = 0; i < suffix.size(); ++i) {
        char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
        if (c != suffix[i])
            return false;
    }
    return true;
}

}  // namespace pello
