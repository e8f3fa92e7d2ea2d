// Plug-in files on Windows: dynamic libraries, loaded with LoadLibrary,
// whose object-properties text is a resource of type VQ3OBJECTPROPERTIES
// that the host reads from the loaded module.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstring>
#include <vector>

#include "library.hpp"
#include "core/system_text_windows.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char *properties_type = "VQ3OBJECTPROPERTIES";

void anchor() {}  // an address inside this library, for GetModuleHandleEx

// Why a library did not load, in words that read after its file name. The
// system's own texts for the common cases are templates ("%1 is not ..."),
// so those are said here.
std::string load_failure(DWORD code)
{
    switch (code) {
    case ERROR_BAD_EXE_FORMAT:
        return "not a 64-bit Windows library";
    case ERROR_MOD_NOT_FOUND:
        return "a library it needs cannot be found";
    case ERROR_PROC_NOT_FOUND:
        return "a function it imports is missing from its library";
    case ERROR_DLL_INIT_FAILED:
        return "its start-up code failed";
    default:
        break;
    }
    std::string text = pello::detail::system_text(code);
    return (text.empty() ? std::string("cannot be loaded") : text) + " (error " + std::to_string(code) + ")";
}

// Takes the first resource of the properties type, whatever its name: its
// text up to the first NUL, or all of it.
BOOL CALLBACK take_properties(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR out)
{
    auto *text = reinterpret_cast<std::string *>(out);
    HRSRC found = FindResourceA(module, name, type);
    HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const void *data = loaded ? LockResource(loaded) : nullptr;
    DWORD size = found ? SizeofResource(module, found) : 0;
    if (data && size) {
        const char *bytes = static_cast<const char *>(data);
        const void *nul = std::memchr(bytes, 0, size);
        size_t length = nul ? static_cast<size_t>(static_cast<const char *>(nul) - bytes) : size;
        text->assign(bytes, length);
    }
    return FALSE;  // one is enough
}

}  // namespace

namespace pello::detail {

const char *const plugin_extension = ".pelx";
const char path_list_separator = ';';

bool names_a_path(std::string_view name)
{
    return name.find_first_of("/\\:") != std::string_view::npos || name == "." || name == "..";
}

void *open_library(const fs::path &file, const std::string &shown, std::string *error)
{
    // No dialog box for a missing dependency: the caller reports it.
    DWORD mode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &mode);
    // The plug-in's own directory is searched for the libraries it needs.
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    DWORD code = module ? 0 : GetLastError();
    SetThreadErrorMode(mode, nullptr);
    if (!module && error)
        *error = shown + ": " + load_failure(code);
    return reinterpret_cast<void *>(module);
}

void close_library(void *handle) { FreeLibrary(reinterpret_cast<HMODULE>(handle)); }

EntryPoint library_entry(void *handle, const char *name, std::string *)
{
    FARPROC proc = GetProcAddress(reinterpret_cast<HMODULE>(handle), name);
    // Through the generic function type, which any function pointer converts to and from.
    return proc ? reinterpret_cast<EntryPoint>(reinterpret_cast<void (*)()>(proc)) : nullptr;
}

std::string library_properties(void *handle, const std::string &)
{
    std::string text;
    EnumResourceNamesA(reinterpret_cast<HMODULE>(handle), properties_type, take_properties,
                       reinterpret_cast<LONG_PTR>(&text));
    return text;
}

std::string installed_plugin_dir()
{
    // The libraries sit in a directory (bin) beside the plug-ins' directory.
    HMODULE self = nullptr;
    DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&anchor), &self))
        return {};
    std::vector<wchar_t> name(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(self, name.data(), static_cast<DWORD>(name.size()));
        if (n == 0)
            return {};
        if (n < name.size())
            break;
        if (name.size() >= 32768)  // the longest path Windows has
            return {};
        name.resize(name.size() * 2);
    }
    return (fs::path(name.data()).parent_path() / ".." / "plugins").lexically_normal().string();
}

}  // namespace pello::detail
