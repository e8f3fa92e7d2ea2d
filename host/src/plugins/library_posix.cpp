// Plug-in files on systems with dlopen: shared objects, whose
// object-properties text is an ELF section of its own that the host reads
// from the file.
#include <dlfcn.h>
#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <span>
#include <vector>

#include "library.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char *properties_section = "VQ3OBJECTPROPERTIES";
constexpr std::uintmax_t largest_module = 1u << 30;

void anchor() {}  // an address inside this library, for dladdr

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
    if (eh.e_shoff == 0 || eh.e_shentsize != sizeof(Shdr))
        return {};
    uint64_t shoff = eh.e_shoff;
    if (!within(file.size(), shoff, sizeof(Shdr)))
        return {};
    auto header = [&](uint64_t i) {
        Shdr s;
        std::memcpy(&s, file.data() + shoff + i * sizeof(Shdr), sizeof s);
        return s;
    };
    Shdr first = header(0);
    // Beyond 0xff00 sections the real count and index live in section 0.
    uint64_t count = eh.e_shnum ? eh.e_shnum : first.sh_size;
    uint64_t strndx = eh.e_shstrndx == SHN_XINDEX ? first.sh_link : eh.e_shstrndx;
    if (count == 0 || count > (file.size() - shoff) / sizeof(Shdr) || strndx >= count)
        return {};
    Shdr strtab = header(strndx);
    if (strtab.sh_type == SHT_NOBITS || !within(file.size(), strtab.sh_offset, strtab.sh_size))
        return {};
    std::span<const unsigned char> names = file.subspan(strtab.sh_offset, strtab.sh_size);
    for (uint64_t i = 0; i < count; ++i) {
        Shdr s = header(i);
        if (s.sh_name >= names.size())
            continue;
        const unsigned char *name = names.data() + s.sh_name;
        size_t room = names.size() - s.sh_name;
        if (!std::memchr(name, 0, room) || std::strcmp(reinterpret_cast<const char *>(name), wanted) != 0)
            continue;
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

std::string read_properties(const std::string &path)
{
    std::error_code ec;
    std::uintmax_t size = fs::file_size(path, ec);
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
    if (bytes[EI_DATA] != native)
        return {};
    if (bytes[EI_CLASS] == ELFCLASS64)
        return section_text<Elf64_Ehdr, Elf64_Shdr>(bytes, properties_section);
    if (bytes[EI_CLASS] == ELFCLASS32)
        return section_text<Elf32_Ehdr, Elf32_Shdr>(bytes, properties_section);
    return {};
}

}  // namespace

namespace pello::detail {

const char *const plugin_extension = ".so";
const char path_list_separator = ':';

bool names_a_path(std::string_view name)
{
    return name.find('/') != std::string_view::npos || name == "." || name == "..";
}

void *open_library(const fs::path &file, const std::string &shown, std::string *error)
{
    dlerror();
    void *handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) {
        // The loader's text usually starts with the file's name already.
        const char *text = dlerror();
        std::string why = text ? text : "cannot be loaded";
        *error = why.rfind(shown + ": ", 0) == 0 ? why : shown + ": " + why;
    }
    return handle;
}

void close_library(void *handle) { dlclose(handle); }

EntryPoint library_entry(void *handle, const char *name, std::string *why)
{
    dlerror();
    void *symbol = dlsym(handle, name);
    if (!symbol) {
        const char *text = dlerror();
        if (why)
            *why = text ? text : "";
        return nullptr;
    }
    return reinterpret_cast<EntryPoint>(symbol);
}

std::string library_properties(void *, const std::string &path) { return read_properties(path); }

std::string installed_plugin_dir()
{
    // An installation keeps its plug-ins beside the libraries.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&anchor), &info) || !info.dli_fname)
        return {};
    return (fs::path(info.dli_fname).parent_path() / ".." / "lib" / "pello" / "plugins").lexically_normal().string();
}

}  // namespace pello::detail
