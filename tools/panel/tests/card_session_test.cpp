// The card session against the simulated card 0 in real time: a recording
// that is ended early, from the page or by ending the card, is complete
// with what it holds, and the card is stopped and closed after.
#include "card_session.h"
#include "messages.h"
#include "description.h"

#include "card_lock.h"

#include "host_cards.h"
#include "sim_transients.h"
#include "temp_folder.h"
#include "wav_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <ostream>
#include <thread>
#include <vector>

#include <unistd.h>

namespace panel {
namespace {

constexpr int32_t rate = 48000;

// Waits on the clock, in short sleeps, until done() or the deadline.
template <typename Done> bool wait_until(Done done, std::chrono::seconds deadline = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct EarlyEnd {
    const char *name;
    // 0: until stopped.
    double seconds;
    // Else the card is stopped, as Ctrl-C and the last browser going do.
    bool stop_recording_only;
    // The outcome's last line, %s standing for the seconds recorded.
    const char *said;
};

void PrintTo(const EarlyEnd &end, std::ostream *os) { *os << end.name; }

class RecordingEndedEarly : public ::testing::TestWithParam<EarlyEnd> {};

TEST_P(RecordingEndedEarly, IsCompleteWithEverySampleItHolds) {
    const EarlyEnd &end = GetParam();
    const simcard::HostCards cards({0}, simcard::paced);
    const std::filesystem::path folder = ::test::make_temp_folder("panel-session");
    {
        CardSession session(folder.u8string(), [] {});
        ASSERT_EQ("", session.start({0, 1, rate, 0, 1}));
        ASSERT_TRUE(wait_until([&] { return session.tap()->total() > 0; }));
        ASSERT_EQ("", session.start_recording({recording::OutputFormat::wav, "early.wav", end.seconds}));
        ASSERT_TRUE(wait_until([&] { return session.status().recording.samples >= rate / 10; }));
        if (end.stop_recording_only) {
            session.stop_recording();
            EXPECT_TRUE(session.running());
        } else {
            session.stop();
        }
        session.stop("a second stop");
        session.wait();
        const SessionStatus status = session.status();
        EXPECT_FALSE(status.running);
        EXPECT_TRUE(status.problems.empty()) << status.problems.front();
        ASSERT_EQ(2u, status.recording.outcome.size());
        EXPECT_EQ(0u, status.recording.outcome[0].rfind("wrote", 0)) << status.recording.outcome[0];

        const acquire::test::WavFile wav =
            acquire::test::read_wav(acquire::test::file_bytes((folder / "early.wav").string()));
        EXPECT_EQ("", wav.header_error);
        ASSERT_GE(wav.samples.size(), size_t{rate / 10});
        char said[200];
        std::snprintf(said, sizeof said, end.said, static_cast<double>(wav.samples.size()) / rate);
        EXPECT_EQ(said, status.recording.outcome[1]);
        if (end.seconds > 0) {
            EXPECT_LT(wav.samples.size(), size_t{rate} * end.seconds);
        }
        const sim_config config{1, rate / 1000, 0};
        for (size_t i = 0; i < wav.samples.size(); ++i) {
            ASSERT_EQ(static_cast<int16_t>(sim_sample(&config, status.recording.first_frame + i)), wav.samples[i])
                << "sample " << i;
        }
    }
    size_t files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        ++files;
        EXPECT_EQ("early.wav", entry.path().filename().string()) << "left behind";
    }
    EXPECT_EQ(1u, files);
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RecordingEndedEarly,
    ::testing::Values(EarlyEnd{"open_ended_by_stop_recording", 0, true, "%.3f s recorded, until Stop recording"},
                      EarlyEnd{"timed_by_stop_recording", 60, true,
                               "stopped early: %.3f s recorded of the 60.000 s asked, by Stop recording"},
                      EarlyEnd{"open_ended_by_stopping_the_card", 0, false, "%.3f s recorded, until Stop"},
                      EarlyEnd{"timed_by_stopping_the_card", 60, false,
                               "stopped early: %.3f s recorded of the 60.000 s asked, by Stop"}));

class Session : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = ::test::make_temp_folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(folder_)) {
            names.push_back(entry.path().filename().u8string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    const simcard::HostCards cards_{{0}, simcard::paced};
    std::filesystem::path folder_;
};

TEST_F(Session, ATimedRecordingSaysItLastedAsAsked) {
    CardSession session(folder_.u8string(), [] {});
    ASSERT_EQ("", session.start({0, 1, rate, 0, 1}));
    ASSERT_EQ("", session.start_recording({recording::OutputFormat::raw, "short.raw", 0.1}));
    ASSERT_TRUE(wait_until([&] { return !session.recording(); }));
    const std::vector<std::string> outcome = session.status().recording.outcome;
    ASSERT_EQ(2u, outcome.size());
    EXPECT_EQ("0.100 s recorded, as asked", outcome[1]);
    EXPECT_EQ((std::vector<std::string>{"short.raw", "short.raw.json"}), files());
    // The recording describes itself as the recorder's files do.
    std::ifstream described(folder_ / "short.raw.json");
    const std::string json{std::istreambuf_iterator<char>(described), std::istreambuf_iterator<char>()};
    EXPECT_NE(std::string::npos, json.find("\"tool\":{\"name\":\"corvane-panel\"")) << json;
    EXPECT_NE(std::string::npos, json.find("\"card\":{\"number\":0,\"mode\":1,")) << json;
    const std::string today = recording::utc_text(std::chrono::system_clock::now()).substr(0, 10);
    EXPECT_NE(std::string::npos, json.find("\"start\":\"" + today + "T")) << json;
    EXPECT_NE(std::string::npos,
              json.find("\"end\":{\"outcome\":\"complete\",\"why\":null,\"frames\":" + std::to_string(rate / 10)))
        << json;
}

// A setup of two channels: a stream of one is refused before the card
// starts; with two the status gives each channel's unit and the recording
// carries the setup.
TEST_F(Session, TheChannelSetupFitsEachStartAndGoesIntoTheStatusAndTheRecording) {
    CardSession session(folder_.u8string(), [] {});
    session.use_channel_setup(recording::parse_channel_setup(
        R"({"card": {"volts_per_count": 0.001}, "channels": [{"name": "x", "sensitivity": "100 mV/g"}, {}]})"));
    EXPECT_EQ("the channel setup does not fit: channels: describes 2 channels, the run has 1",
              session.start({0, 1, rate, 0, 1}));
    EXPECT_FALSE(session.status().running);
    ASSERT_EQ("", session.start({0, 1, rate, 0, 2}));
    const std::string status = status_message(session.status(), "here");
    EXPECT_NE(std::string::npos, status.find("\"units\":[{\"name\":\"x\",\"unit\":\"g\",\"perCount\":0.01,")) << status;
    EXPECT_NE(std::string::npos, status.find("{\"name\":\"\",\"unit\":\"V\",\"perCount\":0.001,")) << status;
    ASSERT_EQ("", session.start_recording({recording::OutputFormat::raw, "set.raw", 0.05}));
    ASSERT_TRUE(wait_until([&] { return !session.recording(); }));
    std::ifstream described(folder_ / "set.raw.json");
    const std::string json{std::istreambuf_iterator<char>(described), std::istreambuf_iterator<char>()};
    EXPECT_NE(std::string::npos, json.find("\"channel_scales\":[{\"unit\":\"g\",\"per_count\":0.01")) << json;
}

// The page's setup editor: a setup that does not fit the running card is
// refused naming its field, none changes during a recording, and a new one
// reaches the status, with the document for the editor, and the next recording.
TEST_F(Session, TheChannelSetupChangesWhileTheCardRunsBetweenRecordings) {
    CardSession session(folder_.u8string(), [] {});
    ASSERT_EQ("", session.start({0, 1, rate, 0, 1}));
    const auto two = recording::parse_channel_setup(R"({"channels": [{"name": "a"}, {"name": "b"}]})");
    try {
        session.change_channel_setup(two);
        FAIL() << "a setup of two channels fits a stream of one";
    } catch (const recording::SetupError &error) {
        EXPECT_EQ("channels", error.field());
        EXPECT_STREQ("channels: describes 2 channels, the run has 1", error.what());
    }
    EXPECT_FALSE(session.status().setup);
    const auto mic = recording::parse_channel_setup(
        R"({"card": {"volts_per_count": 0.001}, "channels": [{"name": "mic", "sensitivity": "50 mV/Pa"}]})");
    ASSERT_EQ("", session.start_recording({recording::OutputFormat::raw, "counts.raw", 0}));
    EXPECT_EQ("a recording is in progress: stop it before changing the channel setup",
              session.change_channel_setup(mic));
    session.stop_recording();
    EXPECT_EQ("", session.change_channel_setup(mic));
    const std::string status = status_message(session.status(), "here");
    EXPECT_NE(std::string::npos,
              status.find(R"("units":[{"name":"mic","unit":"Pa","perCount":0.02,"soundPressure":true,"inBase":1}])"))
        << status;
    EXPECT_NE(std::string::npos, status.find(R"("setup":{"version":1,"card":{"volts_per_count":0.001},)")) << status;
    ASSERT_EQ("", session.start_recording({recording::OutputFormat::raw, "mic.raw", 0.05}));
    ASSERT_TRUE(wait_until([&] { return !session.recording(); }));
    std::ifstream described(folder_ / "mic.raw.json");
    const std::string json{std::istreambuf_iterator<char>(described), std::istreambuf_iterator<char>()};
    EXPECT_NE(std::string::npos, json.find("\"channel_scales\":[{\"unit\":\"Pa\",\"per_count\":0.02")) << json;
    EXPECT_EQ("", session.change_channel_setup(std::nullopt));
    EXPECT_EQ(std::string::npos, status_message(session.status(), "here").find("\"units\""));
}

// The panel replaces no file, its raw recording's description included.
TEST_F(Session, ARawRecordingsDescriptionReplacesNoFile) {
    std::ofstream(folder_ / "kept.raw.json") << "mine";
    CardSession session(folder_.u8string(), [] {});
    ASSERT_EQ("", session.start({0, 1, rate, 0, 1}));
    ASSERT_EQ("", session.start_recording({recording::OutputFormat::raw, "kept.raw", 0.05}));
    ASSERT_TRUE(wait_until([&] { return !session.recording(); }));
    const std::vector<std::string> outcome = session.status().recording.outcome;
    std::ifstream mine(folder_ / "kept.raw.json");
    EXPECT_EQ("mine", std::string(std::istreambuf_iterator<char>(mine), std::istreambuf_iterator<char>()));
    const std::vector<std::string> names = files();
    ASSERT_EQ(3u, names.size());
    EXPECT_EQ("kept.raw", names[0]);
    EXPECT_EQ("kept.raw.json", names[1]);
    EXPECT_EQ(0u, names[2].rfind("kept.raw.json.", 0)) << names[2];
    const bool said = std::any_of(outcome.begin(), outcome.end(), [&](const std::string &line) {
        return line.find("is left as it is; the description is ") != std::string::npos &&
               line.find(names[2]) != std::string::npos;
    });
    EXPECT_TRUE(said) << ::testing::PrintToString(outcome);
}

// A length that rounds to no frame would otherwise record until stopped.
TEST_F(Session, ALengthShorterThanOneFrameIsRefused) {
    CardSession session(folder_.u8string(), [] {});
    ASSERT_EQ("", session.start({0, 1, rate, 0, 1}));
    for (const double seconds : {1e-9, 0.4 / rate}) {
        const std::string why = session.start_recording({recording::OutputFormat::raw, "tiny.raw", seconds});
        EXPECT_NE(std::string::npos, why.find("shorter than one frame at 48000 frames per second")) << why;
        EXPECT_FALSE(session.recording());
    }
    ASSERT_EQ("", session.start_recording({recording::OutputFormat::raw, "one.raw", 0.6 / rate}));
    ASSERT_TRUE(wait_until([&] { return !session.recording(); }));
    EXPECT_EQ(2u, std::filesystem::file_size(folder_ / "one.raw"));
}

// A recording asked for while the card stops either is settled with the
// run or is refused: the status never shows a stopped card recording.
TEST_F(Session, NoRecordingOutlivesTheRunItStartedIn) {
    CardSession session(folder_.u8string(), [] {});
    for (int run = 0; run < 5; ++run) {
        ASSERT_EQ("", session.start({0, 1, rate, 0, 1}));
        ASSERT_TRUE(wait_until([&] { return session.tap()->total() > 0; }));
        std::atomic<bool> done{false};
        std::thread recorder([&] {
            for (int take = 0; !done; ++take) {
                session.start_recording(
                    {recording::OutputFormat::raw, "run" + std::to_string(run) + "-" + std::to_string(take), 0});
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        session.stop();
        session.wait();
        done = true;
        recorder.join();
        const SessionStatus status = session.status();
        EXPECT_FALSE(status.running);
        EXPECT_FALSE(status.recording.active) << "run " << run;
        EXPECT_FALSE(session.recording()) << "run " << run;
    }
    for (const std::string &name : files()) {
        EXPECT_EQ(std::string::npos, name.find(".partial")) << name;
    }
}

// ---- split recordings

// A recording split every 0.1 s into files named by a pattern: file k+1's
// first frame follows file k's last, each file holds the card's signal and
// says where it begins in the run, and with keep only the newest stay.
TEST_F(Session, ASplitRecordingIsFilesWithoutAGap) {
    CardSession session(folder_.u8string(), [] {});
    ASSERT_EQ("", session.start({0, 1, rate, 0, 1}));
    RecordingRequest request{recording::OutputFormat::wav, "%Y/part-%2n", 0.55};
    request.split_seconds = 0.1;
    request.keep = 4;
    ASSERT_EQ("", session.start_recording(request));
    ASSERT_TRUE(wait_until([&] { return !session.recording(); }));
    const RecordingStatus status = session.status().recording;
    EXPECT_EQ(6u, status.files_done);
    const std::string year = recording::utc_text(std::chrono::system_clock::now()).substr(0, 4);
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder_ / year)) {
        names.push_back(entry.path().filename().u8string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ((std::vector<std::string>{"part-03.wav", "part-04.wav", "part-05.wav", "part-06.wav"}), names);
    EXPECT_EQ((std::vector<std::string>{year}), files());
    EXPECT_EQ(year + "/part-06.wav", status.file);
    EXPECT_EQ((folder_ / year / "part-06.wav").u8string(), session.written_file(status.file));
    const sim_config config{1, rate / 1000, 0};
    for (uint64_t number = 3; number <= 6; ++number) {
        const std::string name = "part-0" + std::to_string(number) + ".wav";
        const acquire::test::WavFile wav =
            acquire::test::read_wav(acquire::test::file_bytes((folder_ / year / name).string()));
        EXPECT_EQ("", wav.header_error) << name;
        ASSERT_EQ(number == 6 ? rate / 20 : rate / 10, wav.samples.size()) << name;
        const uint64_t first = (number - 1) * (rate / 10);
        for (size_t i = 0; i < wav.samples.size(); ++i) {
            ASSERT_EQ(static_cast<int16_t>(sim_sample(&config, status.first_frame + first + i)), wav.samples[i])
                << name << " sample " << i;
        }
        EXPECT_NE(std::string::npos, wav.description.find("\"first_frame\":" + std::to_string(first)))
            << wav.description;
        EXPECT_NE(std::string::npos, wav.description.find("\"file_number\":" + std::to_string(number)))
            << wav.description;
    }
    const std::string said = ::testing::PrintToString(status.outcome);
    EXPECT_NE(std::string::npos, said.find("0.550 s recorded, as asked")) << said;
}

TEST_F(Session, ASplitThatCannotWorkIsRefused) {
    CardSession session(folder_.u8string(), [] {});
    ASSERT_EQ("", session.start({0, 1, rate, 0, 1}));
    const auto split = [](const char *name, double every, uint32_t keep) {
        RecordingRequest request{recording::OutputFormat::wav, name, 0};
        request.split_seconds = every;
        request.keep = keep;
        return request;
    };
    const struct {
        const char *what;
        RecordingRequest request;
        const char *said;
    } cases[] = {
        {"keep without a split", split("one.wav", 0, 3), "keeping the newest files is for a recording split"},
        {"a negative split", split("p-%n.wav", -1, 0), "split every 0 (never) to 86,400 seconds"},
        {"a split shorter than a frame", split("p-%n.wav", 1e-6, 0), "a file of"},
        {"names that repeat", split("p-%S.wav", 60, 0), "can give two files of one run the same name"},
        {"an unknown field", split("p-%q.wav", 1, 0), "%q"},
        {"a folder outside", split("../p-%n.wav", 1, 0), ".."},
        {"a folder without a split", split("%Y/p.wav", 0, 0), "not a plain file name"},
    };
    for (const auto &c : cases) {
        const std::string why = session.start_recording(c.request);
        EXPECT_NE(std::string::npos, why.find(c.said)) << c.what << ": " << why;
        EXPECT_FALSE(session.recording()) << c.what;
    }
    session.stop();
    session.wait();
    EXPECT_TRUE(files().empty()) << ::testing::PrintToString(files());
}

// ---- record on trigger

CaptureRequest capture_of(const std::string &name, double pre, double post, double holdoff) {
    CaptureRequest request;
    request.name = name;
    request.level = 0;
    request.pre_seconds = pre;
    request.post_seconds = post;
    request.holdoff_seconds = holdoff;
    return request;
}

// The mode-1 sine of 48 frames a period rises through 0 once a period, so
// that with a hold-off of whole periods every event starts its own: each
// file holds exactly pre + post frames of the card's signal, the trigger's
// frame at index pre the first at or above the level after one below it.
TEST_F(Session, EachEventIsAFileOfPrePlusPostFramesAroundItsTrigger) {
    CardSession session(folder_.u8string(), [] {});
    ASSERT_EQ("", session.start({0, 1, rate, 0, 1}));
    ASSERT_TRUE(wait_until([&] { return session.tap()->total() > 0; }));
    constexpr uint64_t pre = 480;
    constexpr uint64_t post = 960;
    CaptureRequest request = capture_of("./ev-%3n.wav", 0.01, 0.02, 0.1);
    request.log = "events.CSV";
    ASSERT_EQ("", session.start_capture(request));
    ASSERT_TRUE(wait_until([&] { return session.status().capture.events >= 5; }));
    session.stop_capture();
    const CaptureStatus capture = session.status().capture;
    EXPECT_FALSE(capture.active);
    ASSERT_GE(capture.listed.size(), 4u);
    ASSERT_EQ(capture.events, capture.listed.size());
    const sim_config config{1, rate / 1000, 0};
    for (size_t e = 0; e < capture.listed.size(); ++e) {
        const ListedEvent &event = capture.listed[e];
        char name[32];
        std::snprintf(name, sizeof name, "ev-%03zu.wav", e + 1);
        EXPECT_EQ(name, event.file);
        EXPECT_EQ(e + 1, event.number);
        EXPECT_TRUE(
            std::filesystem::equivalent(std::filesystem::u8path(session.written_file(event.file)), folder_ / name))
            << session.written_file(event.file);
        if (e > 0) {
            EXPECT_EQ(capture.listed[e - 1].trigger_frame + 4800, event.trigger_frame) << "event " << e + 1;
        }
        const acquire::test::WavFile wav =
            acquire::test::read_wav(acquire::test::file_bytes((folder_ / name).string()));
        EXPECT_EQ("", wav.header_error) << name;
        // Armed less than pre before it, the first has fewer frames before
        // its trigger; stopped less than post after it, the last fewer after.
        if (!event.complete) {
            EXPECT_TRUE(e == 0 || e + 1 == capture.listed.size()) << "event " << e + 1 << " cut short";
            EXPECT_EQ(event.frames, wav.samples.size()) << name;
            continue;
        }
        EXPECT_EQ(event.first_frame + pre, event.trigger_frame);
        ASSERT_EQ(pre + post, wav.samples.size()) << name;
        EXPECT_EQ(pre + post, event.frames);
        EXPECT_LT(wav.samples[pre - 1], 0) << name;
        EXPECT_GE(wav.samples[pre], 0) << name;
        EXPECT_EQ(32767, event.peak) << name;
        for (size_t i = 0; i < wav.samples.size(); ++i) {
            ASSERT_EQ(static_cast<int16_t>(sim_sample(&config, capture.first_frame + event.first_frame + i)),
                      wav.samples[i])
                << name << " sample " << i;
        }
        EXPECT_NE(std::string::npos, wav.description.find("\"tool\":{\"name\":\"corvane-panel\"")) << wav.description;
        EXPECT_NE(std::string::npos, wav.description.find("\"event\":{\"number\":" + std::to_string(event.number) +
                                                          ",\"first_frame\":" + std::to_string(event.first_frame)))
            << wav.description;
    }
    ASSERT_EQ(1u, capture.outcome.size()) << ::testing::PrintToString(capture.outcome);
    EXPECT_EQ(std::to_string(capture.events) + " events captured into ./ev-%3n.wav, until Disarm", capture.outcome[0]);
    // A line an event in the log, the header above.
    EXPECT_EQ("events.CSV", capture.log);
    std::ifstream log(folder_ / "events.CSV");
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(capture.events + 1, lines.size());
    EXPECT_EQ(0u, lines[0].rfind("number,time,trigger_frame,", 0)) << lines[0];
    EXPECT_NE(std::string::npos, lines[2].find("ev-002.wav")) << lines[2];
}

// An event still open when the capture ends is written with what it holds
// and marked so; the card's stop ends the capture as Disarm does.
TEST_F(Session, AnEventOpenAtTheEndIsCompletedWithWhatItHolds) {
    CardSession session(folder_.u8string(), [] {});
    ASSERT_EQ("", session.start({0, 1, rate, 0, 1}));
    ASSERT_TRUE(wait_until([&] { return session.tap()->total() > 0; }));
    CaptureRequest request = capture_of("open-%n.csv", 0, 30, 60);
    request.format = recording::OutputFormat::csv;
    ASSERT_EQ("", session.start_capture(request));
    const uint64_t armed = session.tap()->total();
    ASSERT_TRUE(wait_until([&] { return session.tap()->total() > uint64_t{rate} / 5 + armed; }));
    session.stop();
    session.wait();
    const CaptureStatus capture = session.status().capture;
    EXPECT_FALSE(capture.active);
    ASSERT_EQ(1u, capture.listed.size());
    const ListedEvent &event = capture.listed.front();
    EXPECT_FALSE(event.complete);
    EXPECT_EQ("open-000001.csv", event.file);
    EXPECT_EQ(event.first_frame, event.trigger_frame);
    EXPECT_GT(event.frames, 0u);
    EXPECT_LT(event.frames, uint64_t{rate} * 30);
    std::ifstream csv(folder_ / event.file);
    const std::string text{std::istreambuf_iterator<char>(csv), std::istreambuf_iterator<char>()};
    EXPECT_NE(std::string::npos, text.find("\"outcome\":\"interrupted\"")) << text.substr(0, 2000);
    EXPECT_EQ("1 event captured into open-%n.csv, until Stop", capture.outcome.at(0));
}

// The simulated card's bursts at their seeded times: each burst between
// the first event and the last is captured once, triggered on its first
// sample at or above the level.
TEST_F(Session, EveryBurstOfTheTransientSignalIsCapturedOnce) {
    CardSession session(folder_.u8string(), [] {});
    ASSERT_EQ("", session.start({0, 0, rate, 1, 1}));
    ASSERT_TRUE(wait_until([&] { return session.tap()->total() > 0; }));
    // A hold-off longer than a burst crosses the level (8 ms), shorter than
    // bursts come apart.
    CaptureRequest request = capture_of("burst-%n.raw", 0.01, 0.04, 0.01);
    request.format = recording::OutputFormat::raw;
    request.level = 4000;
    ASSERT_EQ("", session.start_capture(request));
    ASSERT_TRUE(wait_until([&] { return session.status().capture.events >= 6; }, std::chrono::seconds(20)));
    session.stop_capture();
    const CaptureStatus capture = session.status().capture;
    const sim_config config{0, rate / 1000, 1};
    const uint64_t first = capture.first_frame + capture.listed.front().trigger_frame;
    const uint64_t last = capture.first_frame + capture.listed.back().trigger_frame;
    std::vector<sim_transient> bursts(100);
    bursts.resize(sim_transients_between(&config, first - rate / 10, last + 1, bursts.data(), bursts.size()));
    std::vector<uint64_t> expected;
    for (const sim_transient &burst : bursts) {
        const uint64_t reaching = sim_transient_first_reaching(&config, &burst, 4000);
        if (reaching >= first && reaching <= last) {
            expected.push_back(reaching);
        }
    }
    std::vector<uint64_t> captured;
    for (const ListedEvent &event : capture.listed) {
        captured.push_back(capture.first_frame + event.trigger_frame);
    }
    EXPECT_EQ(expected, captured);
}

// With a setup the level is in the channel's unit: 0.01 g a count here.
TEST_F(Session, TheTriggerLevelIsInTheChannelsUnit) {
    CardSession session(folder_.u8string(), [] {});
    session.use_channel_setup(recording::parse_channel_setup(
        R"({"card": {"volts_per_count": 0.001}, "channels": [{"name": "x", "sensitivity": "100 mV/g"}]})"));
    ASSERT_EQ("", session.start({0, 1, rate, 0, 1}));
    CaptureRequest request = capture_of("g-%n.wav", 0.001, 0.001, 0.01);
    request.level = 400;
    const std::string why = session.start_capture(request);
    EXPECT_NE(std::string::npos, why.find("the level 400 g is out of the channel's range, -327.68 to 327.67 g")) << why;
    request.level = 100;
    ASSERT_EQ("", session.start_capture(request));
    ASSERT_TRUE(wait_until([&] { return session.status().capture.events >= 3; }));
    session.stop_capture();
    const ListedEvent event = session.status().capture.listed.at(1);
    const acquire::test::WavFile wav =
        acquire::test::read_wav(acquire::test::file_bytes((folder_ / event.file).string()));
    const size_t trigger = event.trigger_frame - event.first_frame;
    ASSERT_EQ(48u, trigger);
    ASSERT_EQ(96u, wav.samples.size());
    EXPECT_LT(wav.samples[trigger - 1], 10000);
    EXPECT_GE(wav.samples[trigger], 10000);
}

// What cannot work is refused before anything is armed or written.
TEST_F(Session, ACaptureThatCannotWorkIsRefused) {
    CardSession session(folder_.u8string(), [] {});
    EXPECT_EQ("start the card first", session.start_capture(capture_of("e-%n.wav", 0.1, 0.1, 0)));
    ASSERT_EQ("", session.start({0, 1, rate, 0, 2}));
    const auto with = [](CaptureRequest request, auto change) {
        change(request);
        return request;
    };
    const CaptureRequest good = capture_of("e-%n.wav", 0.1, 0.1, 0.5);
    const struct {
        const char *what;
        CaptureRequest request;
        const char *said;
    } cases[] = {
        {"no name", with(good, [](CaptureRequest &r) { r.name = ""; }), "events need a name pattern"},
        {"an unknown field", with(good, [](CaptureRequest &r) { r.name = "e-%q.wav"; }), "%q"},
        {"a folder outside", with(good, [](CaptureRequest &r) { r.name = "../e-%n.wav"; }), ".."},
        {"names that repeat", with(good, [](CaptureRequest &r) { r.name = "same.wav"; }), "same"},
        {"another format's extension", with(good, [](CaptureRequest &r) { r.name = "e-%n.csv"; }),
         "has the extension of another format"},
        {"a channel beyond the stream's", with(good, [](CaptureRequest &r) { r.channel = 2; }),
         "the trigger: channel 3 is not one of the stream's channels, 1 to 2"},
        {"a level beyond the samples'", with(good, [](CaptureRequest &r) { r.level = 40000; }),
         "the trigger: the level 40000 counts is out of the channel's range, -32768 to 32767 counts"},
        {"an RMS level of 0", with(good, [](CaptureRequest &r) { r.trigger = "rms"; }), "out of the channel's range"},
        {"an RMS window of no frame",
         with(good,
              [](CaptureRequest &r) {
                  r.trigger = "rms";
                  r.level = 100;
                  r.rms_seconds = 0;
              }),
         "the RMS window is above 0 to 3,600 seconds"},
        {"an unknown trigger", with(good, [](CaptureRequest &r) { r.trigger = "sideways"; }), "not 'sideways'"},
        {"a negative pre", with(good, [](CaptureRequest &r) { r.pre_seconds = -1; }), "the time before the trigger"},
        {"a post that is not a number", with(good, [](CaptureRequest &r) { r.post_seconds = std::nan(""); }),
         "the time after the trigger"},
        {"an infinite hold-off",
         with(good, [](CaptureRequest &r) { r.holdoff_seconds = std::numeric_limits<double>::infinity(); }),
         "the hold-off"},
        {"a log in another folder", with(good, [](CaptureRequest &r) { r.log = "../events.csv"; }),
         "is not a plain file name"},
        {"a log of another format", with(good, [](CaptureRequest &r) { r.log = "events.txt"; }),
         "an event log's name ends in .csv or .jsonl, not 'events.txt'"},
        {"an event longer than the panel keeps", with(good, [](CaptureRequest &r) { r.pre_seconds = 600; }),
         "is longer than the panel keeps"},
    };
    for (const auto &c : cases) {
        const std::string why = session.start_capture(c.request);
        EXPECT_NE(std::string::npos, why.find(c.said)) << c.what << ": " << why;
        EXPECT_FALSE(session.status().capture.active) << c.what;
    }
    ASSERT_EQ("", session.start_capture(good));
    EXPECT_EQ("events are being captured: disarm first", session.start_capture(good));
    session.stop();
    session.wait();
    EXPECT_TRUE(files().empty()) << ::testing::PrintToString(files());
}

// A card is reported running only once it has opened: never one that does
// not open, and a present one once its samples come.
TEST(CardStatus, SaysRunningOnlyOnceTheCardOpened) {
    const simcard::HostCards cards({0}, simcard::paced);
    const std::filesystem::path folder = ::test::make_temp_folder("panel-status");
    CardSession *watched = nullptr;
    bool ever_running = false;
    CardSession session(folder.u8string(), [&] { ever_running = ever_running || watched->status().running; });
    watched = &session;

    ASSERT_EQ("", session.start({5, 1, rate, 0, 1}));
    EXPECT_FALSE(session.status().running) << "card 5 running before it opened";
    session.wait();
    const SessionStatus absent = session.status();
    EXPECT_FALSE(ever_running) << "card 5 was said to run";
    EXPECT_FALSE(absent.running || absent.opening);
    ASSERT_EQ(1u, absent.problems.size());
    EXPECT_EQ(0u, absent.problems[0].rfind("no card 5: it cannot be opened: the simulation serves card 0 only", 0))
        << absent.problems[0];

    ASSERT_EQ("", session.start({0, 1, rate, 0, 1}));
    EXPECT_FALSE(session.status().running) << "card 0 running before it opened";
    ASSERT_TRUE(wait_until([&] { return session.status().running; }));
    EXPECT_GT(session.tap()->total(), 0u) << "running with no sample read";
    session.stop();
    session.wait();
    std::filesystem::remove_all(folder);
}

// A card another program reads is not opened under it: the session says
// who has it and does not run, and the card still shows as there.
TEST(CardInUse, IsNotStartedAndSaysWhoHasIt) {
    const simcard::HostCards cards({0}, simcard::paced);
    const std::filesystem::path folder = ::test::make_temp_folder("panel-card-in-use");
    recording::CardLock other_program;
    ASSERT_EQ("", other_program.take(0));
    {
        CardSession session(folder.u8string(), [] {});
        ASSERT_EQ("", session.start({0, 1, rate, 0, 1}));
        session.wait();
        const SessionStatus status = session.status();
        EXPECT_FALSE(status.running);
        ASSERT_EQ(1u, status.problems.size());
        EXPECT_EQ("card 0 is in use by process " + std::to_string(getpid()) + "; it reads one program at a time",
                  status.problems[0]);
        EXPECT_EQ(std::vector<int32_t>{0}, session.cards_that_open());
        EXPECT_EQ(0u, session.tap()->total());
    }
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace panel
