#include "file_io.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#else
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace recording {

namespace {

// Six characters, 36 each: a name another run's file takes only by chance,
// and exclusive creation turns that chance into another try.
std::string fresh_suffix() {
    static std::mt19937_64 generator{std::random_device{}()};
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<size_t> pick(0, sizeof letters - 2);
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        suffix += letters[pick(generator)];
    }
    return suffix;
}

constexpr int name_attempts = 100;

} // namespace

File::File(File &&other) noexcept { *this = std::move(other); }

#ifdef _WIN32

std::wstring wide(const std::string &utf8_text) {
    if (utf8_text.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8_text.data(), static_cast<int>(utf8_text.size()), nullptr, 0);
    std::wstring text(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8_text.data(), static_cast<int>(utf8_text.size()), text.data(), size);
    return text;
}

std::string utf8(const wchar_t *wide_text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide_text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) {
        return {};
    }
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide_text, -1, text.data(), size, nullptr, nullptr);
    text.pop_back();
    return text;
}

namespace {

std::string system_error(DWORD code = GetLastError()) {
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string message = text != nullptr ? utf8(text) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

HANDLE open_for_query(const std::wstring &path) {
    return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The kind and identity of an open handle.
void describe(HANDLE handle, PathFacts &facts) {
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = GetFileInformationByHandle(handle, &information) != 0;
    if (known) {
        facts.identity = FileIdentity{information.dwVolumeSerialNumber,
                                      (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
    }
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
        facts.kind = known && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::directory
                                                                                             : FileKind::regular;
        break;
    case FILE_TYPE_CHAR:
    case FILE_TYPE_PIPE:
        facts.kind = FileKind::stream;
        break;
    default:
        facts.kind = FileKind::other;
    }
}

std::wstring folder_of(const std::wstring &path) {
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        return L".";
    }
    // A drive's root keeps its backslash: "C:" alone is a current folder.
    return path.substr(0, slash == 2 && path[1] == L':' ? slash + 1 : slash);
}

} // namespace

PathFacts inspect_path(const std::string &path) {
    PathFacts facts;
    const std::wstring name = wide(path);
    const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    if (size == 0 || GetFullPathNameW(name.c_str(), size, full.data(), nullptr) == 0) {
        facts.problem = system_error();
        return facts;
    }
    full.resize(wcslen(full.c_str()));
    facts.resolved = utf8(full.c_str());
    const std::wstring folder = folder_of(full);
    facts.folder = utf8(folder.c_str());

    HANDLE handle = open_for_query(full);
    if (handle != INVALID_HANDLE_VALUE) {
        describe(handle, facts);
        CloseHandle(handle);
        return facts;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {
        facts.problem =
            error == ERROR_PATH_NOT_FOUND ? "the folder '" + facts.folder + "' does not exist" : system_error(error);
        return facts;
    }
    handle = open_for_query(folder);
    if (handle == INVALID_HANDLE_VALUE) {
        facts.problem = "the folder '" + facts.folder + "' cannot be opened: " + system_error();
        return facts;
    }
    PathFacts folder_facts;
    describe(handle, folder_facts);
    CloseHandle(handle);
    if (folder_facts.kind != FileKind::directory) {
        facts.problem = "'" + facts.folder + "' is not a folder";
    }
    facts.kind = FileKind::absent;
    facts.identity = folder_facts.identity;
    return facts;
}

PathFacts inspect_standard_output() {
    PathFacts facts;
    facts.resolved = "standard output";
    describe(GetStdHandle(STD_OUTPUT_HANDLE), facts);
    return facts;
}

bool same_name(const std::string &a, const std::string &b) {
    return CompareStringOrdinal(wide(a).c_str(), -1, wide(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

File::~File() { close(); }

File &File::operator=(File &&other) noexcept {
    std::swap(handle_, other.handle_);
    std::swap(owned_, other.owned_);
    std::swap(seekable_, other.seekable_);
    return *this;
}

bool File::is_open() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

std::string File::create_beside(const std::string &target, File &file, std::string &name) {
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        name = target + "." + fresh_suffix() + ".partial";
        HANDLE handle = CreateFileW(wide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            file = File();
            file.handle_ = handle;
            file.seekable_ = true;
            return {};
        }
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            return system_error();
        }
    }
    return "no unused name found";
}

std::string File::open_stream(const std::string &path, File &file) {
    HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return system_error();
    }
    file = File();
    file.handle_ = handle;
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        file.close();
        return "it is a file now, not a device or pipe";
    }
    return {};
}

File File::standard_output() {
    // The data goes to the handle itself; the C library's stream stays
    // binary too, so nothing written through it gains carriage returns.
    _setmode(_fileno(stdout), _O_BINARY);
    File file;
    file.handle_ = GetStdHandle(STD_OUTPUT_HANDLE);
    file.owned_ = false;
    file.seekable_ = GetFileType(file.handle_) == FILE_TYPE_DISK;
    return file;
}

std::string File::write_all(const void *bytes, size_t size, size_t &written_in_all) {
    written_in_all = 0;
    const auto *next = static_cast<const char *>(bytes);
    while (size != 0) {
        const auto piece = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
        DWORD written = 0;
        if (WriteFile(handle_, next, piece, &written, nullptr) == 0) {
            return system_error();
        }
        next += written;
        size -= written;
        written_in_all += written;
    }
    return {};
}

std::string File::seek(int64_t offset, bool from_end, uint64_t &position) {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER reached;
    if (SetFilePointerEx(handle_, distance, &reached, from_end ? FILE_END : FILE_BEGIN) == 0) {
        return system_error();
    }
    position = static_cast<uint64_t>(reached.QuadPart);
    return {};
}

std::string File::truncate(uint64_t size) {
    uint64_t position = 0;
    std::string error = seek(static_cast<int64_t>(size), false, position);
    if (error.empty() && SetEndOfFile(handle_) == 0) {
        error = system_error();
    }
    return error;
}

std::string File::close() {
    std::string error;
    if (is_open() && owned_ && CloseHandle(handle_) == 0) {
        error = system_error();
    }
    handle_ = nullptr;
    return error;
}

std::string rename_replacing(const std::string &from, const std::string &to) {
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0 ? std::string()
                                                                                             : system_error();
}

void remove_file(const std::string &path) { DeleteFileW(wide(path).c_str()); }

#else

namespace {

std::string system_error() { return std::strerror(errno); }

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

std::string folder_of(const std::string &path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

PathFacts inspect_path(const std::string &path) {
    PathFacts facts;
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        const auto resolved = real_path(path);
        if (!resolved) {
            facts.problem = system_error();
            return facts;
        }
        facts.kind = kind_of(status.st_mode);
        facts.identity = identity_of(status);
        facts.resolved = *resolved;
        facts.folder = folder_of(*resolved);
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
    const auto folder = real_path(folder_of(path));
    if (!folder) {
        facts.problem = "the folder '" + folder_of(path) + "' does not exist";
        return facts;
    }
    facts.folder = *folder;
    facts.resolved = (*folder == "/" ? "" : *folder) + "/" + name;
    if (stat(folder->c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        facts.problem = "'" + folder_of(path) + "' is not a folder";
        return facts;
    }
    facts.kind = FileKind::absent;
    facts.identity = identity_of(status);
    return facts;
}

PathFacts inspect_standard_output() {
    PathFacts facts;
    facts.resolved = "standard output";
    struct stat status {};
    if (fstat(STDOUT_FILENO, &status) != 0) {
        facts.problem = system_error();
        return facts;
    }
    facts.kind = kind_of(status.st_mode);
    facts.identity = identity_of(status);
    return facts;
}

bool same_name(const std::string &a, const std::string &b) { return a == b; }

File::~File() { close(); }

File &File::operator=(File &&other) noexcept {
    std::swap(descriptor_, other.descriptor_);
    std::swap(owned_, other.owned_);
    std::swap(seekable_, other.seekable_);
    return *this;
}

bool File::is_open() const { return descriptor_ != -1; }

std::string File::create_beside(const std::string &target, File &file, std::string &name) {
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        name = target + "." + fresh_suffix() + ".partial";
        const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor != -1) {
            file = File();
            file.descriptor_ = descriptor;
            file.seekable_ = true;
            return {};
        }
        if (errno != EEXIST) {
            return system_error();
        }
    }
    return "no unused name found";
}

std::string File::open_stream(const std::string &path, File &file) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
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

File File::standard_output() {
    File file;
    file.descriptor_ = STDOUT_FILENO;
    file.owned_ = false;
    struct stat status {};
    file.seekable_ = fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode);
    return file;
}

std::string File::write_all(const void *bytes, size_t size, size_t &written_in_all) {
    written_in_all = 0;
    const auto *next = static_cast<const char *>(bytes);
    while (size != 0) {
        const ssize_t written = ::write(descriptor_, next, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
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

void remove_file(const std::string &path) { unlink(path.c_str()); }

#endif

} // namespace recording
