// Whole files on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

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
    File &operator=(File &&other) noexcept
    {
        std::swap(fd_, other.fd_);
        return *this;
    }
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

// The temporary file that write_file's caller fills; once made, it is
// removed unless it was renamed over the target.
class Temporary final : public pello::FileWriter {
public:
    explicit Temporary(std::string name) : name_(std::move(name)) {}
    ~Temporary()
    {
        if (made_ && !kept_)
            unlink(name_.c_str());
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    bool write(std::string_view bytes) override
    {
        if (write_all(file_.fd(), bytes))
            return true;
        code_ = errno;
        return false;
    }
    int descriptor() override { return file_.fd(); }

    // mkostemps replaces the X's of the name with what makes it new, and
    // creates it with O_EXCL: it opens nothing that was there before.
    bool create()
    {
        file_ = File(mkostemps(name_.data(), static_cast<int>(pello::detail::temporary_suffix.size()), O_CLOEXEC));
        made_ = file_.fd() >= 0;
        return made_;
    }
    const std::string &name() const { return name_; }
    int code() const { return code_; }
    void keep() { kept_ = true; }
    File &file() { return file_; }

private:
    std::string name_;
    File file_{-1};
    int code_ = 0;
    bool made_ = false;
    bool kept_ = false;
};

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

}  // namespace pello::detail

namespace pello {

using detail::fail;

PELLO_EXPORT bool write_file(const std::string &path, const FileFill &fill, std::string *error)
{
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    Temporary temp(detail::temporary_prefix(path, name_max > 0 ? static_cast<size_t>(name_max) : NAME_MAX) +
                   "XXXXXX" + std::string(detail::temporary_suffix));
    if (!temp.create())
        return fail(error, system_error(path, "cannot write", errno));
    std::string why;
    if (!fill(temp, &why)) {
        if (!why.empty())
            return fail(error, why);
        return fail(error, temp.code() ? system_error(path, "cannot write", temp.code()) : path + ": cannot write");
    }
    int code = 0;
    if (fchmod(temp.descriptor(), file_mode(path)) != 0 || fsync(temp.descriptor()) != 0)
        code = errno;
    if (temp.file().close() != 0 && code == 0)
        code = errno;
    if (code == 0 && rename(temp.name().c_str(), path.c_str()) != 0)
        code = errno;
    if (code != 0)
        return fail(error, system_error(path, "cannot write", code));
    temp.keep();
    // The rename itself reaches the disk with the directory.
    File d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd() >= 0)
        fsync(d.fd());
    return true;
}

}  // namespace pello
