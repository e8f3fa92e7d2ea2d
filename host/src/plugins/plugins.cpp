// Plug-ins: the search path, loading a module and running its ext_main,
// finding a class by name or alias, and the object-properties text that a
// module carries. How a file is loaded is the system's (library.hpp).
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/internal.hpp"
#include "library.hpp"

#ifndef PELLO_DEFAULT_PLUGIN_DIR
// Left empty, this makes default_path() add no built-in directory, since it tests the first
// character.
#define PELLO_DEFAULT_PLUGIN_DIR ""
#endif

namespace fs = std::filesystem;
using namespace pello::detail;

namespace {

// Splits a directory list at path_list_separator and drops empty pieces, so with ';' the text
// "a;;b;" gives a and b.
std::vector<std::string> split_path(std::string_view text)
{
    std::vector<std::string> dirs;
    while (!text.empty()) {
        size_t separator = text.find(path_list_separator);
        std::string_view dir = text.substr(0, separator);
        if (!dir.empty())
            dirs.emplace_back(dir);
        // The last piece ends the loop here; npos + 1 would wrap to 0, remove nothing and loop
        // forever.
        if (separator == std::string_view::npos)
            break;
        text.remove_prefix(separator + 1);
    }
    return dirs;
}

// PELLO_PATH replaces the defaults instead of adding to them, but only if it names at least one
// directory: a value of separators alone falls through. Otherwise the built-in directory comes
// before the installed one, which is left out when its text is the same.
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
    std::string installed = installed_plugin_dir();
    if (!installed.empty() && std::find(dirs.begin(), dirs.end(), installed) == dirs.end())
        dirs.push_back(installed);
    return dirs;
}

// The map is keyed by symbol pointer, so the name must be interned through the host first.
t_class *lookup(t_symbol *name)
{
    Host &h = host();
    auto it = h.class_names.find(name);
    return it == h.class_names.end() ? nullptr : it->second;
}

// Marks m as the loading module while its entry point runs, then puts back the previous value, not
// null, so that a load started from inside another ext_main leaves the outer one marked.
void run_module(Module *m, EntryPoint entry)
{
    Host &h = host();
    Module *before = h.loading;
    h.loading = m;
    entry(nullptr);
    h.loading = before;
}

// Gives one spelling per file for comparing with Module::path; if the path cannot be resolved, it
// is used as given.
fs::path canonical_of(const fs::path &file)
{
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(file, ec);
    return ec ? file : canonical;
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
    fs::path canonical = canonical_of(file);
    std::string key = canonical.string();
    if (loaded(key))
        return true;
    void *handle = open_library(canonical, key, error);
    if (!handle)
        return false;
    // Two different paths can still yield one handle, because the system counts repeated opens of
    // a library; without this check ext_main would run again.
    for (const auto &m : h.modules) {
        if (m->handle == handle) {
            close_library(handle);  // the count the open just added
            return true;
        }
    }
    std::string why;
    EntryPoint entry = library_entry(handle, "ext_main", &why);
    if (!entry) {
        if (error)
            *error = key + ": no ext_main" + (why.empty() ? std::string() : " (" + why + ")");
        close_library(handle);
        return false;
    }
    auto m = std::make_unique<Module>();
    m->name = file.stem().string();
    m->path = key;
    m->properties = library_properties(handle, key);
    m->handle = handle;
    Module *module = m.get();
    // Stored before ext_main runs, so a class search made from inside it finds this file already
    // loaded. The raw pointer is taken first because the move empties m.
    h.modules.push_back(std::move(m));
    run_module(module, entry);
    return true;
}

}  // namespace

namespace pello {

PELLO_EXPORT void set_plugin_path(std::vector<std::string> dirs)
{
    if (dirs.empty())
        host().plugin_dirs.reset();
    else
        host().plugin_dirs = std::move(dirs);
}

// The default is worked out afresh on each call, until set_plugin_path() stores a non-empty list.
PELLO_EXPORT std::vector<std::string> plugin_path()
{
    const auto &dirs = host().plugin_dirs;
    return dirs ? *dirs : default_path();
}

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

// Tries the cheapest source first: classes already registered, then a file called after the class,
// then every plug-in on the path. Returns null on failure, with the reason in error if that is
// given.
PELLO_EXPORT t_class *find_class(std::string_view name, std::string *error)
{
    t_symbol *s = host().intern(name);
    if (t_class *c = lookup(s))
        return c;
    std::vector<std::string> dirs = plugin_path();
    std::string failures;
    // A name is a file name, never a path.
    bool plain = !name.empty() && !names_a_path(name);
    if (plain) {
        for (const std::string &dir : dirs) {
            fs::path file = fs::path(dir) / (std::string(name) + plugin_extension);
            std::error_code ec;
            if (!fs::is_regular_file(file, ec))
                continue;
            std::string why;
            // The first directory holding the file decides: if it fails to load, later directories
            // are not tried.
            if (!load_module(file, &why)) {
                if (error)
                    *error = why;
                return nullptr;
            }
            if (t_class *c = lookup(s))
                return c;
            // The file loaded but did not register this name, so the full scan below takes over.
            break;
        }
    }
    // An alias has no file of its own: load every plug-in not yet loaded,
    // then look again.
    for (const std::string &dir : dirs) {
        std::error_code ec;
        std::vector<fs::path> files;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == plugin_extension && it->is_regular_file(ec))
                files.push_back(it->path());
        // Directory iteration has no specified order; sorting keeps the load order within a
        // directory repeatable.
        std::sort(files.begin(), files.end());
        for (const fs::path &file : files) {
            std::string why;
            // A broken plug-in does not stop the scan; its message is kept and shown only if the
            // class is still not found.
            if (!loaded(canonical_of(file).string()) && !load_module(file, &why))
                failures += "; " + why;
        }
    }
    if (t_class *c = lookup(s))
        return c;
    if (error) {
        std::string searched;
        for (const std::string &dir : dirs)
            searched += (searched.empty() ? "" : std::string(1, path_list_separator)) + dir;
        *error = std::string(name) + ": no such class (looked in " + (searched.empty() ? "no directory" : searched) +
                 ")" + failures;
    }
    return nullptr;
}

PELLO_EXPORT ClassInfo class_info(t_class *c)
{
    ClassInfo info;
    if (!valid_class(c))
        return info;
    info.name = class_name(c)->name;
    for (t_symbol *alias : class_aliases(c))
        info.aliases.emplace_back(alias->name);
    // Without a module, the path and properties keep their initial values.
    if (Module *m = class_module(c)) {
        info.module_path = m->path;
        info.properties = m->properties;
    }
    return info;
}

}  // namespace pello
