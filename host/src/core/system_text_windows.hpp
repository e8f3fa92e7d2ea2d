// The system's own words for a Windows error code, for the files that talk
// to Windows directly (they include <windows.h> first).
#pragma once

#include <string>

namespace pello::detail {

// The message of a GetLastError code without its trailing full stop and
// line end; empty when the system has none.
inline std::string system_text(DWORD code)
{
    char *buffer = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD n = FormatMessageA(flags, nullptr, code, 0, reinterpret_cast<char *>(&buffer), 0, nullptr);
    std::string text = n && buffer ? std::string(buffer, n) : std::string();
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}

}  // namespace pello::detail
