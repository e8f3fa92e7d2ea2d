// What every system shares of writing whole files; the rest is in
// files_posix.cpp and files_windows.cpp.
#include "core/internal.hpp"
#include "files.hpp"

namespace pello {

PELLO_EXPORT bool write_file(const std::string &path, std::string_view bytes, std::string *error)
{
    return write_file(
        path, [bytes](FileWriter &file, std::string *) { return file.write(bytes); }, error);
}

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
