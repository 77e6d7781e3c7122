// corvane-acquire in-process under Windows, against the served card: what
// only Windows has (a file held open by another program, names that differ
// in case only, NUL, wide names) and the console close event, which Wine
// cannot send to a process without a console window.
#include "file_io.h"
#include "interrupts.h"
#include "sim_client.h"
#include "temp_folder.h"
#include "tool.h"
#include "tool_run.h"
#include "wav_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace acquire {
namespace {

namespace fs = std::filesystem;

using recording::console_control;
using recording::utf8;
using recording::wide;
using test_run::Outcome;
using test_run::run;

class WindowsOutputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = ::test::make_temp_folder("acquire-" +
                                       std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string file(const std::string &name) const { return utf8((dir / wide(name)).c_str()); }
    std::vector<std::string> files_left() const {
        static const std::regex fresh(R"(\.[a-z0-9]{6}\.partial)");
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir)) {
            names.push_back(std::regex_replace(utf8(entry.path().filename().c_str()), fresh, ".XXXXXX.partial"));
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path only_file_like(const std::string &ending) const {
        for (const auto &entry : fs::directory_iterator(dir)) {
            const std::string name = utf8(entry.path().filename().c_str());
            if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
                return entry.path();
            }
        }
        return {};
    }

    fs::path dir;
};

std::vector<uint8_t> bytes_of(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(WindowsOutputTest, FileHeldOpenByAnotherProgramKeepsTheCompleteAcquisition) {
    std::ofstream(dir / "results.csv") << "old";
    // As a spreadsheet holds the file it shows: no sharing at all.
    HANDLE held =
        CreateFileW((dir / "results.csv").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    const Outcome result = run({"-n", "1000", "--csv", file("results.csv")});
    CloseHandle(held);

    EXPECT_EQ(9, result.status) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("cannot rename '" + file("results.csv."))) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("; the complete file stays as '" + file("results.csv.")))
        << result.err;
    EXPECT_EQ((std::vector<std::string>{"results.csv", "results.csv.XXXXXX.partial"}), files_left());
    EXPECT_EQ((std::vector<uint8_t>{'o', 'l', 'd'}), bytes_of(dir / "results.csv"));
    std::ifstream csv(only_file_like(".partial"));
    size_t lines = 0;
    for (std::string line; std::getline(csv, line);) {
        ++lines;
    }
    // The header, the lines, and the description before and after them.
    EXPECT_EQ(1003u, lines);
}

TEST_F(WindowsOutputTest, NamesThatDifferInCaseOnlyAreOneFile) {
    for (bool exists : {false, true}) {
        if (exists) {
            std::ofstream(dir / "data.wav") << "old";
        }
        const Outcome result = run({"-n", "10", "--wav", file("data.wav"), "--csv", file("DATA.WAV")});
        EXPECT_EQ(2, result.status);
        EXPECT_EQ("corvane-acquire: '" + file("data.wav") + "' and '" + file("DATA.WAV") + "' are the same file\n",
                  result.err);
        EXPECT_EQ(exists ? std::vector<std::string>{"data.wav"} : std::vector<std::string>{}, files_left());
    }
}

TEST_F(WindowsOutputTest, NulIsWrittenDirectly) {
    const Outcome result = run({"-n", "100", "--wav", "NUL", "--raw", file("a.raw")});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_NE(std::string::npos, result.out.find("wrote       NUL (WAV)\n")) << result.out;
    EXPECT_EQ((std::vector<std::string>{"a.raw", "a.raw.json"}), files_left());
}

TEST_F(WindowsOutputTest, NameOutsideTheCodePage) {
    const Outcome result = run({"-n", "1000", "--wav", file("測定.wav")});
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ(std::vector<std::string>{"測定.wav"}, files_left());
    const test::WavFile wav = test::read_wav(bytes_of(dir / wide("測定.wav")));
    EXPECT_EQ("", wav.header_error);
    EXPECT_EQ(1000u, wav.samples.size());
    EXPECT_EQ("", test::difference_from_card(wav.samples, sim_config{1, 48, 0}));
}

// A name the folder cannot take is refused before the card opens, not
// found out by the rename after the whole recording: longer than the
// system's limit in characters, or in the bytes the file system keeps.
TEST_F(WindowsOutputTest, NameTheFolderCannotTakeIsRefusedBeforeTheCard) {
    std::string accents;
    for (int i = 0; i < 240; ++i) {
        accents += "é";
    }
    for (const std::string &name : {std::string(300, 'a'), accents}) {
        const Outcome result = run({"-n", "1000", "--wav", file(name)});
        EXPECT_EQ(2, result.status) << result.err;
        const std::string expected = "corvane-acquire: cannot write WAV output '" + file(name) + "': the folder '" +
                                     utf8(dir.c_str()) + "' takes no file of this name: ";
        EXPECT_EQ(expected, result.err.substr(0, expected.size())) << result.err;
        EXPECT_EQ("", result.out);
        EXPECT_EQ(std::vector<std::string>{}, files_left());
    }
}

// Standard output that is a file holding bytes already: the WAV follows
// them and leaves them as they are, whether the handle may write anywhere
// and stands after them, or may only append (">>" may open it so) and
// stands at 0, where every write still lands at the end: its header must
// go out up front, never rewritten.
struct StandardOutputFile {
    const char *name;
    DWORD access;
    DWORD stands_at;
};

class WavOnStandardOutput : public WindowsOutputTest, public ::testing::WithParamInterface<StandardOutputFile> {};

TEST_P(WavOnStandardOutput, FollowsTheBytesBefore) {
    const std::string old_bytes = "notes\r\n";
    std::ofstream(dir / "out.wav", std::ios::binary) << old_bytes;
    HANDLE file =
        CreateFileW((dir / "out.wav").c_str(), GetParam().access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    ASSERT_NE(INVALID_SET_FILE_POINTER, SetFilePointer(file, 0, nullptr, GetParam().stands_at));
    HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, file);
    const Outcome result = run({"-n", "1000", "--wav", "-"});
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    CloseHandle(file);

    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("wrote       standard output (WAV)\n")) << result.err;
    const std::vector<uint8_t> bytes = bytes_of(dir / "out.wav");
    const auto old_size = static_cast<std::ptrdiff_t>(old_bytes.size());
    ASSERT_LT(old_bytes.size(), bytes.size());
    EXPECT_EQ(old_bytes, std::string(bytes.begin(), bytes.begin() + old_size));
    const test::WavFile wav = test::read_wav({bytes.begin() + old_size, bytes.end()});
    EXPECT_EQ("", wav.header_error);
    EXPECT_EQ(1000u, wav.samples.size());
    EXPECT_EQ("", test::difference_from_card(wav.samples, sim_config{1, 48, 0}));
}

INSTANTIATE_TEST_SUITE_P(Handles, WavOnStandardOutput,
                         ::testing::Values(StandardOutputFile{"may_write_anywhere", GENERIC_WRITE, FILE_END},
                                           StandardOutputFile{"may_only_append", FILE_APPEND_DATA, FILE_BEGIN}),
                         [](const ::testing::TestParamInfo<StandardOutputFile> &info) { return info.param.name; });

// Any name of the file that standard output or standard error is, however
// spelled, is that handle: written from where it stands, never replaced,
// and the summary goes to the other stream.
TEST_F(WindowsOutputTest, EveryNameOfAStandardHandlesFileIsThatHandle) {
    const auto forward_slashes = [](std::string path) {
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
    };
    const std::vector<std::string> names = {file("out.raw"), file("OUT.RAW"), file("out.raw. "),
                                            "\\\\?\\" + file("out.raw"), forward_slashes(file("out.raw"))};
    for (const DWORD standard : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        for (const std::string &name : names) {
            std::ofstream(dir / "out.raw", std::ios::binary | std::ios::trunc) << "notes\r\n";
            HANDLE file = CreateFileW((dir / "out.raw").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, file);
            SetFilePointer(file, 0, nullptr, FILE_END);
            BY_HANDLE_FILE_INFORMATION before{};
            GetFileInformationByHandle(file, &before);
            HANDLE saved = GetStdHandle(standard);
            SetStdHandle(standard, file);
            const Outcome result = run({"-n", "1000", "--raw", name});
            SetStdHandle(standard, saved);
            BY_HANDLE_FILE_INFORMATION after{};
            const HANDLE named = CreateFileW((dir / "out.raw").c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, 0, nullptr);
            GetFileInformationByHandle(named, &after);
            CloseHandle(named);
            CloseHandle(file);

            EXPECT_EQ(0, result.status) << name << "\n" << result.err;
            const std::string &summary = standard == STD_OUTPUT_HANDLE ? result.err : result.out;
            EXPECT_NE(std::string::npos, summary.find("wrote       " + name + " (raw)\n")) << name << "\n" << summary;
            EXPECT_EQ(before.nFileIndexLow, after.nFileIndexLow) << name << ": replaced";
            EXPECT_EQ(std::vector<std::string>{"out.raw"}, files_left()) << name;
            const std::vector<uint8_t> bytes = bytes_of(dir / "out.raw");
            ASSERT_EQ(7u + 2000u, bytes.size()) << name;
            EXPECT_EQ("notes\r\n", std::string(bytes.begin(), bytes.begin() + 7)) << name;
        }
    }
}

// The system ends a closing console's process once the handler returns, so
// the handler must return only when the outputs are complete.
TEST_F(WindowsOutputTest, ConsoleCloseReturnsOnlyWhenTheOutputsAreComplete) {
    Outcome result{};
    std::thread acquisition([&] { result = run({"--rate", "1000000", "--continuous", "--wav", file("a.wav")}); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // One look at the folder a turn: between two, the run may end and take
    // its .partial away, and a throw here would leave the run's thread unjoined.
    const auto partial_size = [&] {
        std::error_code error;
        const fs::path partial = only_file_like(".partial");
        const auto size = partial.empty() ? 0 : fs::file_size(partial, error);
        return error ? 0 : size;
    };
    while (std::chrono::steady_clock::now() < deadline && partial_size() < 200000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(console_control(CTRL_CLOSE_EVENT));
    EXPECT_EQ(std::vector<std::string>{"a.wav"}, files_left()) << "the handler returned before the outputs settled";
    const test::WavFile wav = test::read_wav(bytes_of(dir / "a.wav"));
    acquisition.join();
    EXPECT_EQ(0, result.status) << result.err;
    EXPECT_EQ("", wav.header_error);
    EXPECT_LT(0u, wav.samples.size());
    EXPECT_EQ("", test::difference_from_card(wav.samples, sim_config{1, 1000, 0}));
    EXPECT_NE(std::string::npos,
              result.out.find("interrupted after " + std::to_string(wav.samples.size()) + " samples"))
        << result.out;
}

// The same for a recording split into files while it captures events: the
// handler returns once the open file is complete under its name and each
// open event is a file holding what there is, with its line in the log.
// The driver's card 0 in real time, so that the close comes in the third file.
TEST_F(WindowsOutputTest, ConsoleCloseReturnsOnlyWhenTheSplitFileTheEventsAndTheLogAreComplete) {
    HANDLE control = sim_open_card(0);
    ASSERT_TRUE(sim_reset(control) && sim_set_pacing(control, 1, 256 * 1024));
    Outcome result{};
    std::thread acquisition([&] {
        result = run({"--mode",
                      "0",
                      "--rate",
                      "48000",
                      "--continuous",
                      "--split",
                      "1",
                      "--wav",
                      file("%n.wav"),
                      "--trigger",
                      "1:10000",
                      "--pre",
                      "0.05",
                      "--post",
                      "3",
                      "--holdoff",
                      "0",
                      "--events",
                      file("event-%n.wav"),
                      "--event-log",
                      file("events.csv")});
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && !fs::exists(dir / "000002.wav")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(console_control(CTRL_CLOSE_EVENT));
    const std::vector<std::string> left = files_left();
    acquisition.join();
    sim_reset(control);
    CloseHandle(control);
    EXPECT_EQ(0, result.status) << result.err;
    for (const std::string &name : left) {
        EXPECT_EQ(std::string::npos, name.find(".partial")) << "the handler returned before " << name << " settled";
    }

    std::vector<int16_t> recorded;
    for (const std::string name : {"000001.wav", "000002.wav", "000003.wav"}) {
        const test::WavFile wav = test::read_wav(bytes_of(dir / name));
        EXPECT_EQ("", wav.header_error) << name;
        recorded.insert(recorded.end(), wav.samples.begin(), wav.samples.end());
    }
    EXPECT_FALSE(fs::exists(dir / "000004.wav"));
    ASSERT_LT(2u * 48000u, recorded.size());
    for (size_t i = 0; i < recorded.size(); ++i) {
        ASSERT_EQ(static_cast<int16_t>(i), recorded[i]) << "sample " << i << " of the split files";
    }
    // The counter crosses 10000 at frames 10000 and 75536, each event open
    // at the close: it holds the frames from 50 ms before it to the end.
    std::ifstream log(dir / "events.csv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(3u, lines.size()) << result.out;
    const uint64_t triggers[] = {10000, 75536};
    for (size_t n = 0; n < 2; ++n) {
        const std::string number = "00000" + std::to_string(n + 1);
        EXPECT_EQ(0u, lines[n + 1].rfind(std::to_string(n + 1) + ",", 0)) << lines[n + 1];
        EXPECT_NE(std::string::npos, lines[n + 1].find(",false,0," + file("event-" + number + ".wav"))) << lines[n + 1];
        const test::WavFile event = test::read_wav(bytes_of(dir / ("event-" + number + ".wav")));
        const uint64_t first = triggers[n] - 2400;
        ASSERT_EQ(recorded.size() - first, event.samples.size()) << number;
        EXPECT_TRUE(std::equal(event.samples.begin(), event.samples.end(), recorded.begin() + first)) << number;
    }
}

// A pipe whose reader has stopped reading holds a write for good: a second
// interrupt gives it up and the other outputs are completed.
TEST_F(WindowsOutputTest, SecondInterruptGivesUpAPipeThatTakesNothing) {
    const std::wstring pipe_name = L"\\\\.\\pipe\\corvane-stalled-" + std::to_wstring(GetCurrentProcessId());
    // Looking at the name takes one instance, writing another; neither is read.
    HANDLE instances[2];
    for (HANDLE &instance : instances) {
        instance = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                    PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, instance);
    }
    Outcome result{};
    std::atomic<bool> ended{false};
    std::thread acquisition([&] {
        result =
            run({"--rate", "1000000", "-n", "100000000", "--raw", utf8(pipe_name.c_str()), "--wav", file("a.wav")});
        ended = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && only_file_like(".partial").empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(console_control(CTRL_C_EVENT));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto second = std::chrono::steady_clock::now();
    EXPECT_TRUE(console_control(CTRL_C_EVENT));
    while (!ended && std::chrono::steady_clock::now() < second + std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double settled_after = std::chrono::duration<double>(std::chrono::steady_clock::now() - second).count();
    // Unblocks the write if it was not given up, so that the test ends.
    for (HANDLE instance : instances) {
        CloseHandle(instance);
    }
    acquisition.join();

    EXPECT_LT(settled_after, 10.0) << "the second interrupt did not end the run";
    EXPECT_EQ(9, result.status) << result.err;
    EXPECT_NE(std::string::npos, result.err.find("it took nothing for 500 ms after the interrupts; given up"))
        << result.err;
    EXPECT_NE(std::string::npos, result.out.find("; it took nothing after a second interrupt and was given up\n"))
        << result.out;
    EXPECT_NE(std::string::npos, result.out.find("wrote       " + file("a.wav") + " (WAV)\n")) << result.out;
    EXPECT_EQ(std::vector<std::string>{"a.wav"}, files_left());
    const test::WavFile wav = test::read_wav(bytes_of(dir / "a.wav"));
    EXPECT_EQ("", wav.header_error);
    EXPECT_NE(std::string::npos,
              result.err.find("interrupted after " + std::to_string(wav.samples.size()) + " samples"))
        << result.err;
    EXPECT_EQ("", test::difference_from_card(wav.samples, sim_config{1, 1000, 0}));
}

} // namespace
} // namespace acquire
