// What the targets that write patcher files share: a directory of their
// own for the files, and a dictionary as text, to compare two of them.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "check.hpp"

namespace fuzz {

// A directory of this process's own under $TMPDIR (else /tmp), removed
// when the object goes. The files go after each input too (clear), so
// that a process that ends without its exit handlers (a crash, a job
// stopped) leaves at most those of one input.
class Scratch {
public:
    Scratch()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavlin-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            fault("cannot make a temporary directory from %s", pattern.c_str());
        dir_ = pattern;
    }
    ~Scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    std::filesystem::path path(const char *name) const { return dir_ / name; }
    void clear() const
    {
        std::error_code ec;
        for (const std::filesystem::directory_entry &e : std::filesystem::directory_iterator(dir_, ec))
            std::filesystem::remove(e.path(), ec);
    }

private:
    std::filesystem::path dir_;
};

// A dictionary as text, every atom with its type.
inline std::string describe(t_dictionary *d)
{
    std::string out = "{";
    for (t_symbol *key : pello::dictionary_keys(d)) {
        out += key->name;
        t_dictionary *child = nullptr;
        if (dictionary_getdictionary(d, key, &child) == RESULT_OK && child) {
            out += ": " + describe(child) + "; ";
            continue;
        }
        long ac = 0;
        t_atom *av = nullptr;
        if (dictionary_getatoms(d, key, &ac, &av) != RESULT_OK)
            fault("the key \"%s\" of a dictionary cannot be read", key->name);
        out += ":";
        for (long i = 0; i < ac; ++i)
            out += " " + std::to_string(av[i].type) + "/" + pello::format_atom(av[i]);
        out += "; ";
    }
    return out + "}";
}

// What a box saves, as text.
inline std::string saved_text(t_object *box)
{
    t_dictionary *d = pello::saved_dictionary(box);
    if (!d)
        fault("a box saves nothing");
    std::string text = describe(d);
    freeobject(reinterpret_cast<t_object *>(d));
    return text;
}

}  // namespace fuzz
