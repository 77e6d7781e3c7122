#include "file_io.h"

#include "interrupts.h"
#include "names.h"
#include "system_error_text.h"

#include <windows.h>

#include <algorithm>
#include <fcntl.h>
#include <io.h>
#include <optional>
#include <stdio.h>

namespace recording {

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

std::string system_error(DWORD code = GetLastError()) { return windows_error_text(code); }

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

// Whether the handle may only append: granted FILE_APPEND_DATA without
// FILE_WRITE_DATA, as a shell's ">>" may open standard output. Only the
// kernel's own query tells a handle's granted access; empty if it fails.
std::optional<bool> appends_only(HANDLE handle) {
    struct IoStatus {
        union {
            LONG status;
            void *pointer;
        };
        ULONG_PTR information;
    };
    using QueryInformationFile = LONG(WINAPI *)(HANDLE, IoStatus *, void *, ULONG, int);
    constexpr int file_access_information = 8;
    static const auto query = reinterpret_cast<QueryInformationFile>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    IoStatus status{};
    ACCESS_MASK granted = 0;
    if (query == nullptr || query(handle, &status, &granted, sizeof granted, file_access_information) < 0) {
        return std::nullopt;
    }
    return (granted & FILE_APPEND_DATA) != 0 && (granted & FILE_WRITE_DATA) == 0;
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
    if (path == "-") {
        facts.resolved = path;
        facts.descriptor = 1;
        describe(GetStdHandle(STD_OUTPUT_HANDLE), facts);
        return facts;
    }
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
        const DWORD attributes = GetFileAttributesW(full.c_str());
        if (facts.kind == FileKind::regular && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            facts.problem = "it is read-only";
        }
        return facts;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) {
        facts.problem = error == ERROR_PATH_NOT_FOUND ? "the folder " + quoted_name(facts.folder) + " does not exist"
                                                      : system_error(error);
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
        facts.problem = quoted_name(facts.folder) + " is not a folder";
    }
    facts.kind = FileKind::absent;
    facts.identity = folder_facts.identity;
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
    std::swap(regular_, other.regular_);
    std::swap(origin_, other.origin_);
    std::swap(gave_up_, other.gave_up_);
    return *this;
}

bool File::is_open() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

std::string File::create_beside(const std::string &target, File &file, std::string &name) {
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        name = temporary_name(target);
        HANDLE handle = CreateFileW(wide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            file = File();
            file.handle_ = handle;
            file.seekable_ = true;
            file.regular_ = true;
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

File File::open_descriptor(int descriptor) {
    // The data goes to the handle itself; the C library's stream stays
    // binary too, so nothing written through it gains carriage returns.
    _setmode(descriptor, _O_BINARY);
    File file;
    file.handle_ = GetStdHandle(descriptor == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    file.owned_ = false;
    if (GetFileType(file.handle_) != FILE_TYPE_DISK) {
        return file;
    }
    const std::optional<bool> appends = appends_only(file.handle_);
    LARGE_INTEGER position;
    LARGE_INTEGER size;
    if (appends == true) {
        // Every write lands at the end, and cutting the file back needs the
        // write access the handle lacks.
        file.origin_ = GetFileSizeEx(file.handle_, &size) != 0 ? static_cast<uint64_t>(size.QuadPart) : 0;
    } else if (SetFilePointerEx(file.handle_, LARGE_INTEGER{}, &position, FILE_CURRENT) != 0) {
        file.origin_ = static_cast<uint64_t>(position.QuadPart);
        // With the mode unknown, writes might land at the end: nothing is
        // cut back, and the header goes out once, up front.
        file.regular_ = appends.has_value();
        file.seekable_ = file.regular_ && file.origin_ == 0;
    }
    return file;
}

bool File::terminal() const {
    DWORD mode = 0;
    return GetConsoleMode(handle_, &mode) != 0;
}

// The file is open without FILE_SHARE_DELETE, so neither it nor a folder
// above it can be removed, moved or renamed until it is closed.
std::optional<std::string> File::moved_from(const std::string &) const { return std::nullopt; }

std::string File::write_all(const void *bytes, size_t size, size_t &written_in_all) {
    written_in_all = 0;
    const auto *next = static_cast<const char *>(bytes);
    // A pipe takes the bytes in pieces, so that a write given up after the
    // interrupts is one that took nothing for the last wait.
    const bool pipe = GetFileType(handle_) == FILE_TYPE_PIPE;
    const size_t most = pipe ? size_t{64} << 10 : size_t{1} << 30;
    while (size != 0) {
        const auto piece = static_cast<DWORD>(std::min<size_t>(size, most));
        DWORD written = 0;
        if (pipe) {
            stream_write_begins();
        }
        const bool wrote = WriteFile(handle_, next, piece, &written, nullptr) != 0;
        const DWORD error = GetLastError();
        if (pipe) {
            stream_write_ends();
        }
        if (!wrote) {
            if (error == ERROR_OPERATION_ABORTED && output_waits_end()) {
                gave_up_ = true;
                return stalled_output_reason();
            }
            return system_error(error);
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

std::string File::sync() { return FlushFileBuffers(handle_) != 0 ? std::string() : system_error(); }

std::string File::close() {
    std::string error;
    if (is_open() && owned_ && CloseHandle(handle_) == 0) {
        error = system_error();
    }
    handle_ = nullptr;
    return error;
}

std::string rename_replacing(const std::string &from, const std::string &to) {
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0
               ? std::string()
               : system_error();
}

std::string sync_folder(const std::string &) { return {}; }

void remove_file(const std::string &path) { DeleteFileW(wide(path).c_str()); }

} // namespace recording
