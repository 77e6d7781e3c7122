// A recording split into files, fed as the reading feeds it: blocks that a
// file's end falls inside, files completed as the next begins, and the
// oldest of them removed as asked, but never a file the run did not write.
#include "split_outputs.h"

#include "temp_folder.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace recording {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path &path) { return acquire::test::file_text(path.u8string()); }

// A raw file has no header, so its bytes are the samples in the order they were fed and can be
// compared directly with frames(). An odd last byte would be left out by the division.
std::vector<int16_t> samples_in(const fs::path &path) {
    const std::string bytes = contents(path);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), 2 * samples.size());
    return samples;
}

// Sorted because a directory iterator gives its entries in no particular order, while the tests
// compare whole lists. "000001.raw" sorts ahead of "000001.raw.json", being its beginning.
std::vector<std::string> names_in(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().u8string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Spells the number as "%n.raw" does, padded to six digits, so tests can name the files that
// split() produces.
std::string raw_name(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "%06d.raw", number);
    return name;
}

// Gives each test its own folder and a run of 2 channels at 1000 frames per second. A test calls
// split(), then feed() with consecutive frames, then settle(), and afterwards reads the folder and
// log_. The outputs report through a callback that captures the fixture, so they must not outlive
// it.
class SplitRun : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = ::test::make_temp_folder(testing::UnitTest::GetInstance()->current_test_info()->name());
        // The description takes its rate and channels from the same shape as the outputs, so the
        // two cannot disagree.
        run_.frame_rate = shape_.rate;
        run_.channels = shape_.channels;
        run_.started = std::chrono::system_clock::now();
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::unique_ptr<SplitOutputs> split(uint64_t frames_per_file, Retention retention = {}) {
        std::vector<SplitSeries> series{{OutputFormat::raw, NamePattern((folder_ / "%n.raw").u8string())}};
        auto outputs = std::make_unique<SplitOutputs>(std::move(series), shape_, frames_per_file, retention, run_,
                                                      [this](const std::string &line) { log_.push_back(line); });
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used
        // in a function that returns one.
        EXPECT_EQ("", outputs->open());
        return outputs;
    }
    // Frames numbered from `first` on, each sample its frame's number and
    // channel: 10 x frame + channel.
    std::vector<int16_t> frames(uint64_t first, uint64_t count) const {
        std::vector<int16_t> samples;
        for (uint64_t frame = first; frame < first + count; ++frame) {
            for (uint32_t channel = 0; channel < shape_.channels; ++channel) {
                // The value identifies both frame and channel, so a lost, repeated or swapped
                // sample shows up in a comparison. Frame 49 of channel 1 is 491, well within 16
                // bits.
                samples.push_back(static_cast<int16_t>(10 * frame + channel));
            }
        }
        return samples;
    }
    void feed(SplitOutputs &outputs, uint64_t first, uint64_t count) {
        const std::vector<int16_t> samples = frames(first, count);
        // The data goes in as bytes but is counted in samples: 5 frames of 2 channels are 10
        // samples.
        EXPECT_EQ("", outputs.write(reinterpret_cast<const uint8_t *>(samples.data()), samples.size(),
                                    block_frames * shape_.channels));
    }
    std::vector<std::string> settle(SplitOutputs &outputs, uint64_t frames_read) {
        AcquisitionResult result;
        result.samples_read = frames_read * shape_.channels;
        // The end of the run is filled in before the outputs settle, since settling completes the
        // last file and its description.
        run_.end = RunEnd{"complete", "", 0, 0};
        std::vector<std::string> lines = outputs.settle(result, result.samples_read);
        EXPECT_EQ(ExitCode::success, result.status) << (result.messages.empty() ? "" : result.messages[0]);
        return lines;
    }

    // Tests choose their file length against this: 7 puts file ends inside blocks, while 5 and 10
    // put them on block ends.
    static constexpr uint64_t block_frames = 5;
    StreamShape shape_{1000, 2};
    RecordingDescription run_;
    fs::path folder_;
    std::vector<std::string> log_;
};

TEST_F(SplitRun, FilesFollowEachOtherWithoutAFrameLostOrRepeated) {
    // 50 frames in files of 7 make seven full files, 49 frames, and an eighth with the one frame
    // left.
    constexpr uint64_t per_file = 7;
    constexpr uint64_t total = 50;
    auto outputs = split(per_file);
    for (uint64_t first = 0; first < total; first += block_frames) {
        feed(*outputs, first, block_frames);
    }
    const std::vector<std::string> lines = settle(*outputs, total);
    EXPECT_EQ("split       8 files of each output, 7 frames each", lines.back());
    std::vector<std::string> expected_names;
    for (int number = 1; number <= 8; ++number) {
        expected_names.push_back(raw_name(number));
        expected_names.push_back(raw_name(number) + ".json");
        // Files are numbered from 1 but frames from 0: file 8 starts at frame 49, and its count is
        // min(7, 50 - 49) = 1.
        const uint64_t first = (number - 1) * per_file;
        const uint64_t count = std::min(per_file, total - first);
        EXPECT_EQ(frames(first, count), samples_in(folder_ / raw_name(number))) << raw_name(number);
        const std::string description = contents(folder_ / (raw_name(number) + ".json"));
        EXPECT_NE(std::string::npos, description.find("\"first_frame\":" + std::to_string(first) +
                                                      ",\"file_number\":" + std::to_string(number)))
            << description;
        EXPECT_NE(std::string::npos, description.find("\"frames\":" + std::to_string(count))) << description;
    }
    EXPECT_EQ(expected_names, names_in(folder_));
    // One line was logged for each completed file.
    EXPECT_EQ(8u, log_.size());
}

// A file completed during the run says what the run had lost by the time
// it was completed.
TEST_F(SplitRun, EachFileSaysTheLossesOfTheRunUntilItsEnd) {
    auto outputs = split(block_frames);
    feed(*outputs, 0, block_frames);
    feed(*outputs, 5, block_frames);
    // The second file is already full here but not yet complete: that happens when the next block
    // arrives. The loss therefore counts in its description, while the first file, completed when
    // the second block came, still says 0.
    outputs->note_losses(42, 0.003);
    feed(*outputs, 10, block_frames);
    settle(*outputs, 15);
    EXPECT_NE(std::string::npos, contents(folder_ / (raw_name(1) + ".json")).find("\"samples_lost\":0,"));
    const std::string second = contents(folder_ / (raw_name(2) + ".json"));
    EXPECT_NE(std::string::npos, second.find("\"samples_lost\":42,\"first_loss_s\":0.003")) << second;
}

// A run that ends on a file's last frame begins no empty file.
TEST_F(SplitRun, ARunEndingWithAFileMakesNoEmptyOne) {
    // 20 frames fill exactly two files. A third would begin only with a further frame, which does
    // not come.
    auto outputs = split(10);
    feed(*outputs, 0, 10);
    feed(*outputs, 10, 10);
    settle(*outputs, 20);
    EXPECT_EQ((std::vector<std::string>{raw_name(1), raw_name(1) + ".json", raw_name(2), raw_name(2) + ".json"}),
              names_in(folder_));
}

TEST_F(SplitRun, KeepRemovesTheOldestButNoFileItDidNotWrite) {
    // Five files are written and two are to be kept, so files 1, 2 and 3 come up for removal.
    auto outputs = split(block_frames, Retention{2, std::nullopt});
    feed(*outputs, 0, block_frames);
    feed(*outputs, 5, block_frames);
    // The first file is complete; a user's file takes its name, as a new file.
    { std::ofstream(folder_ / "users") << "the user's"; }
    // The rename puts a different file under the first name, so a check of the path alone would
    // delete the user's data.
    fs::rename(folder_ / "users", folder_ / raw_name(1));
    for (uint64_t first = 10; first < 25; first += block_frames) {
        feed(*outputs, first, block_frames);
    }
    settle(*outputs, 25);
    EXPECT_EQ("the user's", contents(folder_ / raw_name(1)));
    // The first file's description stays beside it, as the user's file does.
    EXPECT_EQ((std::vector<std::string>{raw_name(1), raw_name(1) + ".json", raw_name(4), raw_name(4) + ".json",
                                        raw_name(5), raw_name(5) + ".json"}),
              names_in(folder_));
    EXPECT_EQ(frames(20, 5), samples_in(folder_ / raw_name(5)));
    std::vector<std::string> retention_lines;
    for (const std::string &line : log_) {
        // Searching backwards from position 0 can match only at the start of the line, so this
        // drops the lines that report finished files.
        if (line.rfind("wrote", 0) != 0) {
            retention_lines.push_back(line);
        }
    }
    const auto path = [this](int number) { return (folder_ / raw_name(number)).u8string(); };
    // The order matters too: the oldest file is dealt with first, and leaving it in place does not
    // stop the removal of the next ones.
    EXPECT_EQ(
        (std::vector<std::string>{"kept        " + path(1) + ": it is not as this run left it (--keep 2)",
                                  "removed     " + path(2) + " (--keep 2)", "removed     " + path(3) + " (--keep 2)"}),
        retention_lines);
}

// A file written over where it stands (as cp writes over a file) is the
// user's now, though it is still the same file.
TEST_F(SplitRun, KeepLeavesAFileWrittenOverSinceItWasComplete) {
    // The second block completes file 1, so the overwrite that follows changes a finished file.
    // Only its contents and what goes with them can give this away, not its identity.
    auto outputs = split(block_frames, Retention{1, std::nullopt});
    feed(*outputs, 0, block_frames);
    feed(*outputs, 5, block_frames);
    { std::ofstream(folder_ / raw_name(1), std::ios::binary | std::ios::trunc) << "the user's"; }
    feed(*outputs, 10, block_frames);
    settle(*outputs, 15);
    EXPECT_EQ("the user's", contents(folder_ / raw_name(1)));
    // File 2 is untouched since it was completed and is removed as usual.
    EXPECT_FALSE(fs::exists(folder_ / raw_name(2)));
    EXPECT_EQ(frames(10, 5), samples_in(folder_ / raw_name(3)));
}

TEST_F(SplitRun, KeepFreeRemovesAllButTheNewestWhenTheDiskCannotHaveThatMuch) {
    // No disk can have this many bytes free, so the condition stays unmet however many files go.
    // Removal has to stop at the newest file instead.
    auto outputs = split(block_frames, Retention{std::nullopt, UINT64_MAX});
    for (uint64_t first = 0; first < 20; first += block_frames) {
        feed(*outputs, first, block_frames);
    }
    settle(*outputs, 20);
    EXPECT_EQ((std::vector<std::string>{raw_name(4), raw_name(4) + ".json"}), names_in(folder_));
    size_t removed = 0;
    for (const std::string &line : log_) {
        removed += line.rfind("removed", 0) == 0 && line.find("--keep-free") != std::string::npos ? 1 : 0;
    }
    // Four files were written and the newest stays, so three were removed, each with the option
    // named as the reason.
    EXPECT_EQ(3u, removed);
}

// A run that fails leaves the files before complete, and the open one with
// what it holds under its temporary name.
TEST_F(SplitRun, AFailedRunKeepsTheOpenFileUnderItsTemporaryName) {
    auto outputs = split(block_frames);
    feed(*outputs, 0, block_frames);
    // Two of the five frames of the second file: it is open and partly filled when the run fails.
    feed(*outputs, 5, 2);
    AcquisitionResult result;
    result.samples_read = uint64_t{7} * shape_.channels;
    result.fail(ExitCode::output_failed, "the disk is full");
    run_.end = RunEnd{"failed", "the disk is full", 0, 0};
    // The run was to have 50 frames and read 7, so the totals themselves show that it was cut
    // short.
    const std::vector<std::string> lines = outputs->settle(result, uint64_t{50} * shape_.channels);
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("partial")) << lines[0];
    EXPECT_EQ(frames(0, 5), samples_in(folder_ / raw_name(1)));
    std::vector<std::string> partial;
    for (const std::string &name : names_in(folder_)) {
        // Names with .json are passed over, so a description beside the partial file is not
        // counted as a second one.
        if (name.find(".partial") != std::string::npos && name.find(".json") == std::string::npos) {
            partial.push_back(name);
        }
    }
    ASSERT_EQ(1u, partial.size());
    EXPECT_EQ(frames(5, 2), samples_in(folder_ / partial[0]));
}

// A file that cannot begin (its folder's name is a file's) ends the run; the
// full one before it is complete all the same, under its own name.
TEST_F(SplitRun, AFileThatCannotBeginLeavesTheOneBeforeItComplete) {
    // The second file needs a folder of this name, which a regular file now blocks.
    std::ofstream(folder_ / "000002") << "not a folder";
    std::vector<SplitSeries> series{{OutputFormat::raw, NamePattern((folder_ / "%n" / "x.raw").u8string())}};
    SplitOutputs outputs(std::move(series), shape_, block_frames, {}, run_,
                         [this](const std::string &line) { log_.push_back(line); });
    ASSERT_EQ("", outputs.open());
    feed(outputs, 0, block_frames);
    // The first block fills file 1 exactly, so these two frames are the first to need file 2. The
    // failure must come out of this write as an error, with file 1 already completed.
    const std::vector<int16_t> next = frames(block_frames, 2);
    const std::string error =
        outputs.write(reinterpret_cast<const uint8_t *>(next.data()), next.size(), block_frames * shape_.channels);
    EXPECT_NE(std::string::npos, error.find("000002")) << error;
    EXPECT_EQ((std::vector<std::string>{"x.raw", "x.raw.json"}), names_in(folder_ / "000001"));
    EXPECT_EQ(frames(0, block_frames), samples_in(folder_ / "000001" / "x.raw"));
    // The file that failed to begin is not counted.
    EXPECT_EQ(1u, outputs.files_completed());
}

} // namespace
} // namespace recording
