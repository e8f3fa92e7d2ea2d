// Whole files on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files.hpp"
#include "core/internal.hpp"

namespace {

std::string system_error(const std::string &path, const char *doing, int code)
{
    return path + ": " + doing + ": " + std::strerror(code);
}

// A file descriptor that closes itself.
class File {
public:
    explicit File(int fd) : fd_(fd) {}
    ~File()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    int fd() const { return fd_; }
    // Closes now, to see whether the last writes made it.
    int close()
    {
        int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The mode a new file gets: the one it replaces, or what the umask allows.
mode_t file_mode(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

namespace pello::detail {

bool read_file(const std::string &path, std::string &text, std::string *error)
{
    File f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd() < 0)
        return fail(error, system_error(path, "cannot open", errno));
    struct stat st;
    if (fstat(f.fd(), &st) != 0)
        return fail(error, system_error(path, "cannot read", errno));
    if (S_ISDIR(st.st_mode))
        return fail(error, path + ": cannot read: it is a directory");
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(f.fd(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(error, system_error(path, "cannot read", errno));
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

bool write_whole(const std::string &path, std::string_view text, std::string *error)
{
    std::string temp = path + ".XXXXXX";
    File f(mkstemp(temp.data()));
    if (f.fd() < 0)
        return fail(error, system_error(path, "cannot write", errno));
    int code = 0;
    if (fchmod(f.fd(), file_mode(path)) != 0 || !write_all(f.fd(), text) || fsync(f.fd()) != 0)
        code = errno;
    if (f.close() != 0 && code == 0)
        code = errno;
    if (code == 0 && rename(temp.c_str(), path.c_str()) != 0)
        code = errno;
    if (code != 0) {
        unlink(temp.c_str());
        return fail(error, system_error(path, "cannot write", code));
    }
    // The rename itself reaches the disk with the directory.
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    File d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd() >= 0)
        fsync(d.fd());
    return true;
}

}  // namespace pello::detail
