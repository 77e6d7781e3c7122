#include "file_io.h"

#include "interrupts.h"
#include "names.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace recording {

namespace {

std::string system_error() { return std::strerror(errno); }

// A FIFO without a reader is looked at again this often, and so are the
// interrupts.
constexpr int reader_wait_ms = 50;

// Until the stream takes bytes or, once interrupts end the waits, the last
// wait passes without it; further interrupts do not make it longer. False
// when given up.
bool wait_until_writable(int descriptor) {
    std::optional<std::chrono::steady_clock::time_point> give_up_at;
    for (;;) {
        int timeout_ms = -1;
        if (output_waits_end()) {
            const auto now = std::chrono::steady_clock::now();
            if (!give_up_at) {
                give_up_at = now + std::chrono::milliseconds(last_output_wait_ms);
            }
            if (now >= *give_up_at) {
                return false;
            }
            timeout_ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*give_up_at - now).count());
        }
        pollfd entries[2] = {{descriptor, POLLOUT, 0}, {interrupt_wake_descriptor(), POLLIN, 0}};
        const int ready = poll(entries, entries[1].fd == -1 ? 1 : 2, timeout_ms);
        if (ready > 0 && entries[0].revents != 0) {
            return true;
        }
        drain_interrupt_wakes();
    }
}

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) {
        return FileKind::regular;
    }
    if (S_ISDIR(mode)) {
        return FileKind::directory;
    }
    if (S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode)) {
        return FileKind::stream;
    }
    return FileKind::other;
}

FileIdentity identity_of(const struct stat &status) {
    return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

std::optional<std::string> real_path(const std::string &path) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) == nullptr) {
        return std::nullopt;
    }
    return std::string(resolved);
}

// What a rename must replace so that a link stays a link. A folder deeper
// than PATH_MAX has no absolute name that the system takes, but the name as
// given still reaches it from the current folder: that name is kept, unless
// it is a link, which a rename would replace.
std::optional<std::string> rename_target(const std::string &path) {
    if (auto resolved = real_path(path)) {
        return resolved;
    }
    const int error = errno;
    struct stat status {};
    if (error == ENAMETOOLONG && lstat(path.c_str(), &status) == 0 && !S_ISLNK(status.st_mode)) {
        return path;
    }
    errno = error;
    return std::nullopt;
}

std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The names of descriptors the process holds: opening one anew would
// start at offset 0, or fail for a pipe, and replacing it would replace the
// file behind it. Standard output and error are known by what the name
// opens, however it is spelled; other descriptors by their usual names.
std::optional<int> descriptor_named(const std::string &path) {
    if (path == "-" || path == "/dev/stdout") {
        return STDOUT_FILENO;
    }
    if (path == "/dev/stderr") {
        return STDERR_FILENO;
    }
    for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
        if (path.size() > prefix.size() && path.size() <= prefix.size() + 9 &&
            path.compare(0, prefix.size(), prefix) == 0 &&
            path.find_first_not_of("0123456789", prefix.size()) == std::string::npos) {
            return std::stoi(path.substr(prefix.size()));
        }
    }
    struct stat named {};
    if (stat(path.c_str(), &named) != 0) {
        return std::nullopt;
    }
    for (const int standard : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat open_file {};
        if (fstat(standard, &open_file) == 0 && identity_of(open_file) == identity_of(named)) {
            return standard;
        }
    }
    return std::nullopt;
}

PathFacts inspect_descriptor(const std::string &path, int descriptor) {
    PathFacts facts;
    facts.resolved = path;
    facts.descriptor = descriptor;
    struct stat status {};
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags == -1 || fstat(descriptor, &status) != 0) {
        facts.problem = errno == EBADF ? "descriptor " + std::to_string(descriptor) + " is not open" : system_error();
        return facts;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        facts.problem = "descriptor " + std::to_string(descriptor) + " is open for reading only";
        return facts;
    }
    facts.kind = kind_of(status.st_mode);
    facts.identity = identity_of(status);
    return facts;
}

} // namespace

PathFacts inspect_path(const std::string &path) {
    if (const auto descriptor = descriptor_named(path)) {
        return inspect_descriptor(path, *descriptor);
    }
    PathFacts facts;
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        facts.kind = kind_of(status.st_mode);
        facts.identity = identity_of(status);
        // As the shell's > would, whatever the folder allows.
        if (facts.kind == FileKind::regular && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
            facts.problem = system_error();
            return facts;
        }
        const auto resolved = rename_target(path);
        if (!resolved && facts.kind != FileKind::stream) {
            facts.problem = system_error();
            return facts;
        }
        // A pipe's name may lead nowhere a path can (a descriptor of
        // another process, a link to one): it is opened as given.
        facts.resolved = resolved.value_or(path);
        facts.folder = folder_of(facts.resolved);
        return facts;
    }
    if (errno != ENOENT) {
        facts.problem = system_error();
        return facts;
    }
    if (lstat(path.c_str(), &status) == 0) {
        facts.problem = "it is a symbolic link to a file that does not exist";
        return facts;
    }
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto folder = rename_target(folder_of(path));
    if (!folder) {
        facts.problem = "the folder " + quoted_name(folder_of(path)) + " " +
                        (errno == ENOENT ? std::string("does not exist") : "cannot be reached: " + system_error());
        return facts;
    }
    facts.folder = *folder;
    facts.resolved = (*folder == "/" ? "" : *folder) + "/" + name;
    if (stat(folder->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        facts.problem = quoted_name(folder_of(path)) + " is not a folder";
        return facts;
    }
    facts.kind = FileKind::absent;
    facts.identity = identity_of(status);
    return facts;
}

bool same_name(const std::string &a, const std::string &b) { return a == b; }

File::~File() { close(); }

File &File::operator=(File &&other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    std::swap(owned_, other.owned_);
    std::swap(seekable_, other.seekable_);
    std::swap(regular_, other.regular_);
    std::swap(origin_, other.origin_);
    std::swap(gave_up_, other.gave_up_);
    std::swap(reader_gone_, other.reader_gone_);
    std::swap(uncertain_placement_, other.uncertain_placement_);
    return *this;
}

bool File::is_open() const { return descriptor_ != -1; }

std::string File::create_beside(const std::string &target, File &file, std::string &name) {
    // The file that will replace the target gets its owner (where the
    // process may give it) and its mode, and is private until then.
    struct stat replaced {};
    const bool replaces = stat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        name = temporary_name(target);
        const int descriptor =
            open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replaces ? 0600 : 0666);
        if (descriptor != -1) {
            file = File();
            file.descriptor_ = descriptor;
            file.seekable_ = true;
            file.regular_ = true;
            if (replaces) {
                (void)!fchown(descriptor, replaced.st_uid, replaced.st_gid);
                if (fchmod(descriptor, replaced.st_mode & 0777) != 0) {
                    std::string error = system_error();
                    file.close();
                    unlink(name.c_str());
                    return error;
                }
            }
            return {};
        }
        if (errno != EEXIST) {
            return system_error();
        }
    }
    return "no unused name found";
}

std::string File::open_stream(const std::string &path, File &file) {
    // Without a reader, a FIFO refuses to open without blocking; the wait
    // for one looks at the interrupts between tries. The stream stays
    // non-blocking, so that no write waits where an interrupt cannot end
    // it.
    struct stat named {};
    const bool fifo = stat(path.c_str(), &named) == 0 && S_ISFIFO(named.st_mode);
    int descriptor = -1;
    while ((descriptor = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) == -1 && errno == ENXIO &&
           fifo) {
        if (output_waits_end()) {
            return "interrupted while it had no reader";
        }
        pollfd wake{interrupt_wake_descriptor(), POLLIN, 0};
        poll(&wake, wake.fd == -1 ? 0 : 1, reader_wait_ms);
        drain_interrupt_wakes();
    }
    if (descriptor == -1) {
        return system_error();
    }
    file = File();
    file.descriptor_ = descriptor;
    struct stat status {};
    if (fstat(descriptor, &status) != 0) {
        std::string error = system_error();
        file.close();
        return error;
    }
    if (kind_of(status.st_mode) != FileKind::stream) {
        file.close();
        return "it is not a device or pipe any more";
    }
    return {};
}

File File::open_descriptor(int descriptor) {
    File file;
    file.descriptor_ = descriptor;
    file.owned_ = false;
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        const bool appends = (fcntl(descriptor, F_GETFL) & O_APPEND) != 0;
        const off_t position = lseek(descriptor, 0, SEEK_CUR);
        file.regular_ = position >= 0;
        file.origin_ = static_cast<uint64_t>(appends ? status.st_size : std::max<off_t>(position, 0));
        file.seekable_ = !appends && position == 0;
    }
    return file;
}

bool File::terminal() const { return isatty(descriptor_) != 0; }

// Linux keeps the name an open file has now beside its descriptor.
std::optional<std::string> File::moved_from(const std::string &path) const {
    struct stat open_file {};
    struct stat named_file {};
    if (fstat(descriptor_, &open_file) != 0) {
        return std::string();
    }
    if (stat(path.c_str(), &named_file) == 0 && identity_of(open_file) == identity_of(named_file)) {
        return std::nullopt;
    }
    char target[PATH_MAX];
    const ssize_t size = readlink(("/proc/self/fd/" + std::to_string(descriptor_)).c_str(), target, sizeof target);
    if (open_file.st_nlink == 0 || size <= 0 || static_cast<size_t>(size) == sizeof target) {
        return std::string();
    }
    return std::string(target, static_cast<size_t>(size));
}

std::string File::write_all(const void *bytes, size_t size, size_t &written_in_all) {
    written_in_all = 0;
    const auto *next = static_cast<const char *>(bytes);
    // A pipe that blocks takes PIPE_BUF bytes at once whenever it has room,
    // so no write of that much waits beyond the interrupts' reach.
    struct stat status {};
    const bool pipe_like =
        !seekable_ && fstat(descriptor_, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
    const bool blocking = (fcntl(descriptor_, F_GETFL) & O_NONBLOCK) == 0;
    bool wait_first = pipe_like;
    while (size != 0) {
        if (wait_first && !wait_until_writable(descriptor_)) {
            gave_up_ = true;
            return stalled_output_reason();
        }
        const size_t piece = pipe_like && blocking ? std::min<size_t>(size, PIPE_BUF) : size;
        const ssize_t written = ::write(descriptor_, next, piece);
        wait_first = pipe_like || (written < 0 && errno == EAGAIN);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            reader_gone_ = errno == EPIPE;
            return system_error();
        }
        next += written;
        size -= static_cast<size_t>(written);
        written_in_all += static_cast<size_t>(written);
    }
    return {};
}

std::string File::seek(int64_t offset, bool from_end, uint64_t &position) {
    const off_t reached = lseek(descriptor_, static_cast<off_t>(offset), from_end ? SEEK_END : SEEK_SET);
    if (reached < 0) {
        return system_error();
    }
    position = static_cast<uint64_t>(reached);
    return {};
}

std::string File::truncate(uint64_t size) {
    return ftruncate(descriptor_, static_cast<off_t>(size)) == 0 ? std::string() : system_error();
}

std::string File::sync() { return fsync(descriptor_) == 0 ? std::string() : system_error(); }

std::string File::close() {
    std::string error;
    if (descriptor_ != -1 && owned_ && ::close(descriptor_) != 0) {
        error = system_error();
    }
    descriptor_ = -1;
    return error;
}

std::string rename_replacing(const std::string &from, const std::string &to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? std::string() : system_error();
}

std::string rename_unless_taken(const std::string &from, const std::string &to, bool &taken) {
    taken = false;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS) {
        taken = errno == EEXIST;
        return taken ? std::string() : system_error();
    }
    // A file system without that rename: a new link fails on a name that
    // exists just as it would.
    if (link(from.c_str(), to.c_str()) != 0) {
        taken = errno == EEXIST;
        return taken ? std::string() : system_error();
    }
    // Should this fail, the complete file has both names, which loses nothing.
    unlink(from.c_str());
    return {};
}

std::string sync_folder(const std::string &folder) {
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor == -1) {
        return system_error();
    }
    std::string error = fsync(descriptor) == 0 ? std::string() : system_error();
    close(descriptor);
    return error;
}

void remove_file(const std::string &path) { unlink(path.c_str()); }

std::optional<FileStamp> file_stamp(const std::string &path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return FileStamp{static_cast<uint64_t>(status.st_size),
                     int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec};
}

std::optional<uint64_t> free_bytes(const std::string &folder) {
    struct statvfs facts {};
    if (statvfs(folder.empty() ? "." : folder.c_str(), &facts) != 0) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(facts.f_bavail) * facts.f_frsize;
}

std::string make_folder(const std::string &path) {
    if (mkdir(path.c_str(), 0777) == 0) {
        return {};
    }
    const int made_error = errno;
    struct stat facts {};
    if (made_error == EEXIST && stat(path.c_str(), &facts) == 0 && S_ISDIR(facts.st_mode)) {
        return {};
    }
    return made_error == EEXIST ? "it exists and is not a folder" : std::strerror(made_error);
}

} // namespace recording
