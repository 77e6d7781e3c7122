// What corvane-acquire does to every file involved: the targets, what was
// there before, temporary files, links and what they point to, devices,
// FIFOs, standard output. Each case runs the tool in a child process (so it
// has real standard output, signals and limits of its own) against the host
// twin of the card, and looks at the folder afterwards.
#include "tool.h"

#include "failing_allocations.h"
#include "host_cards.h"
#include "sim_card.h"
#include "temp_folder.h"
#include "wav_file.h"

#include <winapi_standin/device_table.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace acquire {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const sim_config card_signal{1, 48, 0};

// Temporary files get a fresh six-character part; the cases name it XXXXXX.
std::string with_placeholders(const std::string &text) {
    static const std::regex fresh(R"(\.[a-z0-9]{6}\.partial)");
    return std::regex_replace(text, fresh, ".XXXXXX.partial");
}

std::string bytes_text(const std::vector<uint8_t> &bytes) { return {bytes.begin(), bytes.end()}; }

// Empty when the bytes are samples 0 onwards of the card's signal, as many as said.
std::string raw_difference(const std::string &bytes, uint64_t samples) {
    if (bytes.size() != 2 * samples) {
        return std::to_string(bytes.size()) + " bytes, not " + std::to_string(2 * samples);
    }
    std::vector<int16_t> values(samples);
    for (uint64_t n = 0; n < samples; ++n) {
        values[n] =
            static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * n]) | static_cast<uint8_t>(bytes[2 * n + 1]) << 8);
    }
    return test::difference_from_card(values, card_signal);
}

// What a file must be afterwards.
struct Expect {
    enum Kind { bytes, wav, raw, csv, char_device, fifo, symlink, folder } kind;
    std::string name;
    // The exact bytes, the link's target, or the bytes before the samples.
    std::string text = {};
    // Samples of the card's signal from the first on; `counted` takes the
    // count that the summary says.
    uint64_t samples = 0;
    // The permission bits and owner it must have, when set.
    unsigned mode = 0;
    int owner = -1;
};

constexpr uint64_t counted = ~uint64_t{0};

Expect old_bytes(const char *name, const char *bytes) { return {Expect::bytes, name, bytes}; }
Expect wav_of(const char *name, uint64_t samples) { return {Expect::wav, name, "", samples}; }
Expect raw_of(const char *name, uint64_t samples) { return {Expect::raw, name, "", samples}; }
Expect raw_after(const char *name, const std::string &before, uint64_t samples) {
    return {Expect::raw, name, before, samples};
}
Expect wav_after(const char *name, const std::string &before, uint64_t samples) {
    return {Expect::wav, name, before, samples};
}
Expect csv_of(const char *name, uint64_t samples) { return {Expect::csv, name, "", samples}; }
Expect with_mode(Expect expect, unsigned mode, int owner = -1) {
    expect.mode = mode;
    expect.owner = owner;
    return expect;
}
Expect device(const char *name) { return {Expect::char_device, name}; }
Expect fifo(const char *name) { return {Expect::fifo, name}; }
Expect link_to(const char *name, const char *target) { return {Expect::symlink, name, target}; }
Expect folder(const char *name) { return {Expect::folder, name}; }

// How a file is made before the run.
struct Fixture {
    enum Kind { file, folder, symlink, fifo, null_device, full_device } kind;
    std::string name;
    std::string text = {}; // contents, or the link's target
    // For a file: its permission bits and owner, when set.
    unsigned mode = 0;
    int owner = -1;
};

// What the parent does with the child's standard output while it runs.
enum class Reader {
    drain,
    // reads 1 MB, sends SIGINT and then SIGTERM, drains the rest
    interrupt_twice,
    interrupt_by_term,
    // reads 1000 bytes and closes the pipe
    close_early,
    // reads 1 MB, sends SIGINT and closes the pipe, as Ctrl-C on
    // `... | cat` ends both
    interrupt_then_close,
    // reads 1 MB, turns the target `x.wav` into a folder with a file in
    // it, drains the rest
    folder_at_target,
    // drains a FIFO named `fifo` in the folder instead
    drain_fifo,
    // reads 1 MB, renames the folder `sub` (made before the run) to
    // `moved`, drains the rest; what `moved` holds is then brought up
    folder_moved,
    // reads 1 MB, removes the temporary files of the folder, drains the rest
    partial_removed,
    // reads 1 MB and sends SIGHUP
    hang_up,
    // from the first byte on, sends SIGHUP every millisecond until the end
    hang_up_storm,
    // holds the FIFO open but reads it only after the end; once it is
    // full, sends SIGINT twice
    stall_fifo_interrupt_twice,
    // fills the FIFO before the run and reads it only after the end; once
    // the file `a.csv.XXXXXX.partial` is there, sends SIGINT
    full_fifo_interrupt,
    // opens the FIFO not at all; once the file `a.wav.XXXXXX.partial` is
    // there, sends SIGTERM
    absent_fifo_reader_interrupt,
};

// What the child sets up before it runs the tool.
enum class Child {
    plain,
    // standard output is the file `out.wav` of the folder, or the full device `full`
    stdout_to_out_wav,
    stdout_to_full_device,
    // files over 3,500,000 bytes cannot grow: the CSV fails in its fourteenth block
    file_size_limit,
    // runs as an unprivileged user
    unprivileged,
    // standard output appends to the file `log` of the folder
    stdout_appends_to_log,
    // the same, and files over 3,500,000 bytes cannot grow
    stdout_appends_to_log_within_limit,
    // standard output is the new file `off.wav`, after the line "notes"
    stdout_after_notes,
    // standard output is a terminal
    stdout_to_terminal,
    // descriptor 63 is the pipe the parent reads; standard output a file
    pipe_at_descriptor_63,
    // may map 64 MB more than it has mapped already
    memory_limit,
    // runs in a folder whose path is longer than PATH_MAX, under `deep`
    in_deep_folder,
    // files over 60 bytes cannot grow: a CSV header fits and its first
    // block does not, a WAV header does not; the messages go to the pipe
    // with the summary
    file_size_limit_of_60_bytes,
    // ignores SIGHUP, as nohup leaves it
    hang_up_ignored,
    // cannot allocate 64 KiB or more at once once the tool runs
    large_allocations_fail,
    // standard output is closed, as `>&-` leaves it
    stdout_closed,
};

struct OutputCase {
    const char *name;
    std::vector<Fixture> before;
    // "@" stands for the case's folder and a slash, "<pid>" for the
    // tool's process ID.
    std::vector<std::string> args;
    int status;
    // Each line of it is printed: on standard error, or in the summary on
    // standard output.
    std::string message;
    std::vector<Expect> after;
    // What standard output or the FIFO carried, as raw or WAV samples; by
    // default standard output carries the summary only.
    std::optional<Expect> standard_output = std::nullopt;
    Reader reader = Reader::drain;
    Child child = Child::plain;
    // The case's folder is a file system of its own of 1 MiB, which fills.
    bool small_disk = false;
};

void PrintTo(const OutputCase &c, std::ostream *os) { *os << c.name; }

struct ChildRun {
    int status = -1;
    std::string out;
    std::string err;
    uint64_t card_opens = 0;
    // What the stream under test carried: standard output, or the FIFO.
    std::string stream;
};

bool readable_within(int descriptor, std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd poll_entry{descriptor, POLLIN, 0};
    return left.count() > 0 && poll(&poll_entry, 1, static_cast<int>(left.count())) > 0;
}

// Appends up to `limit` bytes from the descriptor; stops at end of file or
// at the deadline.
void read_into(int descriptor, std::string &bytes, size_t limit, std::chrono::steady_clock::time_point deadline) {
    char chunk[65536];
    while (limit != 0 && readable_within(descriptor, deadline)) {
        const ssize_t got = read(descriptor, chunk, std::min(sizeof chunk, limit));
        if (got <= 0) {
            return;
        }
        bytes.append(chunk, static_cast<size_t>(got));
        limit -= static_cast<size_t>(got);
    }
}

// True once the child has ended, with its status; false at the deadline.
bool ended(pid_t child, std::chrono::steady_clock::time_point deadline, int &status) {
    for (;;) {
        if (waitpid(child, &status, WNOHANG) == child) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void until(std::chrono::steady_clock::time_point deadline, const std::function<bool()> &condition) {
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class OutputTest : public ::testing::TestWithParam<OutputCase> {
  protected:
    bool partial_exists(const std::string &target) const {
        for (const auto &entry : fs::directory_iterator(dir)) {
            if (with_placeholders(entry.path().filename().string()) == target + ".XXXXXX.partial") {
                return true;
            }
        }
        return false;
    }

    void SetUp() override {
        root = ::test::make_temp_folder("acquire-outputs-" + std::string(GetParam().name));
        dir = root / "case";
        fs::create_directories(dir);
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::all);
        // The unprivileged case must be able to walk to its files.
        fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        if (GetParam().small_disk) {
            if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m,mode=0777") != 0) {
                GTEST_SKIP() << "mounting a small file system needs root: " << std::strerror(errno);
            }
            mounted = true;
        }
        fs::permissions(dir, fs::perms::all);
    }
    void TearDown() override {
        if (mounted) {
            umount2(dir.c_str(), MNT_DETACH);
        }
        for (const auto &entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_directory() && !entry.is_symlink()) {
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
            }
        }
        fs::remove_all(root);
    }

    std::string at(const std::string &text) const {
        return std::regex_replace(text, std::regex("@"), (dir / "").string());
    }

    void make(const Fixture &fixture) const {
        const fs::path path = dir / fixture.name;
        switch (fixture.kind) {
        case Fixture::file:
            std::ofstream(path, std::ios::binary) << fixture.text;
            if (fixture.owner != -1) {
                ASSERT_EQ(0, chown(path.c_str(), fixture.owner, fixture.owner)) << "giving a file away needs root";
            }
            if (fixture.mode != 0) {
                ASSERT_EQ(0, chmod(path.c_str(), fixture.mode));
            }
            break;
        case Fixture::folder:
            fs::create_directory(path);
            if (!fixture.text.empty()) {
                std::ofstream(path / fixture.text) << "inside";
            }
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
            break;
        case Fixture::symlink:
            fs::create_symlink(fixture.text, path);
            break;
        case Fixture::fifo:
            ASSERT_EQ(0, mkfifo(path.c_str(), 0666));
            break;
        case Fixture::null_device:
        case Fixture::full_device:
            ASSERT_EQ(0, mknod(path.c_str(), S_IFCHR | 0666, makedev(1, fixture.kind == Fixture::null_device ? 3 : 7)))
                << "making a device node needs root";
            break;
        }
    }

    [[noreturn]] void child_runs(const OutputCase &c, int stdout_write) {
        const int err = open((root / "run" / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(err, STDERR_FILENO);
        switch (c.child) {
        case Child::plain:
        case Child::unprivileged:
        case Child::hang_up_ignored:
        case Child::large_allocations_fail:
            dup2(stdout_write, STDOUT_FILENO);
            break;
        case Child::stdout_to_out_wav:
            dup2(open((dir / "out.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), STDOUT_FILENO);
            break;
        case Child::stdout_to_full_device:
            dup2(open((dir / "full").c_str(), O_WRONLY), STDOUT_FILENO);
            break;
        case Child::memory_limit: {
            dup2(stdout_write, STDOUT_FILENO);
            size_t pages = 0;
            std::ifstream("/proc/self/statm") >> pages;
            const rlim_t mapped = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
            const rlimit limit{mapped + (64 << 20), mapped + (64 << 20)};
            setrlimit(RLIMIT_AS, &limit);
            break;
        }
        case Child::file_size_limit:
        case Child::file_size_limit_of_60_bytes: {
            dup2(stdout_write, STDOUT_FILENO);
            const rlim_t size = c.child == Child::file_size_limit ? 3500000 : 60;
            if (c.child == Child::file_size_limit_of_60_bytes) {
                // The messages would not fit in a file either.
                dup2(stdout_write, STDERR_FILENO);
            }
            const rlimit limit{size, size};
            setrlimit(RLIMIT_FSIZE, &limit);
            break;
        }
        case Child::stdout_appends_to_log:
        case Child::stdout_appends_to_log_within_limit:
            dup2(open((dir / "log").c_str(), O_WRONLY | O_APPEND), STDOUT_FILENO);
            if (c.child == Child::stdout_appends_to_log_within_limit) {
                const rlimit limit{3500000, 3500000};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            break;
        case Child::stdout_after_notes:
            dup2(open((dir / "off.wav").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), STDOUT_FILENO);
            if (write(STDOUT_FILENO, "notes\n", 6) != 6) {
                _exit(98);
            }
            break;
        case Child::stdout_to_terminal: {
            int controller = -1;
            int terminal = -1;
            if (openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) {
                _exit(97);
            }
            dup2(terminal, STDOUT_FILENO);
            break;
        }
        case Child::in_deep_folder: {
            dup2(stdout_write, STDOUT_FILENO);
            const std::string level(200, 'd');
            if (chdir(dir.c_str()) != 0 || mkdir("deep", 0777) != 0 || chdir("deep") != 0) {
                _exit(96);
            }
            for (size_t depth = 0; depth * level.size() <= PATH_MAX; ++depth) {
                if (mkdir(level.c_str(), 0777) != 0 || chdir(level.c_str()) != 0) {
                    _exit(96);
                }
            }
            break;
        }
        case Child::stdout_closed:
            close(STDOUT_FILENO);
            break;
        case Child::pipe_at_descriptor_63:
            dup2(stdout_write, 63);
            dup2(open((root / "run" / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), STDOUT_FILENO);
            break;
        }
        close(stdout_write);
        if (c.child == Child::unprivileged && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(99);
        }
        if (c.child == Child::hang_up_ignored) {
            signal(SIGHUP, SIG_IGN);
        }
        if (c.reader == Reader::hang_up_storm) {
            // The hang-ups go on until the child has ended, after the tool
            // has put back the handling it found.
            struct sigaction ignoring {};
            ignoring.sa_handler = [](int) {};
            sigaction(SIGHUP, &ignoring, nullptr);
        }
        std::vector<std::string> args;
        for (const std::string &arg : c.args) {
            args.push_back(std::regex_replace(at(arg), std::regex("<pid>"), std::to_string(getpid())));
        }
        int status = 0;
        {
            const simcard::HostCards cards({0});
            winapi_standin::clear_call_log();
            if (c.child == Child::large_allocations_fail) {
                ::test::fail_allocations_of_at_least(64 << 10);
            }
            status = run_tool(args, std::cout, std::cerr, false);
            std::cout.flush();
            std::cerr.flush();
        }
        std::ofstream((root / "run" / "opens").string()) << winapi_standin::call_log().opens.size();
        _exit(status);
    }

    ChildRun run_case(const OutputCase &c) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int out_pipe[2];
        EXPECT_EQ(0, pipe(out_pipe));
        // A reader and a writer of our own keep the FIFO open across the
        // child's open and close, so its bytes wait for us.
        int fifo_read = -1;
        int fifo_write = -1;
        if (c.reader == Reader::drain_fifo || c.reader == Reader::stall_fifo_interrupt_twice ||
            c.reader == Reader::full_fifo_interrupt) {
            fifo_read = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
            fifo_write = open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
        }
        if (c.reader == Reader::full_fifo_interrupt) {
            const std::string filler(4096, 'f');
            while (write(fifo_write, filler.data(), filler.size()) > 0) {
            }
        }
        if (c.reader == Reader::folder_moved) {
            fs::create_directory(dir / "sub");
        }
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            close(out_pipe[0]);
            child_runs(c, out_pipe[1]);
        }
        close(out_pipe[1]);
        ChildRun run;
        constexpr size_t one_megabyte = 1 << 20;
        int exit_status = -1;
        bool child_ended = false;
        switch (c.reader) {
        case Reader::drain:
        case Reader::drain_fifo:
            break;
        case Reader::interrupt_twice:
        case Reader::interrupt_by_term:
            read_into(out_pipe[0], run.out, one_megabyte, deadline);
            if (c.reader == Reader::interrupt_twice) {
                kill(child, SIGINT);
            }
            kill(child, SIGTERM);
            break;
        case Reader::hang_up:
            read_into(out_pipe[0], run.out, one_megabyte, deadline);
            kill(child, SIGHUP);
            break;
        case Reader::hang_up_storm:
            read_into(out_pipe[0], run.out, 1, deadline);
            while (std::chrono::steady_clock::now() < deadline &&
                   !(child_ended = ended(child, std::chrono::steady_clock::now() + 1ms, exit_status))) {
                kill(child, SIGHUP);
                read_into(out_pipe[0], run.out, SIZE_MAX, std::chrono::steady_clock::now() + 2ms);
            }
            break;
        case Reader::stall_fifo_interrupt_twice:
            until(deadline, [&] {
                int held = 0;
                return ioctl(fifo_read, FIONREAD, &held) == 0 && held >= 60000;
            });
            kill(child, SIGINT);
            std::this_thread::sleep_for(300ms);
            kill(child, SIGINT);
            break;
        case Reader::full_fifo_interrupt:
            until(deadline, [&] { return partial_exists("a.csv"); });
            std::this_thread::sleep_for(100ms);
            kill(child, SIGINT);
            break;
        case Reader::absent_fifo_reader_interrupt:
            until(deadline, [&] { return partial_exists("a.wav"); });
            std::this_thread::sleep_for(100ms);
            kill(child, SIGTERM);
            break;
        case Reader::close_early:
            read_into(out_pipe[0], run.out, 1000, deadline);
            close(out_pipe[0]);
            out_pipe[0] = -1;
            break;
        case Reader::interrupt_then_close:
            read_into(out_pipe[0], run.out, one_megabyte, deadline);
            kill(child, SIGINT);
            close(out_pipe[0]);
            out_pipe[0] = -1;
            break;
        case Reader::folder_moved:
            read_into(out_pipe[0], run.out, one_megabyte, deadline);
            fs::rename(dir / "sub", dir / "moved");
            break;
        case Reader::partial_removed:
            read_into(out_pipe[0], run.out, one_megabyte, deadline);
            for (const auto &entry : fs::directory_iterator(dir)) {
                if (entry.path().extension() == ".partial") {
                    fs::remove(entry.path());
                }
            }
            break;
        case Reader::folder_at_target:
            read_into(out_pipe[0], run.out, one_megabyte, deadline);
            fs::remove(dir / "x.wav");
            fs::create_directory(dir / "x.wav");
            std::ofstream(dir / "x.wav" / "inside") << "inside";
            break;
        }
        if (out_pipe[0] != -1) {
            read_into(out_pipe[0], run.out, SIZE_MAX, deadline);
            close(out_pipe[0]);
        }
        if (!child_ended && !ended(child, deadline, exit_status)) {
            kill(child, SIGKILL);
            waitpid(child, &exit_status, 0);
            ADD_FAILURE() << "the run did not end by the deadline";
        }
        const int status = exit_status;
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (c.child == Child::in_deep_folder) {
            bring_up_from_deep_folder();
        }
        if (c.reader == Reader::folder_moved) {
            for (const auto &entry : fs::directory_iterator(dir / "moved")) {
                fs::rename(entry.path(), dir / entry.path().filename());
            }
            fs::remove(dir / "moved");
        }
        if (fifo_read != -1) {
            close(fifo_write);
            std::string fifo_bytes;
            read_into(fifo_read, fifo_bytes, SIZE_MAX, deadline);
            close(fifo_read);
            run.stream = fifo_bytes;
        } else {
            run.stream = run.out;
        }
        run.err = bytes_text(test::file_bytes((root / "run" / "stderr").string()));
        if (c.child == Child::pipe_at_descriptor_63) {
            run.out = bytes_text(test::file_bytes((root / "run" / "stdout").string()));
        }
        std::ifstream((root / "run" / "opens").string()) >> run.card_opens;
        return run;
    }

    // Moves what the deepest folder under `deep` holds into the case's
    // folder and removes the chain, by names short enough for the system:
    // the second level takes the first one's place until no level is left.
    void bring_up_from_deep_folder() const {
        const fs::path deep = dir / "deep";
        const fs::path next = dir / "next";
        for (;;) {
            std::optional<fs::path> level;
            for (const auto &entry : fs::directory_iterator(deep)) {
                if (entry.is_directory()) {
                    level = entry.path();
                }
            }
            if (!level) {
                break;
            }
            fs::rename(*level, next);
            fs::remove(deep);
            fs::rename(next, deep);
        }
        for (const auto &entry : fs::directory_iterator(deep)) {
            fs::rename(entry.path(), dir / entry.path().filename());
        }
        fs::remove(deep);
    }

    void check(const Expect &expect, const std::string &bytes, const fs::path &path, uint64_t counted_samples) const {
        const uint64_t samples = expect.samples == counted ? counted_samples : expect.samples;
        SCOPED_TRACE(expect.name);
        struct stat status {};
        if (expect.mode != 0 || expect.owner != -1) {
            ASSERT_EQ(0, lstat(path.c_str(), &status));
        }
        if (expect.mode != 0) {
            EXPECT_EQ(expect.mode, status.st_mode & 07777);
        }
        if (expect.owner != -1) {
            EXPECT_EQ(static_cast<uid_t>(expect.owner), status.st_uid);
            EXPECT_EQ(static_cast<gid_t>(expect.owner), status.st_gid);
        }
        switch (expect.kind) {
        case Expect::bytes:
            EXPECT_EQ(expect.text, bytes);
            break;
        case Expect::raw:
            ASSERT_EQ(expect.text, bytes.substr(0, expect.text.size()));
            EXPECT_EQ("", raw_difference(bytes.substr(expect.text.size()), samples));
            break;
        case Expect::wav: {
            ASSERT_EQ(expect.text, bytes.substr(0, expect.text.size()));
            const test::WavFile wav =
                test::read_wav({bytes.begin() + static_cast<std::ptrdiff_t>(expect.text.size()), bytes.end()});
            EXPECT_EQ("", wav.header_error);
            EXPECT_EQ(samples, wav.samples.size());
            EXPECT_EQ("", test::difference_from_card(wav.samples, card_signal));
            break;
        }
        case Expect::csv: {
            std::istringstream lines(bytes);
            std::string line;
            std::getline(lines, line);
            EXPECT_EQ(0u, line.rfind("# {\"schema\":\"corvane-recording\",", 0)) << line;
            EXPECT_NE(std::string::npos, line.find("\"end\":null")) << line;
            std::getline(lines, line);
            EXPECT_EQ("frame,time_s,ch1", line);
            uint64_t frame = 0;
            while (std::getline(lines, line)) {
                if (line.rfind("# ", 0) == 0) {
                    // The description as the run ended, last.
                    EXPECT_NE(std::string::npos, line.find(",\"frames\":" + std::to_string(samples) + ",")) << line;
                    EXPECT_FALSE(std::getline(lines, line)) << line;
                    break;
                }
                const std::string value = std::to_string(static_cast<int16_t>(sim_sample(&card_signal, frame)));
                ASSERT_EQ(0u, line.find(std::to_string(frame) + ",")) << line;
                ASSERT_EQ(line.size() - value.size(), line.rfind("," + value) + 1) << line;
                ++frame;
            }
            EXPECT_EQ(samples, frame);
            EXPECT_EQ('\n', bytes.back());
            break;
        }
        case Expect::char_device:
            EXPECT_TRUE(fs::is_character_file(fs::symlink_status(path)));
            break;
        case Expect::fifo:
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path)));
            break;
        case Expect::symlink:
            ASSERT_TRUE(fs::is_symlink(path));
            EXPECT_EQ(expect.text, fs::read_symlink(path).string());
            break;
        case Expect::folder:
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(path)));
            break;
        }
    }

    fs::path root;
    fs::path dir;
    bool mounted = false;
};

TEST_P(OutputTest, EveryFileIsWhatTheCaseSays) {
    const OutputCase &c = GetParam();
    // A sanitizer's allocator ends the process when memory runs out, and
    // its operator new is not the one that fails on request.
    if ((c.child == Child::memory_limit || c.child == Child::large_allocations_fail) &&
        !::test::allocations_can_be_made_to_fail) {
        GTEST_SKIP() << "a sanitizer's allocator does not throw std::bad_alloc here";
    }
    for (const Fixture &fixture : c.before) {
        make(fixture);
    }
    const ChildRun run = run_case(c);
    EXPECT_EQ(c.status, run.status) << run.err;
    const bool out_is_data =
        c.standard_output && c.reader != Reader::drain_fifo && c.child != Child::pipe_at_descriptor_63;
    const std::string printed = with_placeholders(run.err + (out_is_data ? "" : run.out));
    std::istringstream message_lines(at(c.message));
    for (std::string line; std::getline(message_lines, line);) {
        EXPECT_NE(std::string::npos, printed.find(line)) << line << " missing from:\n" << printed;
    }
    if (c.status == 2) {
        EXPECT_EQ(0u, run.card_opens) << "the card was opened although the outputs were refused";
    }

    std::smatch summary_count;
    const uint64_t counted_samples = std::regex_search(printed, summary_count, std::regex("\nsamples +([0-9]+)"))
                                         ? std::stoull(summary_count[1])
                                         : 0;
    std::vector<Expect> all_expected = c.after;
    if (c.standard_output) {
        all_expected.push_back(*c.standard_output);
    }
    for (const Expect &expect : all_expected) {
        if (expect.samples == counted) {
            EXPECT_LT(0u, counted_samples) << "the summary says no count for " << expect.name;
        }
    }
    if (c.standard_output) {
        check(*c.standard_output, run.stream, {}, counted_samples);
    }
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) {
        names.push_back(with_placeholders(entry.path().filename().string()));
    }
    std::sort(names.begin(), names.end());
    // Beside each raw file made by the run its description, NAME.json; a
    // stream that the run appended to has none.
    std::vector<std::string> expected;
    for (const Expect &expect : c.after) {
        expected.push_back(expect.name);
        if (expect.kind == Expect::raw && expect.text.empty()) {
            expected.push_back(expect.name + ".json");
            const std::string json = bytes_text(test::file_bytes((dir / (expect.name + ".json")).string()));
            const uint64_t samples = expect.samples == counted ? counted_samples : expect.samples;
            EXPECT_EQ(0u, json.rfind("{\"schema\":\"corvane-recording\",", 0)) << json;
            EXPECT_NE(std::string::npos, json.find(",\"frames\":" + std::to_string(samples) + ",")) << json;
        }
    }
    std::sort(expected.begin(), expected.end());
    ASSERT_EQ(expected, names);
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string name = with_placeholders(entry.path().filename().string());
        for (const Expect &expect : c.after) {
            if (expect.name == name) {
                const bool regular = fs::is_regular_file(fs::symlink_status(entry.path()));
                check(expect, regular ? bytes_text(test::file_bytes(entry.path().string())) : std::string(),
                      entry.path(), counted_samples);
            }
        }
    }
}

// What standard output held before the run.
const std::string old_log(1000, '#');

// Names as long as a folder's entry may be, and one whose temporary name
// would pass that limit by a byte.
const std::string longest_name(255, 'n');
const std::string name_one_too_long_with_a_suffix(241, 'n');

// Samples are read in blocks of 11776 at the default rate (a quarter of a
// second in whole packets); the reading runs ahead of the writing by as
// many blocks as the ring holds.
INSTANTIATE_TEST_SUITE_P(
    Table, OutputTest,
    ::testing::Values(
        // 1: what is not a regular file is written directly and stays what it is.
        OutputCase{"null_device_stays",
                   {{Fixture::null_device, "null"}},
                   {"-n", "100", "--wav", "@null"},
                   0,
                   "",
                   {device("null")}},
        OutputCase{"link_to_a_device_stays_a_link",
                   {{Fixture::null_device, "null"}, {Fixture::symlink, "out", "null"}},
                   {"-n", "100", "--raw", "@out"},
                   0,
                   "",
                   {device("null"), link_to("out", "null")}},
        OutputCase{"fifo_gets_the_samples",
                   {{Fixture::fifo, "fifo"}},
                   {"-n", "1000", "--raw", "@fifo"},
                   0,
                   "",
                   {fifo("fifo")},
                   raw_of("", 1000),
                   Reader::drain_fifo},
        // 2: a failed rename keeps the complete file under its temporary name.
        OutputCase{"folder_target_is_refused",
                   {{Fixture::folder, "d", "inside"}},
                   {"-n", "100000", "--wav", "@d"},
                   2,
                   "corvane-acquire: cannot write WAV output '@d': it is a folder\n",
                   {folder("d")}},
        OutputCase{"failed_rename_keeps_the_complete_file",
                   {{Fixture::file, "x.wav", "old"}},
                   {"-n", "1000000", "--raw", "-", "--wav", "@x.wav"},
                   9,
                   "corvane-acquire: cannot rename '@x.wav.XXXXXX.partial' to '@x.wav': Is a directory; the complete "
                   "file stays as '@x.wav.XXXXXX.partial'\n",
                   {folder("x.wav"), wav_of("x.wav.XXXXXX.partial", 1000000)},
                   raw_of("", 1000000),
                   Reader::folder_at_target},
        // 3: an earlier run's partial file is never touched.
        OutputCase{"earlier_partial_survives_an_absent_card",
                   {{Fixture::file, "x.wav.partial", "RIFFsalvaged"}},
                   {"--card", "3", "--wav", "@x.wav"},
                   3,
                   "corvane-acquire: no card 3",
                   {old_bytes("x.wav.partial", "RIFFsalvaged")}},
        OutputCase{"earlier_partial_survives_a_run",
                   {{Fixture::file, "x.wav.partial", "RIFFsalvaged"}},
                   {"-n", "10", "--wav", "@x.wav"},
                   0,
                   "",
                   {old_bytes("x.wav.partial", "RIFFsalvaged"), wav_of("x.wav", 10)}},
        // 4: a link where a temporary file would go is not followed.
        OutputCase{"victim_behind_a_partial_link_survives",
                   {{Fixture::file, "victim.txt", "victim"}, {Fixture::symlink, "x.wav.partial", "victim.txt"}},
                   {"-n", "10", "--wav", "@x.wav"},
                   0,
                   "",
                   {old_bytes("victim.txt", "victim"), link_to("x.wav.partial", "victim.txt"), wav_of("x.wav", 10)}},
        OutputCase{"victim_survives_an_absent_card",
                   {{Fixture::file, "victim.txt", "victim"}, {Fixture::symlink, "x.wav.partial", "victim.txt"}},
                   {"--card", "4", "--wav", "@x.wav"},
                   3,
                   "corvane-acquire: no card 4",
                   {old_bytes("victim.txt", "victim"), link_to("x.wav.partial", "victim.txt")}},
        OutputCase{"link_to_a_file_stays_a_link",
                   {{Fixture::file, "real.raw", "old"}, {Fixture::symlink, "x.raw", "real.raw"}},
                   {"-n", "10", "--raw", "@x.raw"},
                   0,
                   "",
                   {raw_of("real.raw", 10), link_to("x.raw", "real.raw")}},
        OutputCase{"link_to_nothing_is_refused",
                   {{Fixture::symlink, "x.raw", "nowhere"}},
                   {"-n", "10", "--raw", "@x.raw"},
                   2,
                   "corvane-acquire: cannot write raw output '@x.raw': it is a symbolic link to a file that does "
                   "not exist\n",
                   {link_to("x.raw", "nowhere")}},
        // 5: two spellings of one file are refused; a name like another's
        // temporary file is just another file.
        OutputCase{"same_new_file_twice",
                   {},
                   {"--wav", "@a", "--csv", "@./a"},
                   2,
                   "corvane-acquire: '@a' and '@./a' are the same file\n",
                   {}},
        OutputCase{"same_old_file_through_a_link",
                   {{Fixture::file, "a", "old"}, {Fixture::symlink, "b", "a"}},
                   {"--wav", "@a", "--csv", "@b"},
                   2,
                   "corvane-acquire: '@a' and '@b' are the same file\n",
                   {old_bytes("a", "old"), link_to("b", "a")}},
        OutputCase{"standard_output_is_the_other_file",
                   {},
                   {"-n", "10", "--raw", "-", "--wav", "@out.wav"},
                   2,
                   "corvane-acquire: '-' and '@out.wav' are the same file\n",
                   {old_bytes("out.wav", "")},
                   std::nullopt,
                   Reader::drain,
                   Child::stdout_to_out_wav},
        OutputCase{"partial_spelling_is_a_file_of_its_own",
                   {},
                   {"-n", "10", "--raw", "@x.partial", "--wav", "@x"},
                   0,
                   "",
                   {raw_of("x.partial", 10), wav_of("x", 10)}},
        // 6: a failed write ends the acquisition; every output keeps what it holds.
        OutputCase{"failed_write_keeps_every_output",
                   {{Fixture::file, "a.csv", "old"}, {Fixture::file, "a.wav", "old"}},
                   {"-n", "300000", "--csv", "@a.csv", "--wav", "@a.wav"},
                   9,
                   "corvane-acquire: cannot write CSV output '@a.csv' (as '@a.csv.XXXXXX.partial'): File too large\n"
                   "partial     @a.csv.XXXXXX.partial: the first 153088 samples, all valid; writing more failed\n"
                   "partial     @a.wav.XXXXXX.partial: the first ",
                   {old_bytes("a.csv", "old"), old_bytes("a.wav", "old"), csv_of("a.csv.XXXXXX.partial", 153088),
                    wav_of("a.wav.XXXXXX.partial", counted)},
                   std::nullopt,
                   Reader::drain,
                   Child::file_size_limit},
        OutputCase{"closed_pipe_keeps_the_file",
                   {},
                   {"-n", "300000", "--raw", "-", "--wav", "@a.wav"},
                   9,
                   "corvane-acquire: cannot write raw output '-': Broken pipe\n"
                   "partial     standard output: the first \n"
                   "partial     @a.wav.XXXXXX.partial: the first ",
                   {wav_of("a.wav.XXXXXX.partial", counted)},
                   std::nullopt,
                   Reader::close_early},
        // 7: an interrupt completes every output, and a second one loses nothing.
        OutputCase{"interrupt_completes_the_outputs",
                   {{Fixture::file, "a.wav", "old"}},
                   {"-n", "100000000", "--raw", "-", "--wav", "@a.wav"},
                   10,
                   "corvane-acquire: interrupted after ",
                   {wav_of("a.wav", counted)},
                   raw_of("", counted),
                   Reader::interrupt_twice},
        OutputCase{"terminate_completes_the_outputs",
                   {},
                   {"-n", "100000000", "--raw", "-", "--csv", "@a.csv"},
                   10,
                   "interrupted after ",
                   {csv_of("a.csv", counted)},
                   raw_of("", counted),
                   Reader::interrupt_by_term},
        // A header written up front cannot be taken back: the summary says so.
        OutputCase{"interrupted_wav_on_a_pipe_says_what_its_header_announces",
                   {},
                   {"-n", "100000000", "--wav", "-"},
                   10,
                   "wrote       standard output (WAV); its header, written first, announces 100000000 samples\n",
                   {},
                   std::nullopt,
                   Reader::interrupt_twice},
        OutputCase{"interrupt_ends_a_continuous_acquisition",
                   {},
                   {"--continuous", "--raw", "-", "--wav", "@a.wav"},
                   0,
                   "interrupted after ",
                   {wav_of("a.wav", counted)},
                   raw_of("", counted),
                   Reader::interrupt_twice},
        OutputCase{"hang_up_completes_the_outputs",
                   {},
                   {"-n", "100000000", "--raw", "-", "--wav", "@a.wav"},
                   10,
                   "interrupted after ",
                   {wav_of("a.wav", counted)},
                   raw_of("", counted),
                   Reader::hang_up},
        OutputCase{"ignored_hang_up_changes_nothing",
                   {},
                   {"-n", "2000000", "--raw", "-", "--wav", "@a.wav"},
                   0,
                   "samples     2000000 (2000000 frames of 1 channel)\n"
                   "wrote       standard output (raw)\n"
                   "wrote       @a.wav (WAV)\n",
                   {wav_of("a.wav", 2000000)},
                   raw_of("", 2000000),
                   Reader::hang_up,
                   Child::hang_up_ignored},
        // Signals at every moment after the first sample, the renames among
        // them, change nothing.
        OutputCase{"hang_ups_at_every_moment_complete_the_outputs",
                   {{Fixture::file, "r.wav", "old"}, {Fixture::file, "r.csv", "old"}},
                   {"-n", "100000000", "--raw", "-", "--wav", "@r.wav", "--csv", "@r.csv"},
                   10,
                   "wrote       @r.wav (WAV)\nwrote       @r.csv (CSV)\n",
                   {wav_of("r.wav", counted), csv_of("r.csv", counted)},
                   raw_of("", counted),
                   Reader::hang_up_storm},
        // A second interrupt gives up an output that takes nothing, which
        // holds back no other.
        OutputCase{"second_interrupt_gives_up_a_stalled_fifo",
                   {{Fixture::fifo, "fifo"}},
                   {"-n", "100000000", "--raw", "@fifo", "--wav", "@a.wav"},
                   9,
                   "corvane-acquire: cannot write raw output '@fifo': it took nothing for 500 ms after the interrupts; "
                   "given up\n"
                   "partial     @fifo: the first \n"
                   " samples, all valid; it took nothing after a second interrupt and was given up\n"
                   "wrote       @a.wav (WAV)\n"
                   "corvane-acquire: interrupted after ",
                   {fifo("fifo"), wav_of("a.wav", counted)},
                   std::nullopt,
                   Reader::stall_fifo_interrupt_twice},
        // An interrupt while the outputs are made ready ends the run before
        // the card opens, and leaves nothing of it.
        OutputCase{"interrupt_while_a_fifo_has_no_reader",
                   {{Fixture::fifo, "fifo"}, {Fixture::file, "a.wav", "old"}},
                   {"-n", "1000", "--wav", "@a.wav", "--raw", "@fifo"},
                   10,
                   "corvane-acquire: cannot open raw output '@fifo': interrupted while it had no reader\n"
                   "corvane-acquire: interrupted before the card was opened; nothing was recorded\n",
                   {fifo("fifo"), old_bytes("a.wav", "old")},
                   std::nullopt,
                   Reader::absent_fifo_reader_interrupt},
        OutputCase{"interrupt_while_the_first_header_waits",
                   {{Fixture::fifo, "fifo"}},
                   {"-n", "1000", "--csv", "@a.csv", "--wav", "@fifo"},
                   10,
                   "corvane-acquire: cannot write WAV output '@fifo': it took nothing for 500 ms after the "
                   "interrupts; given up\n"
                   "corvane-acquire: interrupted before the card was opened; nothing was recorded\n",
                   {fifo("fifo")},
                   std::nullopt,
                   Reader::full_fifo_interrupt},
        // 8: "-" is standard output, and the summary goes to standard error.
        OutputCase{"raw_to_standard_output",
                   {},
                   {"-n", "1000", "--raw", "-"},
                   0,
                   "wrote       standard output (raw)\n",
                   {},
                   raw_of("", 1000)},
        OutputCase{"wav_to_a_pipe_has_its_sizes",
                   {},
                   {"-n", "1000", "--wav", "-"},
                   0,
                   "samples     1000 (1000 frames of 1 channel)\n",
                   {},
                   wav_of("", 1000)},
        // Standard output however named is the descriptor: written from
        // where it stands, cut back from there, never replaced.
        OutputCase{"appended_standard_output_is_cut_back_from_where_it_stood",
                   {{Fixture::file, "log", old_log}},
                   {"-n", "3000000", "--raw", "-"},
                   9,
                   "corvane-acquire: cannot write raw output '-': File too large\n"
                   "partial     standard output: the first 1742848 samples, all valid; writing more failed\n",
                   {raw_after("log", old_log, 1742848)},
                   std::nullopt,
                   Reader::drain,
                   Child::stdout_appends_to_log_within_limit},
        OutputCase{"appended_standard_output_on_a_full_disk_is_cut_back_from_where_it_stood",
                   {{Fixture::file, "log", old_log}},
                   {"-n", "3000000", "--raw", "-"},
                   9,
                   "corvane-acquire: cannot write raw output '-': No space left on device\n"
                   "partial     standard output: the first 518144 samples, all valid; writing more failed\n",
                   {raw_after("log", old_log, 518144)},
                   std::nullopt,
                   Reader::drain,
                   Child::stdout_appends_to_log,
                   true},
        OutputCase{"dev_stdout_appends_where_it_stands",
                   {{Fixture::file, "log", old_log}},
                   {"-n", "1000", "--raw", "/dev/stdout"},
                   0,
                   "wrote       /dev/stdout (raw)\n",
                   {raw_after("log", old_log, 1000)},
                   std::nullopt,
                   Reader::drain,
                   Child::stdout_appends_to_log},
        OutputCase{"proc_self_fd_is_standard_output",
                   {},
                   {"-n", "1000", "--wav", "/proc/self/fd/1"},
                   0,
                   "wrote       /proc/self/fd/1 (WAV)\n",
                   {wav_of("out.wav", 1000)},
                   std::nullopt,
                   Reader::drain,
                   Child::stdout_to_out_wav},
        OutputCase{"wav_after_other_bytes_has_its_header_after_them",
                   {},
                   {"-n", "1000", "--wav", "-"},
                   0,
                   "wrote       standard output (WAV)\n",
                   {wav_after("off.wav", "notes\n", 1000)},
                   std::nullopt,
                   Reader::drain,
                   Child::stdout_after_notes},
        OutputCase{"appended_wav_has_its_header_up_front",
                   {{Fixture::file, "log", "old"}},
                   {"-n", "1000", "--wav", "-"},
                   0,
                   "wrote       standard output (WAV)\n",
                   {wav_after("log", "old", 1000)},
                   std::nullopt,
                   Reader::drain,
                   Child::stdout_appends_to_log},
        // A reader that goes away with the interrupt ends the stream: the
        // run ends as interrupted, the file complete with every sample read.
        OutputCase{"pipe_closed_after_an_interrupt_is_the_end",
                   {},
                   {"-n", "3000000", "--raw", "-", "--wav", "@a.wav"},
                   10,
                   "; its reader went away after the interrupt\n"
                   "wrote       @a.wav (WAV)\n"
                   "corvane-acquire: interrupted after ",
                   {wav_of("a.wav", counted)},
                   std::nullopt,
                   Reader::interrupt_then_close},
        OutputCase{"pipe_closed_after_an_interrupt_ends_a_continuous_run",
                   {},
                   {"--continuous", "--raw", "-"},
                   0,
                   "; its reader went away after the interrupt\n",
                   {},
                   std::nullopt,
                   Reader::interrupt_then_close},
        OutputCase{"closed_standard_output_is_refused",
                   {},
                   {"-n", "1000", "--raw", "-"},
                   2,
                   "corvane-acquire: cannot write raw output '-': descriptor 1 is not open\n",
                   {},
                   std::nullopt,
                   Reader::drain,
                   Child::stdout_closed},
        OutputCase{"closed_descriptor_is_refused",
                   {},
                   {"-n", "1000", "--raw", "/dev/fd/999"},
                   2,
                   "corvane-acquire: cannot write raw output '/dev/fd/999': descriptor 999 is not open\n",
                   {}},
        // Pipes given by name are pipes.
        OutputCase{"dev_stdout_as_a_pipe",
                   {},
                   {"-n", "1000", "--wav", "/dev/stdout"},
                   0,
                   "wrote       /dev/stdout (WAV)\n",
                   {},
                   wav_of("", 1000)},
        OutputCase{"pipe_given_as_dev_fd",
                   {},
                   {"-n", "1000", "--wav", "/dev/fd/63"},
                   0,
                   "wrote       /dev/fd/63 (WAV)\n",
                   {},
                   wav_of("", 1000),
                   Reader::drain,
                   Child::pipe_at_descriptor_63},
        OutputCase{"pipe_behind_a_link",
                   {{Fixture::symlink, "p", "/proc/self/fd/63"}},
                   {"-n", "1000", "--raw", "@p"},
                   0,
                   "wrote       @p (raw)\n",
                   {link_to("p", "/proc/self/fd/63")},
                   raw_of("", 1000),
                   Reader::drain,
                   Child::pipe_at_descriptor_63},
        // Messages name files where they are: after the folder moved, or
        // the temporary file was removed by someone else.
        OutputCase{"moved_folder_keeps_the_complete_file_where_it_went",
                   {},
                   {"-n", "1000000", "--raw", "-", "--wav", "@sub/x.wav"},
                   9,
                   "corvane-acquire: cannot rename the complete file to '@sub/x.wav': its folder was moved or "
                   "renamed during the run; it is now '@moved/x.wav.XXXXXX.partial'\n",
                   {wav_of("x.wav.XXXXXX.partial", 1000000)},
                   raw_of("", 1000000),
                   Reader::folder_moved},
        OutputCase{"removed_partial_is_not_named",
                   {{Fixture::file, "x.wav", "old"}},
                   {"-n", "1000000", "--raw", "-", "--wav", "@x.wav"},
                   9,
                   "corvane-acquire: cannot complete WAV output '@x.wav': its temporary file was removed during "
                   "the run\n",
                   {old_bytes("x.wav", "old")},
                   raw_of("", 1000000),
                   Reader::partial_removed},
        // Every name a folder takes works, in a folder however deep.
        OutputCase{"longest_name_works",
                   {},
                   {"-n", "10", "--wav", "@" + longest_name},
                   0,
                   "",
                   {{Expect::wav, longest_name, "", 10}}},
        OutputCase{"long_name_replaces_the_old_file",
                   {{Fixture::file, name_one_too_long_with_a_suffix, "old"}},
                   {"-n", "10", "--raw", "@" + name_one_too_long_with_a_suffix},
                   0,
                   "",
                   {{Expect::raw, name_one_too_long_with_a_suffix, "", 10}}},
        OutputCase{"folder_beyond_the_path_limit",
                   {},
                   {"-n", "10", "--wav", "a.wav", "--csv", "a.csv"},
                   0,
                   "",
                   {wav_of("a.wav", 10), csv_of("a.csv", 10)},
                   std::nullopt,
                   Reader::drain,
                   Child::in_deep_folder},
        // Names with control characters are shown as the shell quotes
        // them, so that none can break a line or fake one.
        OutputCase{"name_with_a_newline_cannot_fake_a_line",
                   {},
                   {"-n", "10", "--raw", "@x\nwrote       fake.raw"},
                   0,
                   "wrote       $'@x\\nwrote       fake.raw' (raw)\n",
                   {raw_of("x\nwrote       fake.raw", 10)}},
        OutputCase{"name_with_an_escape_is_quoted_in_a_refusal",
                   {},
                   {"-n", "10", "--wav", "@gone\x1b[2J\t'/a.wav"},
                   2,
                   "corvane-acquire: cannot write WAV output $'@gone\\x1b[2J\\t\\'/a.wav': the folder "
                   "$'@gone\\x1b[2J\\t\\'' does not exist\n",
                   {}},
        // A temporary file that held no sample is removed, and no message names it.
        OutputCase{"failed_first_block_names_no_removed_file",
                   {{Fixture::file, "a.csv", "old"}},
                   {"-n", "100000", "--csv", "@a.csv"},
                   9,
                   "corvane-acquire: cannot write CSV output '@a.csv': File too large\n",
                   {old_bytes("a.csv", "old")},
                   std::nullopt,
                   Reader::drain,
                   Child::file_size_limit_of_60_bytes},
        OutputCase{"failed_header_names_no_removed_file",
                   {},
                   {"-n", "100000", "--wav", "@a.wav"},
                   2,
                   "corvane-acquire: cannot write WAV output '@a.wav': File too large\n",
                   {},
                   std::nullopt,
                   Reader::drain,
                   Child::file_size_limit_of_60_bytes},
        // Binary samples never go to a terminal; text does.
        OutputCase{"binary_to_a_terminal_is_refused",
                   {},
                   {"-n", "1000", "--wav", "-"},
                   2,
                   "corvane-acquire: cannot write WAV output '-': it is a terminal",
                   {},
                   std::nullopt,
                   Reader::drain,
                   Child::stdout_to_terminal},
        OutputCase{"text_to_a_terminal_is_written",
                   {},
                   {"-n", "10", "--csv", "-"},
                   0,
                   "wrote       standard output (CSV)\n",
                   {},
                   std::nullopt,
                   Reader::drain,
                   Child::stdout_to_terminal},
        // A replaced file keeps its mode and owner; one the user may not
        // write is refused before the card, as the shell would refuse it.
        OutputCase{"replaced_file_keeps_its_mode_and_owner",
                   {{Fixture::file, "a.raw", "old", 0600, 65534}, {Fixture::file, "b.wav", "old", 0640}},
                   {"-n", "10", "--raw", "@a.raw", "--wav", "@b.wav"},
                   0,
                   "",
                   {with_mode(raw_of("a.raw", 10), 0600, 65534), with_mode(wav_of("b.wav", 10), 0640)}},
        OutputCase{"target_the_user_may_not_write_is_refused",
                   {{Fixture::file, "ro.raw", "old", 0444}},
                   {"-n", "10", "--raw", "@ro.raw"},
                   2,
                   "corvane-acquire: cannot write raw output '@ro.raw': Permission denied\n",
                   {with_mode(old_bytes("ro.raw", "old"), 0444)},
                   std::nullopt,
                   Reader::drain,
                   Child::unprivileged},
        // Folders that cannot take a file are refused before the card.
        OutputCase{"missing_folder",
                   {},
                   {"--wav", "@missing/a.wav"},
                   2,
                   "corvane-acquire: cannot write WAV output '@missing/a.wav': the folder '@missing' does not exist\n",
                   {}},
        OutputCase{"unwritable_folder",
                   {{Fixture::folder, "locked"}},
                   {"--csv", "@locked/a.csv"},
                   2,
                   "corvane-acquire: cannot create a file for CSV output '@locked/a.csv': in '@locked': Permission "
                   "denied\n",
                   {folder("locked")},
                   std::nullopt,
                   Reader::drain,
                   Child::unprivileged},
        // 10: a summary that cannot be written shows in the exit status.
        OutputCase{"summary_to_a_full_device",
                   {{Fixture::full_device, "full"}},
                   {"-n", "10", "--raw", "@a.raw"},
                   11,
                   "corvane-acquire: cannot write the summary\n",
                   {device("full"), raw_of("a.raw", 10)},
                   std::nullopt,
                   Reader::drain,
                   Child::stdout_to_full_device},
        // 11: a ring larger than the memory there is: a message and a status
        // of its own before the card opens, and nothing left behind.
        OutputCase{"ring_beyond_the_memory",
                   {{Fixture::file, "m.wav", "old"}},
                   {"--rate", "1000000", "--buffer", "60", "-n", "1000", "--wav", "@m.wav", "--csv", "@m.csv"},
                   13,
                   "corvane-acquire: cannot allocate the ring of 120.0 MB between reading and writing: out of memory "
                   "(a smaller --buffer needs less)\n",
                   {old_bytes("m.wav", "old")},
                   std::nullopt,
                   Reader::drain,
                   Child::memory_limit},
        // Any other allocation that fails ends the run with that status too,
        // and leaves no file that holds nothing.
        OutputCase{"allocation_failure_while_the_outputs_are_made_ready",
                   {{Fixture::file, "m.wav", "old"}},
                   {"-n", "1000", "--wav", "@m.wav", "--csv", "@m.csv"},
                   13,
                   "corvane-acquire: out of memory\n",
                   {old_bytes("m.wav", "old")},
                   std::nullopt,
                   Reader::drain,
                   Child::large_allocations_fail}));

// Standard output is known by what its name opens, however it is spelled:
// each of these appends to the file the shell appends to.
std::vector<OutputCase> standard_output_spellings() {
    const std::pair<const char *, const char *> spellings[] = {
        {"double_slash_inside", "/dev//stdout"},
        {"dot_inside", "/dev/./stdout"},
        {"double_slash_first", "//dev/stdout"},
        {"proc_double_slash", "/proc/self/fd//1"},
        {"proc_thread_self", "/proc/thread-self/fd/1"},
        {"dev_fd_dot", "/dev/fd/./1"},
        {"proc_self_dot_dot", "/proc/self/../self/fd/1"},
        {"proc_pid", "/proc/<pid>/fd/1"},
        {"link_in_the_folder", "@out"},
        {"the_file_itself", "@log"},
    };
    std::vector<OutputCase> cases;
    for (const auto &[name, path] : spellings) {
        // The summary names the tool's own process ID.
        const std::string shown = std::string(path).substr(0, std::string(path).find("<pid>"));
        cases.push_back(OutputCase{name,
                                   {{Fixture::file, "log", old_log}, {Fixture::symlink, "out", "/dev/stdout"}},
                                   {"-n", "1000", "--raw", path},
                                   0,
                                   "wrote       " + shown + "\n",
                                   {raw_after("log", old_log, 1000), link_to("out", "/dev/stdout")},
                                   std::nullopt,
                                   Reader::drain,
                                   Child::stdout_appends_to_log});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(StandardOutputSpelled, OutputTest, ::testing::ValuesIn(standard_output_spellings()));

} // namespace
} // namespace acquire
