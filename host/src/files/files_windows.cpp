// Whole files on Windows. Paths are taken as the rest of the host takes
// them, through std::filesystem.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <filesystem>

#include "files.hpp"
#include "core/internal.hpp"
#include "core/system_text_windows.hpp"

namespace fs = std::filesystem;

namespace {

std::string system_error(const std::string &path, const char *doing, DWORD code)
{
    std::string text = pello::detail::system_text(code);
    if (text.empty())
        text = "error " + std::to_string(code);
    return path + ": " + doing + ": " + text;
}

// A handle that closes itself.
class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle()
    {
        if (h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    HANDLE get() const { return h_; }
    bool close()
    {
        bool ok = CloseHandle(h_) != 0;
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

}  // namespace

namespace pello::detail {

bool read_file(const std::string &path, std::string &text, std::string *error)
{
    fs::path file(path);
    DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return fail(error, path + ": cannot read: it is a directory");
    Handle f(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (f.get() == INVALID_HANDLE_VALUE)
        return fail(error, system_error(path, "cannot open", GetLastError()));
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(f.get(), buffer, sizeof buffer, &n, nullptr))
            return fail(error, system_error(path, "cannot read", GetLastError()));
        if (n == 0)
            break;
        text.append(buffer, n);
    }
    return true;
}

bool write_whole(const std::string &path, std::string_view text, std::string *error)
{
    fs::path file(path);
    // A name beside the file that nothing else uses.
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned long long seed = GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
    fs::path temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD code = 0;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        std::string suffix = ".";
        for (int i = 0; i < 6; ++i) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            suffix += letters[(seed >> 33) % (sizeof letters - 1)];
        }
        temp = fs::path(path + suffix);
        h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        code = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (code != 0 && code != ERROR_FILE_EXISTS)
            break;
    }
    Handle f(h);
    if (f.get() == INVALID_HANDLE_VALUE)
        return fail(error, system_error(path, "cannot write", code));
    while (code == 0 && !text.empty()) {
        DWORD chunk = text.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(text.size()), n = 0;
        if (!WriteFile(f.get(), text.data(), chunk, &n, nullptr))
            code = GetLastError();
        text.remove_prefix(n);
    }
    if (code == 0 && !FlushFileBuffers(f.get()))
        code = GetLastError();
    if (!f.close() && code == 0)
        code = GetLastError();
    if (code == 0 && !MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        code = GetLastError();
    if (code != 0) {
        DeleteFileW(temp.c_str());
        return fail(error, system_error(path, "cannot write", code));
    }
    return true;
}

}  // namespace pello::detail
