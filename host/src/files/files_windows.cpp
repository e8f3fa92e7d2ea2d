// Whole files on Windows. Paths are taken as the rest of the host takes
// them, through std::filesystem.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <filesystem>
#include <utility>

#include "files.hpp"
#include "core/internal.hpp"
#include "core/system_text_windows.hpp"

namespace fs = std::filesystem;

namespace {

std::string system_error(const std::string &path, const char *doing, DWORD code)
{
    // The text comes from the error code. A code with no text still shows its number, so code 5
    // would read "PATH: cannot open: error 5".
    std::string text = pello::detail::system_text(code);
    if (text.empty())
        text = "error " + std::to_string(code);
    return path + ": " + doing + ": " + text;
}

// A handle that closes itself.
class Handle {
public:
    // Takes ownership of the handle; INVALID_HANDLE_VALUE stands for holding none.
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle()
    {
        if (h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    // Swaps, so the handle held before is closed when the right-hand side is destroyed.
    Handle &operator=(Handle &&other) noexcept
    {
        std::swap(h_, other.h_);
        return *this;
    }
    HANDLE get() const { return h_; }
    bool close()
    {
        bool ok = CloseHandle(h_) != 0;
        // Cleared even when closing failed, so that the destructor does not close the same handle
        // again.
        h_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE h_;
};

// The temporary file that write_file's caller fills; once made, it is
// removed unless it was renamed over the target.
class Temporary final : public pello::FileWriter {
public:
    ~Temporary()
    {
        // The handle shares nothing, deletion included, so it must be closed before DeleteFileW
        // can remove the file.
        if (file_.get() != INVALID_HANDLE_VALUE)
            file_.close();
        if (made_ && !kept_)
            DeleteFileW(name_.c_str());
    }

    bool write(std::string_view bytes) override
    {
        while (!bytes.empty()) {
            // WriteFile takes a 32-bit size, so long data goes in chunks of at most 1 GiB; 2.5 GiB
            // takes at least three calls.
            DWORD chunk = bytes.size() > 1u << 30 ? 1u << 30 : static_cast<DWORD>(bytes.size()), n = 0;
            if (!WriteFile(file_.get(), bytes.data(), chunk, &n, nullptr)) {
                // Saved at once, since later system calls may overwrite the thread's last error
                // before write_file reports it.
                code_ = GetLastError();
                return false;
            }
            bytes.remove_prefix(n);
        }
        return true;
    }
    // The file is held as a Windows handle, so there is no descriptor to give; a filler has to use
    // write().
    int descriptor() override { return -1; }

    // A name beside the file that nothing else uses: CREATE_NEW opens
    // nothing that was there before, so a name that is taken is passed over.
    bool create(const std::string &path)
    {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        // The process id fills the upper half, so two processes that read the same counter value
        // still start from different seeds.
        unsigned long long seed = static_cast<unsigned long long>(now.QuadPart) ^
                                  (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
        for (int attempt = 0; attempt < 100; ++attempt) {
            // A name within the usual limit of 255 (UTF-16 units, which
            // never outnumber the UTF-8 bytes).
            std::string name = pello::detail::temporary_prefix(path, 255);
            for (int i = 0; i < 6; ++i) {
                // The seed carries on from one attempt to the next, so a taken name is followed by
                // a different one. Unsigned overflow simply wraps.
                seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
                // The low bits of such a generator repeat soon, so the upper ones choose. sizeof
                // counts the closing NUL, hence 63 - 1 = 62 letters.
                name += letters[(seed >> 33) % (sizeof letters - 1)];
            }
            name_ = fs::path(name + std::string(pello::detail::temporary_suffix));
            HANDLE h = CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                file_ = Handle(h);
                made_ = true;
                return true;
            }
            code_ = GetLastError();
            // Only a taken name is worth another try; a missing directory or denied access ends
            // the loop at once.
            if (code_ != ERROR_FILE_EXISTS && code_ != ERROR_ALREADY_EXISTS)
                return false;
        }
        return false;
    }
    const fs::path &name() const { return name_; }
    DWORD code() const { return code_; }
    void keep() { kept_ = true; }
    Handle &file() { return file_; }

private:
    fs::path name_;
    Handle file_{INVALID_HANDLE_VALUE};
    DWORD code_ = 0;
    // Without this, a failed create() would make the destructor delete name_, which may be
    // somebody else's file.
    bool made_ = false;
    bool kept_ = false;
};

}  // namespace

namespace pello::detail {

bool read_file(const std::string &path, std::string &text, std::string *error)
{
    fs::path file(path);
    // Opening a directory this way would fail with a less helpful error. A path that does not
    // exist passes this check, and CreateFileW reports it.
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
        // A successful read of zero bytes marks the end of the file.
        if (n == 0)
            break;
        // Bytes are added after what `text` already holds, and those read before a failure stay in
        // it.
        text.append(buffer, n);
    }
    return true;
}

}  // namespace pello::detail

namespace pello {

using detail::fail;

PELLO_EXPORT bool write_file(const std::string &path, const FileFill &fill, std::string *error)
{
    // Every early return below destroys this, which removes the temporary and leaves the target as
    // it was.
    Temporary temp;
    if (!temp.create(path))
        return fail(error, system_error(path, "cannot write", temp.code()));
    std::string why;
    if (!fill(temp, &why)) {
        if (!why.empty())
            return fail(error, why);
        return fail(error, temp.code() ? system_error(path, "cannot write", temp.code()) : path + ": cannot write");
    }
    DWORD code = 0;
    // The data is flushed before the move, so the target's name is not given to contents still
    // waiting in the cache. `code` keeps the first failure.
    if (!FlushFileBuffers(temp.file().get()))
        code = GetLastError();
    // Closing comes before the move, which could not rename a file held open without sharing. It
    // runs even when the flush failed.
    if (!temp.file().close() && code == 0)
        code = GetLastError();
    // The temporary lies in the target's directory, so this is a rename, not a copy to another
    // volume.
    if (code == 0 &&
        !MoveFileExW(temp.name().c_str(), fs::path(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        code = GetLastError();
    if (code != 0)
        return fail(error, system_error(path, "cannot write", code));
    temp.keep();
    return true;
}

}  // namespace pello
