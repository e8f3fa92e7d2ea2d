// Plug-in files as the system loads them. What differs between the systems
// sits behind these few calls (library_posix.cpp, library_windows.cpp);
// the search path, the class lookup and the module records are plugins.cpp's.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pello::detail {

using EntryPoint = void (*)(void *);

// A plug-in file's name is the class name and this extension.
extern const char *const plugin_extension;
// What separates the directories of PELLO_PATH.
extern const char path_list_separator;

// True when the text could name a directory or a drive as well as a file.
bool names_a_path(std::string_view name);

// Loads the library file and returns its handle; null, with the reason in
// *error (naming the file as `shown`), when it cannot be loaded.
void *open_library(const std::filesystem::path &file, const std::string &shown, std::string *error);
void close_library(void *handle);
// The library's exported function of that name; null, with the system's
// reason in *why (when it gives one), when there is none.
EntryPoint library_entry(void *handle, const char *name, std::string *why);
// The object-properties text that the loaded library carries, or empty.
std::string library_properties(void *handle, const std::string &path);

// Where an installation keeps its plug-ins, found from the file this host
// library was loaded from; empty when that cannot be told.
std::string installed_plugin_dir();

}  // namespace pello::detail
