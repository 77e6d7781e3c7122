// The file operations of the outputs, over the system's own calls: names
// are looked at as the system resolves them, temporary files are created
// exclusively (never through a link, never over an existing file), and
// names are wide on Windows so that any name works. One implementation per
// system (file_io_posix.cpp, file_io_win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace recording {

#ifdef _WIN32
class PipeWriter;
#endif

// What a name stands for. A stream is whatever is not a regular file but
// takes writes: a character device, a FIFO or pipe, a console.
enum class FileKind { absent, regular, directory, stream, other };

// Device and inode, or volume and file ID: equal for two names of one file.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t file = 0;
    bool operator==(const FileIdentity &other) const { return volume == other.volume && file == other.file; }
};

struct PathFacts {
    FileKind kind = FileKind::absent;
    // The name with links and relative parts resolved: what a rename
    // must replace so that a link stays a link.
    std::string resolved;
    // The folder of `resolved`, and the identity of the file (when it
    // exists and the system gives one) or of that folder (when it does not).
    std::string folder;
    std::optional<FileIdentity> identity;
    // Set when the name stands for a descriptor the process holds open:
    // "-" (standard output) and, on POSIX, any name that opens what
    // standard output or error is (/dev/stdout, //dev/./stdout,
    // /proc/PID/fd/1, a link to either, the file itself), and /dev/fd/N and
    // /proc/self/fd/N. The output then writes to that descriptor where it
    // stands, and never replaces what it refers to.
    std::optional<int> descriptor;
    // Set when the name cannot be looked at, or its folder does not exist.
    std::string problem;
};

PathFacts inspect_path(const std::string &path);

// Two absent names in the same folder are one file when this says so
// (on Windows names differ in case only).
bool same_name(const std::string &a, const std::string &b);

#ifdef _WIN32
constexpr const char *path_separators = "/\\";
#else
constexpr const char *path_separators = "/";
#endif
// The longest name of a folder's entry, in bytes of UTF-8. Windows counts
// its limit of 255 in UTF-16 units, of which a name never has more than it
// has bytes.
constexpr size_t name_limit = 255;

// `target.XXXXXX.partial` with a fresh XXXXXX, beside the target: a name
// another run's file takes only by chance, and exclusive creation turns
// that chance into another of name_attempts tries. The target's name is
// shortened where the whole would pass name_limit.
std::string temporary_name(const std::string &target);
constexpr int name_attempts = 100;

// Ownership of an open file or stream. Each operation returns an error
// message, empty on success.
class File {
  public:
    File() = default;
    ~File();
    File(File &&other) noexcept;
    File &operator=(File &&other) noexcept;
    File(const File &) = delete;
    File &operator=(const File &) = delete;

    // A new file beside `target`, named `target.XXXXXX.partial` with a
    // fresh XXXXXX; its name goes to `name`.
    static std::string create_beside(const std::string &target, File &file, std::string &name);
    // An existing stream opened for writing, refused if it turns out to
    // be a regular file or a directory after all.
    static std::string open_stream(const std::string &path, File &file);
    // A descriptor the process holds open (see PathFacts::descriptor), in
    // binary mode; it stays open when the File closes.
    static File open_descriptor(int descriptor);

    bool is_open() const;
    // Writes start at offset 0 of a regular file and land where they are
    // put, so that a header can be rewritten in place.
    bool seekable() const { return seekable_; }
    // A regular file, which a failed write can be cut back in.
    bool regular() const { return regular_; }
    // Where the first write lands: 0 but for a descriptor that stood
    // further on, or appends.
    uint64_t origin() const { return origin_; }
    // A file whose handle says neither whether its writes append nor lets
    // it be cut back (Wine's handle of a Linux descriptor opened by a
    // shell's ">>" or ">"): it is neither seekable nor regular, and takes
    // each write whole or not at all, so that a full disk leaves it at the
    // end of a write.
    bool uncertain_placement() const { return uncertain_placement_; }
    bool terminal() const;
    // A folder can be moved or renamed, and a file removed, while a run
    // writes in it. Empty while `path` still names this file; otherwise the
    // name it has now, empty when it has none any more or the system
    // cannot tell.
    std::optional<std::string> moved_from(const std::string &path) const;
    // written counts the bytes that reached the file, a failed write's too.
    // A stream that takes nothing fails the write once interrupts end the
    // waits on outputs (see interrupts.h); gave_up() then says so.
    std::string write_all(const void *bytes, size_t size, size_t &written);
    bool gave_up() const { return gave_up_; }
    // The last write failed because the pipe has no reader any more.
    bool reader_gone() const { return reader_gone_; }
    // Moves to `offset` from the start, or from the end when from_end.
    std::string seek(int64_t offset, bool from_end, uint64_t &position);
    std::string truncate(uint64_t size);
    // Returns once what was written is on stable storage.
    std::string sync();
    std::string close();

  private:
#ifdef _WIN32
    void *handle_ = nullptr;
    // The thread that writes to a pipe, made by the first write to one.
    std::shared_ptr<PipeWriter> pipe_writer_;
#else
    int descriptor_ = -1;
#endif
    bool owned_ = true;
    bool seekable_ = false;
    bool regular_ = false;
    uint64_t origin_ = 0;
    bool gave_up_ = false;
    bool reader_gone_ = false;
    bool uncertain_placement_ = false;
};

// Gives `from` the name `to`, replacing what is there, atomically.
std::string rename_replacing(const std::string &from, const std::string &to);
// Gives `from` the name `to` only while nothing has that name, in one step:
// when something has, `taken` is set and nothing changes.
std::string rename_unless_taken(const std::string &from, const std::string &to, bool &taken);
// Puts the names in `folder` on stable storage, so that a rename into it
// outlives a crash. On Windows the rename itself writes through.
std::string sync_folder(const std::string &folder);
void remove_file(const std::string &path);
// What changes when a file is written: its size and when it was last
// written, to the system's resolution.
struct FileStamp {
    uint64_t size = 0;
    int64_t modified = 0;
    bool operator==(const FileStamp &other) const { return size == other.size && modified == other.modified; }
};
// Empty when the name is no regular file or cannot be looked at.
std::optional<FileStamp> file_stamp(const std::string &path);

// Makes the folder unless it exists already.
std::string make_folder(const std::string &path);
// The bytes this process may still write on the file system of `folder`;
// empty when the system cannot tell.
std::optional<uint64_t> free_bytes(const std::string &folder);

#ifdef _WIN32
std::wstring wide(const std::string &utf8);
std::string utf8(const wchar_t *wide_text);
#endif

} // namespace recording
