// Plug-ins: the search path, loading a module and running its ext_main,
// finding a class by name or alias, and the object-properties text that a
// module carries in an ELF section of its own.
#include <dlfcn.h>
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "internal.hpp"

#ifndef PELLO_DEFAULT_PLUGIN_DIR
// Left empty, this makes default_path skip the built-in directory.
#define PELLO_DEFAULT_PLUGIN_DIR ""
#endif

namespace fs = std::filesystem;
using namespace pello::detail;

namespace {

using ExtMain = void (*)(void *);

constexpr const char *properties_section = "VQ3OBJECTPROPERTIES";
// 1 GiB: read_properties takes the whole file into memory, and gives no text for a larger one.
constexpr std::uintmax_t largest_module = 1u << 30;

void anchor() {}  // an address inside this library, for dladdr

// Empty pieces are dropped rather than read as the current directory: "/a::/b:" gives "/a" and
// "/b".
std::vector<std::string> split_path(std::string_view text)
{
    std::vector<std::string> dirs;
    while (!text.empty()) {
        size_t colon = text.find(':');
        std::string_view dir = text.substr(0, colon);
        if (!dir.empty())
            dirs.emplace_back(dir);
        if (colon == std::string_view::npos)
            break;
        text.remove_prefix(colon + 1);
    }
    return dirs;
}

// PELLO_PATH replaces the defaults instead of adding to them, but one that is empty or only colons
// counts as unset.
std::vector<std::string> default_path()
{
    if (const char *env = std::getenv("PELLO_PATH")) {
        std::vector<std::string> dirs = split_path(env);
        if (!dirs.empty())
            return dirs;
    }
    std::vector<std::string> dirs;
    if (*PELLO_DEFAULT_PLUGIN_DIR)
        dirs.emplace_back(PELLO_DEFAULT_PLUGIN_DIR);
    // An installation keeps its plug-ins beside the libraries.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&anchor), &info) && info.dli_fname) {
        // For a library at /opt/x/bin/libhost.so this gives /opt/x/lib/pello/plugins; the ".." is
        // removed in the text alone, without asking the file system.
        std::string installed = (fs::path(info.dli_fname).parent_path() / ".." / "lib" / "pello" / "plugins")
                                    .lexically_normal()
                                    .string();
        if (std::find(dirs.begin(), dirs.end(), installed) == dirs.end())
            dirs.push_back(installed);
    }
    return dirs;
}

// Finds by symbol pointer, not by text, so the name must come from the host's intern.
t_class *lookup(t_symbol *name)
{
    Host &h = host();
    auto it = h.class_names.find(name);
    return it == h.class_names.end() ? nullptr : it->second;
}

// Marks the module as the one loading while its entry runs, then puts the earlier mark back, so
// that an ext_main which causes another load continues under its own module.
void run_module(Module *m, ExtMain entry)
{
    Host &h = host();
    Module *before = h.loading;
    h.loading = m;
    entry(nullptr);
    h.loading = before;
}

// Resolves links and relative parts so that one file reached by two paths gets one key; if that
// fails, the path as given serves.
std::string key_of(const fs::path &file)
{
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(file, ec);
    return ec ? file.string() : canonical.string();
}

bool loaded(const std::string &key)
{
    const auto &modules = host().modules;
    return std::any_of(modules.begin(), modules.end(), [&](const auto &m) { return m->path == key; });
}

// Loads the plug-in file and runs its ext_main once. A file that is
// already loaded (under this name or another) is not run again.
bool load_module(const fs::path &file, std::string *error)
{
    Host &h = host();
    std::string key = key_of(file);
    if (loaded(key))
        return true;
    // Clears any older error, so that the text read after a failure belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes unresolved functions fail here instead of in the middle of a later call;
    // RTLD_LOCAL keeps one plug-in's symbols from resolving another's.
    void *handle = dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // The loader's text usually starts with the file's name already.
        const char *text = dlerror();
        std::string why = text ? text : "cannot be loaded";
        if (error)
            *error = why.rfind(key + ": ", 0) == 0 ? why : key + ": " + why;
        return false;
    }
    // dlopen returns the same handle for a file it already holds, which catches what the key
    // cannot, such as a second hard link.
    for (const auto &m : h.modules) {
        if (m->handle == handle) {
            dlclose(handle);  // the count dlopen just added
            return true;
        }
    }
    dlerror();
    void *symbol = dlsym(handle, "ext_main");
    if (!symbol) {
        const char *why = dlerror();
        if (error)
            *error = key + ": no ext_main" + (why ? std::string(" (") + why + ")" : std::string());
        dlclose(handle);
        return false;
    }
    auto m = std::make_unique<Module>();
    m->name = file.stem().string();
    m->path = key;
    m->properties = read_properties(key);
    m->handle = handle;
    Module *module = m.get();
    // Recorded before ext_main runs, so a find_class made from inside it sees this file as loaded
    // and does not run it again. The raw pointer stays good if the vector grows, since the record
    // itself does not move.
    h.modules.push_back(std::move(m));
    run_module(module, reinterpret_cast<ExtMain>(symbol));
    return true;
}

// Subtracts instead of adding because offset + size could wrap: in a 100-byte file, offset 90 with
// size 2^64-1 would sum to 89 and pass, while here it is compared with 10 and refused.
bool within(size_t file_size, uint64_t offset, uint64_t size)
{
    return offset <= file_size && size <= file_size - offset;
}

// The text of a named section: up to its first NUL, or all of it. Every
// offset and size comes from the file, so each is checked against the
// file before it is used; anything out of place gives no text.
template <class Ehdr, class Shdr>
std::string section_text(std::span<const unsigned char> file, const char *wanted)
{
    Ehdr eh;
    if (file.size() < sizeof eh)
        return {};
    std::memcpy(&eh, file.data(), sizeof eh);
    // Headers are read at a stride of sizeof(Shdr), so a file that declares another entry size
    // cannot be walked.
    if (eh.e_shoff == 0 || eh.e_shentsize != sizeof(Shdr))
        return {};
    uint64_t shoff = eh.e_shoff;
    if (!within(file.size(), shoff, sizeof(Shdr)))
        return {};
    // Does not check i: callers keep it below count, or use 0, which the check above covers.
    // Copying avoids reading through a misaligned pointer.
    auto header = [&](uint64_t i) {
        Shdr s;
        std::memcpy(&s, file.data() + shoff + i * sizeof(Shdr), sizeof s);
        return s;
    };
    Shdr first = header(0);
    // Beyond 0xff00 sections the real count and index live in section 0.
    uint64_t count = eh.e_shnum ? eh.e_shnum : first.sh_size;
    uint64_t strndx = eh.e_shstrndx == SHN_XINDEX ? first.sh_link : eh.e_shstrndx;
    // Dividing avoids an overflow that count * sizeof(Shdr) could have: with 640 bytes left and
    // 64-byte headers, at most 10 sections pass.
    if (count == 0 || count > (file.size() - shoff) / sizeof(Shdr) || strndx >= count)
        return {};
    Shdr strtab = header(strndx);
    // A SHT_NOBITS section takes no space in the file, so its offset and size describe no bytes
    // here.
    if (strtab.sh_type == SHT_NOBITS || !within(file.size(), strtab.sh_offset, strtab.sh_size))
        return {};
    std::span<const unsigned char> names = file.subspan(strtab.sh_offset, strtab.sh_size);
    for (uint64_t i = 0; i < count; ++i) {
        Shdr s = header(i);
        if (s.sh_name >= names.size())
            continue;
        const unsigned char *name = names.data() + s.sh_name;
        size_t room = names.size() - s.sh_name;
        // strcmp may run only once memchr has found a NUL inside the name table; otherwise it
        // could read past the end.
        if (!std::memchr(name, 0, room) || std::strcmp(reinterpret_cast<const char *>(name), wanted) != 0)
            continue;
        // The first section with the wanted name decides: if its data is out of place, the search
        // ends without trying later ones.
        if (s.sh_type == SHT_NOBITS || !within(file.size(), s.sh_offset, s.sh_size))
            return {};
        const unsigned char *data = file.data() + s.sh_offset;
        size_t size = static_cast<size_t>(s.sh_size);
        const void *nul = std::memchr(data, 0, size);
        size_t length = nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - data) : size;
        return std::string(reinterpret_cast<const char *>(data), length);
    }
    return {};
}

}  // namespace

namespace pello::detail {

// Reads the file on disk, not the loaded image. Every failure gives an empty text, just as a
// missing section does, and load_module carries on regardless.
std::string read_properties(const std::string &path)
{
    std::error_code ec;
    std::uintmax_t size = fs::file_size(path, ec);
    // The EI_NIDENT minimum lets the magic, class and byte-order checks below index the buffer.
    if (ec || size < EI_NIDENT || size > largest_module)
        return {};
    std::vector<unsigned char> bytes(static_cast<size_t>(size));
    std::ifstream in(path, std::ios::binary);
    if (!in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return {};
    if (std::memcmp(bytes.data(), ELFMAG, SELFMAG) != 0)
        return {};
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const unsigned char native = ELFDATA2LSB;
#else
    const unsigned char native = ELFDATA2MSB;
#endif
    // Header fields are copied without swapping bytes, so only files in the host's own byte order
    // can be read.
    if (bytes[EI_DATA] != native)
        return {};
    if (bytes[EI_CLASS] == ELFCLASS64)
        return section_text<Elf64_Ehdr, Elf64_Shdr>(bytes, properties_section);
    if (bytes[EI_CLASS] == ELFCLASS32)
        return section_text<Elf32_Ehdr, Elf32_Shdr>(bytes, properties_section);
    return {};
}

}  // namespace pello::detail

namespace pello {

// An empty list does not mean "search nowhere": it brings back the default path.
PELLO_EXPORT void set_plugin_path(std::vector<std::string> dirs)
{
    if (dirs.empty())
        host().plugin_dirs.reset();
    else
        host().plugin_dirs = std::move(dirs);
}

// The default is worked out anew at each call, so a later change to PELLO_PATH counts until a path
// is set.
PELLO_EXPORT std::vector<std::string> plugin_path()
{
    const auto &dirs = host().plugin_dirs;
    return dirs ? *dirs : default_path();
}

// Such a module has a name but is given no path, handle or properties. Nothing looks for
// duplicates, so each call runs ext_main.
PELLO_EXPORT void register_static_module(const std::string &name, void (*ext_main)(void *))
{
    if (!ext_main)
        return;
    auto m = std::make_unique<Module>();
    m->name = name;
    Module *module = m.get();
    host().modules.push_back(std::move(m));
    run_module(module, ext_main);
}

// Tries the classes already known, then the file of that name, then every plug-in on the path. A
// miss can therefore run the ext_main of many modules.
PELLO_EXPORT t_class *find_class(std::string_view name, std::string *error)
{
    t_symbol *s = host().intern(name);
    if (t_class *c = lookup(s))
        return c;
    std::vector<std::string> dirs = plugin_path();
    std::string failures;
    // A name is a file name, never a path.
    bool plain = !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
    if (plain) {
        // The first directory holding the file settles it: a failed load ends the whole search,
        // and a file that loads without defining the name leads to the alias scan, not to the next
        // directory.
        for (const std::string &dir : dirs) {
            fs::path file = fs::path(dir) / (std::string(name) + ".so");
            std::error_code ec;
            if (!fs::is_regular_file(file, ec))
                continue;
            std::string why;
            if (!load_module(file, &why)) {
                if (error)
                    *error = why;
                return nullptr;
            }
            if (t_class *c = lookup(s))
                return c;
            break;
        }
    }
    // An alias has no file of its own: load every plug-in not yet loaded,
    // then look again.
    for (const std::string &dir : dirs) {
        std::error_code ec;
        std::vector<fs::path> files;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".so" && it->is_regular_file(ec))
                files.push_back(it->path());
        // Directory order is unspecified; sorting makes the order of loading, and of the failures
        // listed, repeatable within a directory.
        std::sort(files.begin(), files.end());
        for (const fs::path &file : files) {
            std::string why;
            // A plug-in that fails here does not stop the scan; its reason is shown only if the
            // name is still unknown at the end.
            if (!loaded(key_of(file)) && !load_module(file, &why))
                failures += "; " + why;
        }
    }
    if (t_class *c = lookup(s))
        return c;
    if (error) {
        std::string searched;
        for (const std::string &dir : dirs)
            searched += (searched.empty() ? "" : ":") + dir;
        *error = std::string(name) + ": no such class (looked in " + (searched.empty() ? "no directory" : searched) +
                 ")" + failures;
    }
    return nullptr;
}

// An invalid class gives an empty ClassInfo; a class without a module still gets its name and
// aliases, with path and properties left unset.
PELLO_EXPORT ClassInfo class_info(t_class *c)
{
    ClassInfo info;
    if (!valid_class(c))
        return info;
    info.name = class_name(c)->name;
    for (t_symbol *alias : class_aliases(c))
        info.aliases.emplace_back(alias->name);
    if (Module *m = class_module(c)) {
        info.module_path = m->path;
        info.properties = m->properties;
    }
    return info;
}

}  // namespace pello
