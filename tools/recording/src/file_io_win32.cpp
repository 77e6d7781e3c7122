#include "file_io.h"

#include "interrupts.h"
#include "names.h"
#include "pipe_writer_win32.h"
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

// The kernel's own queries of an open file and of its volume, which tell
// what the Windows API does not (a handle's granted access), or tell it of
// handles the API does not take.
bool query_file(HANDLE handle, int information_class, void *information, ULONG size, bool of_volume = false) {
    struct IoStatus {
        union {
            LONG status;
            void *pointer;
        };
        ULONG_PTR information;
    };
    using Query = LONG(WINAPI *)(HANDLE, IoStatus *, void *, ULONG, int);
    static const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    static const auto query_of_file =
        reinterpret_cast<Query>(reinterpret_cast<void *>(GetProcAddress(ntdll, "NtQueryInformationFile")));
    static const auto query_of_volume =
        reinterpret_cast<Query>(reinterpret_cast<void *>(GetProcAddress(ntdll, "NtQueryVolumeInformationFile")));
    const Query query = of_volume ? query_of_volume : query_of_file;
    IoStatus status{};
    return query != nullptr && query(handle, &status, information, size, information_class) >= 0;
}

// Whether the handle may only append: granted FILE_APPEND_DATA without
// FILE_WRITE_DATA, as a shell's ">>" may open standard output. Empty if
// the kernel does not say.
std::optional<bool> appends_only(HANDLE handle) {
    constexpr int file_access_information = 8;
    ACCESS_MASK granted = 0;
    if (!query_file(handle, file_access_information, &granted, sizeof granted)) {
        return std::nullopt;
    }
    return (granted & FILE_APPEND_DATA) != 0 && (granted & FILE_WRITE_DATA) == 0;
}

// Whether the file's end can be set, tried where it is, so that no byte
// changes; the handle stays at `position`.
bool can_be_cut(HANDLE handle, LARGE_INTEGER position) {
    const bool cut = SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_END) != 0 && SetEndOfFile(handle) != 0;
    SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
    return cut;
}

// The sizes of a file's volume, in bytes.
struct VolumeSize {
    uint64_t total = 0;
    uint64_t available = 0;
};

std::optional<VolumeSize> volume_size(HANDLE handle) {
    struct {
        LARGE_INTEGER total_units;
        LARGE_INTEGER caller_available_units;
        LARGE_INTEGER actual_available_units;
        ULONG sectors_per_unit;
        ULONG bytes_per_sector;
    } volume{};
    constexpr int volume_full_size_information = 7;
    if (!query_file(handle, volume_full_size_information, &volume, sizeof volume, true)) {
        return std::nullopt;
    }
    const uint64_t unit = uint64_t{volume.sectors_per_unit} * volume.bytes_per_sector;
    return VolumeSize{static_cast<uint64_t>(volume.total_units.QuadPart) * unit,
                      static_cast<uint64_t>(volume.caller_available_units.QuadPart) * unit};
}

// The bytes the file's volume still takes for it: the free allocation
// units and what its last one leaves. Empty when the system does not say.
std::optional<uint64_t> room_left(HANDLE handle) {
    struct {
        LARGE_INTEGER allocated;
        LARGE_INTEGER end;
        ULONG links;
        BOOLEAN delete_pending;
        BOOLEAN directory;
    } file{};
    constexpr int file_standard_information = 5;
    const std::optional<VolumeSize> volume = volume_size(handle);
    if (!volume || !query_file(handle, file_standard_information, &file, sizeof file)) {
        return std::nullopt;
    }
    return volume->available +
           static_cast<uint64_t>(std::max<LONGLONG>(0, file.allocated.QuadPart - file.end.QuadPart));
}

// Volume serial and file ID where the system gives them. Wine's handle of
// a Linux descriptor has no volume serial: its file ID (the inode) goes
// with the size of its volume instead, which sets volumes apart as well
// and, unlike their free space, stays put while the run writes.
std::optional<FileIdentity> full_identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION &information) {
    if (GetFileInformationByHandle(handle, &information) == 0) {
        return std::nullopt;
    }
    return FileIdentity{information.dwVolumeSerialNumber,
                        (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

std::optional<FileIdentity> identity_without_serial(HANDLE handle) {
    LARGE_INTEGER index{};
    constexpr int file_internal_information = 6;
    const std::optional<VolumeSize> volume = volume_size(handle);
    if (!volume || !query_file(handle, file_internal_information, &index, sizeof index)) {
        return std::nullopt;
    }
    return FileIdentity{volume->total, static_cast<uint64_t>(index.QuadPart)};
}

// The kind and identity of an open handle.
void describe(HANDLE handle, PathFacts &facts) {
    BY_HANDLE_FILE_INFORMATION information;
    facts.identity = full_identity(handle, information);
    const bool known = facts.identity.has_value();
    if (!known && GetFileType(handle) == FILE_TYPE_DISK) {
        facts.identity = identity_without_serial(handle);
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

// Whether the handle writes to a console, which takes a write of nothing.
bool console_output(HANDLE handle) {
    DWORD written = 0;
    return GetFileType(handle) == FILE_TYPE_CHAR && WriteConsoleW(handle, L"", 0, &written, nullptr) != 0;
}

// Two handles of one file or one console: by volume serial and file ID
// where both have them, else by what Wine's handles give.
bool same_target(HANDLE a, HANDLE b) {
    if (GetFileType(a) != GetFileType(b)) {
        return false;
    }
    if (GetFileType(a) == FILE_TYPE_CHAR) {
        return console_output(a) && console_output(b);
    }
    if (GetFileType(a) != FILE_TYPE_DISK) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const auto full_a = full_identity(a, information);
    const auto full_b = full_identity(b, information);
    if (full_a && full_b) {
        return *full_a == *full_b;
    }
    const auto partial_a = identity_without_serial(a);
    const auto partial_b = identity_without_serial(b);
    return partial_a && partial_b && *partial_a == *partial_b;
}

// The standard descriptor that a name opens, however it is spelled (a path
// of the file that standard output is, CON, CONOUT$, \\.\CON, ...): its
// output is written there, never replaced.
std::optional<int> standard_descriptor_opened_by(const std::wstring &path, HANDLE query) {
    // A console tells its output apart only to a handle that may write.
    HANDLE writer = INVALID_HANDLE_VALUE;
    if (GetFileType(query) == FILE_TYPE_CHAR) {
        writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    }
    const HANDLE named = writer != INVALID_HANDLE_VALUE ? writer : query;
    std::optional<int> descriptor;
    for (const auto &[number, standard] : {std::pair{1, STD_OUTPUT_HANDLE}, std::pair{2, STD_ERROR_HANDLE}}) {
        const HANDLE handle = GetStdHandle(standard);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE && same_target(named, handle)) {
            descriptor = number;
            break;
        }
    }
    if (writer != INVALID_HANDLE_VALUE) {
        CloseHandle(writer);
    }
    return descriptor;
}

// A pipe reached by a name is a named pipe of the system, or under Wine a
// FIFO of the Linux file system, which knows no named pipe's requests.
bool named_pipe(HANDLE handle) {
    DWORD flags = 0;
    return GetNamedPipeInfo(handle, &flags, nullptr, nullptr, nullptr) != 0 || GetLastError() != ERROR_INVALID_FUNCTION;
}

std::wstring folder_of(const std::wstring &path) {
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        return L".";
    }
    // A drive's root keeps its backslash: "C:" alone is a current folder.
    return path.substr(0, slash == 2 && path[1] == L':' ? slash + 1 : slash);
}

// Whether the folder takes a new file of this name, which only the file
// system knows: a name's limit counts UTF-16 units on Windows and bytes of
// the host's encoding under Wine, and some forms are not allowed at all.
// The name is created and removed at once; the removal comes with the
// handle's close, so that even a crash leaves nothing behind. Empty when
// the folder takes it (or another program just made it); a folder that
// takes no file at all is told when the temporary file is made.
std::string name_refused(const std::wstring &path, const std::string &folder) {
    HANDLE handle = CreateFileW(path.c_str(), DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return {};
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
        return {};
    }
    return "the folder " + quoted_name(folder) + " takes no file of this name: " + system_error(error);
}

PathFacts standard_descriptor_facts(const std::string &path, int descriptor) {
    PathFacts facts;
    facts.resolved = path;
    facts.descriptor = descriptor;
    describe(GetStdHandle(descriptor == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), facts);
    return facts;
}

} // namespace

PathFacts inspect_path(const std::string &path) {
    PathFacts facts;
    if (path == "-") {
        return standard_descriptor_facts(path, 1);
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
        if (const auto descriptor = standard_descriptor_opened_by(full, handle)) {
            CloseHandle(handle);
            return standard_descriptor_facts(path, *descriptor);
        }
        describe(handle, facts);
        const bool linux_fifo = GetFileType(handle) == FILE_TYPE_PIPE && !named_pipe(handle);
        CloseHandle(handle);
        if (linux_fifo) {
            facts.problem = "it is a FIFO of the Linux file system, which Wine opens whether or not anyone reads "
                            "it, so that samples could go nowhere unnoticed; give it as standard output instead "
                            "('-' with '> FIFO' in the shell)";
            return facts;
        }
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
    } else {
        facts.problem = name_refused(full, facts.folder);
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
    std::swap(reader_gone_, other.reader_gone_);
    std::swap(uncertain_placement_, other.uncertain_placement_);
    std::swap(pipe_writer_, other.pipe_writer_);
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
    file.uncertain_placement_ = true;
    if (appends == true) {
        // Every write lands at the end, and cutting the file back needs the
        // write access the handle lacks.
        file.origin_ = GetFileSizeEx(file.handle_, &size) != 0 ? static_cast<uint64_t>(size.QuadPart) : 0;
        file.uncertain_placement_ = false;
    } else if (SetFilePointerEx(file.handle_, LARGE_INTEGER{}, &position, FILE_CURRENT) != 0) {
        file.origin_ = static_cast<uint64_t>(position.QuadPart);
        // Wine's handle of a Linux descriptor grants write access whether or
        // not the descriptor appends (a shell's ">>"), and cannot set the
        // file's end: such a handle's writes may land at the end unseen.
        file.uncertain_placement_ = !appends.has_value() || !can_be_cut(file.handle_, position);
        file.regular_ = !file.uncertain_placement_;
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
    if (gave_up_) {
        return stalled_output_reason();
    }
    const auto *next = static_cast<const char *>(bytes);
    // A pipe takes the bytes in pieces, so that a write given up after the
    // interrupts is one that took nothing for the last wait.
    const bool pipe = GetFileType(handle_) == FILE_TYPE_PIPE;
    if (pipe && !pipe_writer_) {
        pipe_writer_ = PipeWriter::start(handle_);
        if (!pipe_writer_) {
            return system_error();
        }
    }
    // What cannot be cut back is written whole or not at all.
    if (uncertain_placement_) {
        const std::optional<uint64_t> room = room_left(handle_);
        if (room && size > *room) {
            return system_error(ERROR_DISK_FULL);
        }
    }
    const size_t most = pipe ? size_t{64} << 10 : size_t{1} << 30;
    while (size != 0) {
        const auto piece = static_cast<DWORD>(std::min<size_t>(size, most));
        DWORD written = 0;
        DWORD error = ERROR_SUCCESS;
        if (pipe) {
            if (!pipe_writer_->write(next, piece)) {
                gave_up_ = true;
                return stalled_output_reason();
            }
            written = pipe_writer_->written();
            error = pipe_writer_->error();
        } else if (WriteFile(handle_, next, piece, &written, nullptr) == 0) {
            error = GetLastError();
        }
        if (error != ERROR_SUCCESS) {
            reader_gone_ = error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA;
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
    if (pipe_writer_) {
        pipe_writer_->stop();
        pipe_writer_.reset();
    }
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

std::string rename_unless_taken(const std::string &from, const std::string &to, bool &taken) {
    taken = false;
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH) != 0) {
        return {};
    }
    const DWORD code = GetLastError();
    taken = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
    return taken ? std::string() : system_error(code);
}

std::string sync_folder(const std::string &) { return {}; }

void remove_file(const std::string &path) { DeleteFileW(wide(path).c_str()); }

std::optional<FileStamp> file_stamp(const std::string &path) {
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    if (GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &facts) == 0 ||
        (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::nullopt;
    }
    const auto pair = [](DWORD high, DWORD low) { return (uint64_t{high} << 32) | low; };
    return FileStamp{
        pair(facts.nFileSizeHigh, facts.nFileSizeLow),
        static_cast<int64_t>(pair(facts.ftLastWriteTime.dwHighDateTime, facts.ftLastWriteTime.dwLowDateTime))};
}

std::optional<uint64_t> free_bytes(const std::string &folder) {
    ULARGE_INTEGER available{};
    if (GetDiskFreeSpaceExW(wide(folder.empty() ? "." : folder).c_str(), &available, nullptr, nullptr) == 0) {
        return std::nullopt;
    }
    return available.QuadPart;
}

std::string make_folder(const std::string &path) {
    const std::wstring name = wide(path);
    if (CreateDirectoryW(name.c_str(), nullptr) != 0) {
        return {};
    }
    const DWORD made_error = GetLastError();
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (made_error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {};
    }
    return made_error == ERROR_ALREADY_EXISTS ? "it exists and is not a folder" : system_error(made_error);
}

} // namespace recording
