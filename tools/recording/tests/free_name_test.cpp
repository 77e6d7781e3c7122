// An output that may not replace keeps every file that takes its name
// while it runs, and goes under a free name beside it instead: another
// recording's, or a user's.
#include "output_set.h"

#include "temp_folder.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace recording {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path &path) { return acquire::test::file_text(path.u8string()); }

// The stream is a temporary and closes at the end of the statement, so the file is complete before
// the next step. Binary mode keeps the bytes as given.
void write_file(const fs::path &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

// A raw recording of `text`'s bytes as samples, opened now and settled by
// finish().
class Recording {
  public:
    // The output is opened here and gets its final name in finish(), so a file written between the
    // two appears during the recording.
    Recording(const fs::path &target, bool replaces, std::string text) : text_(std::move(text)) {
        const std::string error =
            prepare_outputs({{OutputFormat::raw, target.u8string(), replaces}}, {1000, 1}, std::nullopt, outputs_);
        EXPECT_EQ("", error);
    }
    std::vector<std::string> finish() {
        const auto samples = reinterpret_cast<const uint8_t *>(text_.data());
        // Two bytes make a sample: "abcd" is written as 2 samples. The text needs an even length,
        // or its last byte would be left out.
        EXPECT_EQ("", outputs_[0]->write(samples, text_.size() / 2, text_.size() / 2));
        AcquisitionResult result;
        // Equal to what was written, so the run counts as having read all it was asked for.
        result.samples_read = text_.size() / 2;
        std::vector<std::string> lines = settle_outputs(outputs_, result, result.samples_read);
        // Messages are added to the report's lines, so a test that expects exactly one line also
        // expects no message.
        for (const std::string &message : result.messages) {
            lines.push_back(message);
        }
        return lines;
    }

  private:
    std::string text_;
    Outputs outputs_;
};

class FreeName : public testing::Test {
  protected:
    // The folder carries the running test's name, which keeps the files of different tests apart.
    void SetUp() override {
        folder_ = ::test::make_temp_folder(testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { fs::remove_all(folder_); }
    // Counts each entry of the folder, so a temporary file left behind shows up as one too many.
    size_t files() const { return static_cast<size_t>(std::distance(fs::directory_iterator(folder_), {})); }
    fs::path folder_;
};

TEST_F(FreeName, IsTheNameAskedWhileNothingTakesIt) {
    Recording recording(folder_ / "take.raw", false, "abcd");
    const std::vector<std::string> lines = recording.finish();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("wrote       " + (folder_ / "take.raw").u8string() + " (raw)", lines[0]);
    EXPECT_EQ("abcd", contents(folder_ / "take.raw"));
    EXPECT_EQ(1u, files());
}

TEST_F(FreeName, KeepsAUsersFileWrittenDuringTheRecording) {
    Recording recording(folder_ / "take.raw", false, "abcd");
    write_file(folder_ / "take.raw", "the user's");
    const std::vector<std::string> lines = recording.finish();
    EXPECT_EQ("the user's", contents(folder_ / "take.raw"));
    // The number goes before the extension and starts at 2.
    EXPECT_EQ("abcd", contents(folder_ / "take (2).raw"));
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("wrote       " + (folder_ / "take (2).raw").u8string() + " (raw); another file took the name '" +
                  (folder_ / "take.raw").u8string() + "' during the recording and is left as it is",
              lines[0]);
    EXPECT_EQ(2u, files());
}

// Two panels on one folder, both recording into one name.
TEST_F(FreeName, TwoRecordingsIntoOneNameKeepBoth) {
    Recording first(folder_ / "shared", false, "1111");
    Recording second(folder_ / "shared", false, "2222");
    Recording third(folder_ / "shared", false, "3333");
    // Names are given out in the order the recordings finish: the first finds "shared" free, the
    // next two find it taken and move on to (2) and (3). Without an extension the number ends the
    // name.
    EXPECT_EQ(1u, first.finish().size());
    EXPECT_EQ(1u, second.finish().size());
    EXPECT_EQ(1u, third.finish().size());
    EXPECT_EQ("1111", contents(folder_ / "shared"));
    EXPECT_EQ("2222", contents(folder_ / "shared (2)"));
    EXPECT_EQ("3333", contents(folder_ / "shared (3)"));
    EXPECT_EQ(3u, files());
}

TEST_F(FreeName, WithoutOneTheFileStaysUnderItsTemporaryName) {
    Recording recording(folder_ / "take.raw", false, "abcd");
    write_file(folder_ / "take.raw", "taken");
    // Takes the numbers from 2 to name_attempts + 1, as many as are tried, so that no free name is
    // found.
    for (int number = 2; number < 2 + name_attempts; ++number) {
        write_file(folder_ / ("take (" + std::to_string(number) + ").raw"), "taken");
    }
    const std::vector<std::string> lines = recording.finish();
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("the complete file stays as")) << lines[0];
    // The test does not ask for the temporary name but finds the file by its contents. Exactly one
    // may hold the recording, and the others must still read "taken".
    size_t kept = 0;
    for (const auto &entry : fs::directory_iterator(folder_)) {
        const std::string text = contents(entry.path());
        EXPECT_TRUE(text == "taken" || text == "abcd") << entry.path();
        kept += text == "abcd" ? 1 : 0;
    }
    EXPECT_EQ(1u, kept);
}

// The recorder replaces its target, as its manual says.
TEST_F(FreeName, AnOutputThatReplacesTakesTheNameWhateverTookItMeanwhile) {
    Recording recording(folder_ / "take.raw", true, "abcd");
    write_file(folder_ / "take.raw", "the user's");
    EXPECT_EQ(1u, recording.finish().size());
    EXPECT_EQ("abcd", contents(folder_ / "take.raw"));
    // One file means that neither a numbered neighbour nor a temporary file is left beside the
    // replaced target.
    EXPECT_EQ(1u, files());
}

} // namespace
} // namespace recording
