#include "card_lock.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recording {

namespace {

// CORVANE_LOCK_DIR, made if it is not there, gives programs that share
// no card (the simulated ones of the host build) locks of their own.
// Empty when there is no folder for them at all.
std::string lock_folder() {
    if (const char *folder = std::getenv("CORVANE_LOCK_DIR"); folder != nullptr && *folder != '\0') {
        mkdir(folder, 0777);
        return folder;
    }
    struct stat status {};
    if (stat("/run/lock", &status) == 0 && S_ISDIR(status.st_mode)) {
        return "/run/lock";
    }
    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    return error ? std::string() : temporary.string();
}

// An existing lock file is opened without O_CREAT, which a folder such as
// /run/lock refuses for a file of another user; one that is not there is
// made for every user.
int open_lock_file(const std::string &path) {
    for (;;) {
        int descriptor = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (descriptor == -1 && errno == EACCES) {
            descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        }
        if (descriptor != -1 || errno != ENOENT) {
            return descriptor;
        }
        descriptor = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (descriptor != -1) {
            (void)fchmod(descriptor, 0666);
            return descriptor;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
}

std::string holder_of(int descriptor) {
    char text[24] = {};
    const ssize_t size = pread(descriptor, text, sizeof text - 1, 0);
    const long process = size > 0 ? std::strtol(text, nullptr, 10) : 0;
    return process > 0 ? "process " + std::to_string(process) : "another process";
}

} // namespace

CardLock::~CardLock() { release(); }

CardLock::CardLock(CardLock &&other) noexcept { *this = std::move(other); }

CardLock &CardLock::operator=(CardLock &&other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    std::swap(path_, other.path_);
    return *this;
}

bool CardLock::held() const { return descriptor_ != -1; }

std::string CardLock::take(int32_t card) {
    release();
    const std::string folder = lock_folder();
    if (folder.empty()) {
        return {};
    }
    const std::string path = folder + "/corvane-card-" + std::to_string(card) + ".lock";
    for (;;) {
        const int descriptor = open_lock_file(path);
        if (descriptor == -1) {
            return {};
        }
        if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            std::string problem;
            if (errno == EWOULDBLOCK) {
                problem = "card " + std::to_string(card) + " is in use by " + holder_of(descriptor);
            }
            close(descriptor);
            return problem;
        }
        // A holder removes the file as it lets go: a lock on a file that
        // no longer has the name locks nothing.
        struct stat locked {};
        struct stat named {};
        if (fstat(descriptor, &locked) == 0 && stat(path.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino) {
            const std::string process = std::to_string(getpid()) + "\n";
            if (ftruncate(descriptor, 0) == 0) {
                (void)!pwrite(descriptor, process.data(), process.size(), 0);
            }
            descriptor_ = descriptor;
            path_ = path;
            return {};
        }
        close(descriptor);
    }
}

void CardLock::release() {
    if (descriptor_ == -1) {
        return;
    }
    unlink(path_.c_str());
    close(descriptor_);
    descriptor_ = -1;
    path_.clear();
}

} // namespace recording
