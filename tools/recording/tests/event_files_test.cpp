// The event recorder as the recorder and the panel use it: each event to a
// file named from the pattern by its first frame's time, to the log and to
// the caller, described with the run's losses so far.
#include "event_files.h"

#include "description.h"
#include "temp_folder.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace recording {
namespace {

namespace fs = std::filesystem;

class EventRecorderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = ::test::make_temp_folder("event-recorder-" +
                                       std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        run = describe_recording("test", {}, 1000, 2, std::nullopt);
        // 2027-01-02T03:04:05Z
        run.started = std::chrono::system_clock::time_point(std::chrono::seconds(1798859045));
        settings.channels = 2;
        settings.pre_frames = 10;
        settings.post_frames = 20;
        settings.holdoff_frames = 20;
        settings.triggers = {{Trigger::Kind::level, 1, 100, Edge::rising}};
    }
    void TearDown() override { fs::remove_all(dir); }

    // 200 frames of 0 but for channel 2 at frame 50.
    static std::vector<int16_t> stream() {
        std::vector<int16_t> samples(400, 0);
        samples[50 * 2 + 1] = 500;
        return samples;
    }

    fs::path dir;
    RecordingDescription run;
    CaptureSettings settings;
};

TEST_F(EventRecorderTest, WritesEachEventToItsFileItsLogLineAndTheCaller) {
    std::vector<EventRecord> seen;
    EventRecorder recorder(settings, {(dir / "%Y%m%d" / "%H%M%S-%f-%n.wav").string(), (dir / "log.jsonl").string()},
                           run, [&seen](const EventRecord &record) { seen.push_back(record); });
    ASSERT_EQ("", recorder.prepare());
    recorder.note_losses(7, 0.02);
    const std::vector<int16_t> samples = stream();
    ASSERT_EQ("", recorder.add(reinterpret_cast<const uint8_t *>(samples.data()), 400));
    ASSERT_EQ("", recorder.finish());

    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(1u, seen[0].number);
    EXPECT_EQ("2027-01-02T03:04:05.050000Z", utc_text(seen[0].trigger_time));
    EXPECT_EQ(40u, seen[0].event.first_frame);
    EXPECT_EQ(500, seen[0].event.peak);
    EXPECT_EQ(nullptr, seen[0].event.samples);
    // Named by its first frame's time, 40 ms into the run.
    const fs::path file = dir / "20270102" / "030405-040-000001.wav";
    EXPECT_EQ(file.string(), seen[0].file);

    const acquire::test::WavFile wav = acquire::test::read_wav(acquire::test::file_bytes(file.string()));
    ASSERT_EQ(60u, wav.samples.size());
    EXPECT_EQ(500, wav.samples[10 * 2 + 1]);
    EXPECT_NE(std::string::npos, wav.description.find("\"start\":\"2027-01-02T03:04:05.040000Z\"")) << wav.description;
    EXPECT_NE(std::string::npos,
              wav.description.find("\"run_start\":\"2027-01-02T03:04:05.000000Z\",\"first_frame\":40,"))
        << wav.description;
    EXPECT_NE(std::string::npos, wav.description.find("\"samples_lost\":7,\"first_loss_s\":0.02")) << wav.description;

    std::ifstream log(dir / "log.jsonl");
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    EXPECT_EQ(0u, line.rfind("{\"number\":1,\"time\":\"2027-01-02T03:04:05.050000Z\",\"trigger_frame\":50,", 0))
        << line;
    EXPECT_FALSE(std::getline(log, line)) << "one line an event";
}

// The CSV log gives the peak in the channel's unit and quotes a name as
// spreadsheets read it back.
TEST_F(EventRecorderTest, TheCsvLogHasTheChannelsNameAndUnit) {
    run.setup = parse_channel_setup(R"({"card": {"volts_per_count": 0.001}, "channels": [{"name": "a"},
        {"name": "hammer, \"left\"", "sensitivity": "100 mV/g"}]})");
    EventRecorder recorder(settings, {"", (dir / "log.csv").string()}, run);
    ASSERT_EQ("", recorder.prepare());
    const std::vector<int16_t> samples = stream();
    ASSERT_EQ("", recorder.add(reinterpret_cast<const uint8_t *>(samples.data()), 400));
    ASSERT_EQ("", recorder.finish());
    std::ifstream log(dir / "log.csv");
    std::string header;
    std::string line;
    ASSERT_TRUE(std::getline(log, header));
    ASSERT_TRUE(std::getline(log, line));
    EXPECT_EQ("1,2027-01-02T03:04:05.050000Z,50,40,30,2,\"hammer, \"\"left\"\"\",500,5,g,true,0,", line);
}

// The panel's list needs no file and no log.
TEST_F(EventRecorderTest, WithoutFilesOrLogTheCallerStillSeesEachEvent) {
    std::vector<EventRecord> seen;
    EventRecorder recorder(settings, {}, run, [&seen](const EventRecord &record) { seen.push_back(record); });
    ASSERT_EQ("", recorder.prepare());
    const std::vector<int16_t> samples = stream();
    ASSERT_EQ("", recorder.add(reinterpret_cast<const uint8_t *>(samples.data()), 400));
    ASSERT_EQ("", recorder.finish());
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("", seen[0].file);
    EXPECT_TRUE(fs::is_empty(dir));
}

} // namespace
} // namespace recording
