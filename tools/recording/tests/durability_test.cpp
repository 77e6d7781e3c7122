// The order of the calls that make a completed output outlive a crash: the
// file reaches the disk before its name replaces the old one, and the
// folder after. The test program's own fsync and rename stand in front of
// the system's, note each call and pass it on.
#include "output_file.h"

#include "temp_folder.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Filled by the fsync and rename below and shared by all the tests here, so each test clears it
// just before the step it checks and copies it straight after.
std::vector<std::string> calls;

// Reads the link the kernel keeps for an open descriptor, which works for a file and for a folder.
// readlink ends its text with no zero byte, so the string is built from the returned size; a
// failure gives "?". The link holds the resolved path, so the tests make their folder canonical
// before comparing.
std::string name_of(int descriptor) {
    char target[PATH_MAX];
    const ssize_t size = readlink(("/proc/self/fd/" + std::to_string(descriptor)).c_str(), target, sizeof target);
    return size < 0 ? "?" : std::string(target, static_cast<size_t>(size));
}

} // namespace

// C linkage gives this the system function's symbol, so that calls from the code under test arrive
// here.
extern "C" int fsync(int descriptor) {
    calls.push_back("fsync " + name_of(descriptor));
    // RTLD_NEXT looks past this program for the next definition; calling fsync by name here would
    // call this function again without end.
    static const auto system_fsync = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    return system_fsync(descriptor);
}

extern "C" int rename(const char *from, const char *to) noexcept {
    // Noted before the call is passed on, so a rename that fails is in the list too, with both
    // paths as the caller gave them.
    calls.push_back(std::string("rename ") + from + " " + to);
    static const auto system_rename = reinterpret_cast<int (*)(const char *, const char *)>(dlsym(RTLD_NEXT, "rename"));
    return system_rename(from, to);
}

namespace recording {
namespace {

namespace fs = std::filesystem;

TEST(Durability, FileIsFlushedBeforeItsRenameAndTheFolderAfter) {
    const fs::path dir = fs::canonical(::test::make_temp_folder("recording-durability"));
    const std::string target = (dir / "a.wav").string();
    // The target exists beforehand, so the rename has an old file to replace.
    std::ofstream(target) << "old";
    const std::vector<uint8_t> samples(2000, 1);
    OutputFile output({OutputFormat::wav, target}, {48000, 1}, 1000);
    ASSERT_EQ("", output.inspect());
    ASSERT_EQ("", output.open());
    const std::string partial = output.temporary_path();
    ASSERT_EQ("", output.write(samples.data(), 1000, 1000));
    // Drops whatever inspect(), open() and write() noted, leaving the calls of complete() alone.
    calls.clear();
    ASSERT_EQ("", output.complete());
    const std::vector<std::string> seen = calls;
    fs::remove_all(dir);

    // Comparing the whole list fixes the order and also rules out a further call.
    EXPECT_EQ(
        (std::vector<std::string>{"fsync " + partial, "rename " + partial + " " + target, "fsync " + dir.string()}),
        seen);
}

TEST(Durability, KeptPartialFileIsFlushed) {
    const fs::path dir = fs::canonical(::test::make_temp_folder("recording-durability"));
    const std::vector<uint8_t> samples(2000, 1);
    OutputFile output({OutputFormat::raw, (dir / "a.raw").string()}, {48000, 1}, 2000);
    ASSERT_EQ("", output.inspect());
    ASSERT_EQ("", output.open());
    const std::string partial = output.temporary_path();
    // 1000 samples of two bytes each, half of the 2000 given to the constructor, so the output is
    // kept before its end.
    ASSERT_EQ("", output.write(samples.data(), 1000, 1000));
    calls.clear();
    ASSERT_EQ("", output.keep());
    const std::vector<std::string> seen = calls;
    fs::remove_all(dir);

    // No rename and no flush of the folder is expected: the data stays under the temporary name.
    EXPECT_EQ(std::vector<std::string>{"fsync " + partial}, seen);
}

// Standard output that is a file, at its start as `> rec.wav` leaves it, is
// brought up to date and flushed as a file of its own is.
TEST(Durability, StandardOutputThatIsAFileIsCheckpointedAndFlushed) {
    const fs::path dir = fs::canonical(::test::make_temp_folder("recording-durability"));
    const std::string target = (dir / "rec.wav").string();
    // Text still buffered for the terminal would otherwise be written into the recording once
    // descriptor 1 is the file.
    std::fflush(stdout);
    const int saved_stdout = dup(STDOUT_FILENO);
    const int file = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_EQ(STDOUT_FILENO, dup2(file, STDOUT_FILENO));
    close(file);
    const std::vector<uint8_t> samples(2000, 1);
    // Gathered here and compared only after standard output is back, because a failed expectation
    // prints to standard output.
    std::vector<std::string> at_checkpoint;
    std::vector<std::string> at_end;
    uint64_t samples_after_checkpoint = 0;
    {
        OutputFile output({OutputFormat::wav, "-"}, {48000, 1}, 3000);
        ASSERT_EQ("", output.inspect());
        ASSERT_EQ("", output.open());
        ASSERT_EQ("", output.write(samples.data(), 1000, 1000));
        // Waits past the checkpoint interval, so that the next write is the one that brings the
        // file up to date.
        std::this_thread::sleep_for(OutputFile::checkpoint_interval + std::chrono::milliseconds(50));
        calls.clear();
        ASSERT_EQ("", output.write(samples.data(), 1000, 1000));
        at_checkpoint = calls;
        // Reads the file while the output is still open: both writes, 2000 samples, must show
        // although 3000 were announced.
        samples_after_checkpoint = acquire::test::read_wav(acquire::test::file_bytes(target)).samples.size();
        calls.clear();
        ASSERT_EQ("", output.complete());
        at_end = calls;
    }
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    fs::remove_all(dir);

    EXPECT_EQ(std::vector<std::string>{"fsync " + target}, at_checkpoint);
    EXPECT_EQ(2000u, samples_after_checkpoint);
    EXPECT_EQ(std::vector<std::string>{"fsync " + target}, at_end);
}

} // namespace
} // namespace recording
