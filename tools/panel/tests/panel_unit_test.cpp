#include "messages.h"
#include "panel.h"
#include "recording_name.h"
#include "request_checks.h"
#include "sample_tap.h"
#include "temp_folder.h"
#include "views.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace panel {
namespace {

// ---- what every request must show

struct RequestCase {
    const char *what;
    const char *host;
    const char *origin; // null: none sent
    const char *target;
    bool served;
};

void check_cases(const RequestChecks &checks, const std::vector<RequestCase> &cases) {
    for (const RequestCase &c : cases) {
        const auto origin = c.origin ? std::optional<std::string>(c.origin) : std::nullopt;
        const std::string refusal = checks.refusal(c.host, origin, c.target);
        EXPECT_EQ(c.served, refusal.empty()) << c.what << ": " << refusal;
    }
}

TEST(RequestChecks, LoopbackTakesItsOwnAddressesAndNoForeignSite) {
    const RequestChecks checks({"127.0.0.1", 8417}, "");
    check_cases(checks, {
                            {"the address", "127.0.0.1:8417", nullptr, "/", true},
                            {"localhost", "localhost:8417", nullptr, "/", true},
                            {"localhost in capitals", "LOCALHOST:8417", nullptr, "/", true},
                            {"the page's own origin", "127.0.0.1:8417", "http://127.0.0.1:8417", "/ws", true},
                            {"another loopback address", "127.0.0.2:8417", nullptr, "/", true},
                            {"a rebinding domain", "rebound.example:8417", nullptr, "/", false},
                            {"a domain that ends in localhost", "evil.localhost.example:8417", nullptr, "/", false},
                            {"another port", "127.0.0.1:8418", nullptr, "/", false},
                            {"no port", "127.0.0.1", nullptr, "/", false},
                            {"no Host at all", "", nullptr, "/", false},
                            {"a foreign origin", "127.0.0.1:8417", "http://other.example", "/ws", false},
                            {"an origin on another port", "127.0.0.1:8417", "http://127.0.0.1:9000", "/ws", false},
                            {"a https origin", "127.0.0.1:8417", "https://127.0.0.1:8417", "/ws", false},
                            {"the null origin", "127.0.0.1:8417", "null", "/ws", false},
                        });
}

TEST(RequestChecks, AnotherAddressAsksForTheToken) {
    const std::string token(32, 'a');
    const RequestChecks checks({"0.0.0.0", 8417}, token);
    check_cases(
        checks,
        {
            {"the socket without the token", "192.0.2.7:8417", nullptr, "/ws", false},
            {"a wrong token", "192.0.2.7:8417", nullptr, "/ws?token=bbb", false},
            {"a token one short", "192.0.2.7:8417", nullptr, ("/ws?token=" + token.substr(1)).c_str(), false},
            {"the token", "192.0.2.7:8417", nullptr, ("/ws?token=" + token).c_str(), true},
            {"the token among others", "192.0.2.7:8417", nullptr, ("/ws?x=1&token=" + token).c_str(), true},
            {"the token's name without it", "192.0.2.7:8417", nullptr, "/ws?token", false},
            {"the page's files, which hold nothing of the card's", "192.0.2.7:8417", nullptr, "/panel.js", true},
            {"a recording without the token", "192.0.2.7:8417", nullptr, "/files/a.wav", false},
            {"a recording with the token", "192.0.2.7:8417", nullptr, ("/files/a.wav?token=" + token).c_str(), true},
            {"the page", "192.0.2.7:8417", nullptr, "/", true},
            {"a rebinding domain with the token", "rebound.example:8417", nullptr, ("/ws?token=" + token).c_str(),
             false},
        });
    // Browsers refuse to open 0.0.0.0 itself.
    EXPECT_TRUE(checks.on_every_address());
    EXPECT_EQ("http://127.0.0.1:8417/?token=" + token, checks.page_address());
    EXPECT_EQ("http://[::1]:8417/?token=" + token, RequestChecks({"::", 8417}, token).page_address());
    const RequestChecks network({"192.0.2.7", 8417}, token);
    EXPECT_FALSE(network.on_every_address());
    EXPECT_EQ("http://192.0.2.7:8417/?token=" + token, network.page_address());
}

TEST(RequestChecks, ListenAddresses) {
    EXPECT_EQ("127.0.0.1", parse_listen("localhost:0")->host);
    EXPECT_EQ(8417, parse_listen("127.0.0.1:8417")->port);
    EXPECT_EQ("::1", parse_listen("[::1]:8417")->host);
    for (const char *bad : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "host.example:80", ":80", "::1:80",
                            "127.0.0.1:8o", "[::1]8417"}) {
        EXPECT_FALSE(parse_listen(bad)) << bad;
    }
    EXPECT_TRUE(is_loopback("127.0.0.1"));
    EXPECT_TRUE(is_loopback("::1"));
    EXPECT_FALSE(is_loopback("0.0.0.0"));
    EXPECT_FALSE(is_loopback("192.0.2.7"));
    EXPECT_EQ(32u, new_token().size());
    EXPECT_NE(new_token(), new_token());
}

// ---- recording names

class RecordingNames : public testing::Test {
  protected:
    void SetUp() override { folder_ = ::test::make_temp_folder("panel-names"); }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_F(RecordingNames, StayInTheFolderAndReplaceNothing) {
    std::ofstream(folder_ / "kept.wav") << "a user's file";
    for (const char *bad : {"",
                            "..",
                            ".",
                            "../up.wav",
                            "a/b.wav",
                            "a\\b.wav",
                            "/tmp/abs.wav",
                            "C:\\abs.wav",
                            "C:abs.wav",
                            ".hidden",
                            "trailing.",
                            "trailing ",
                            "NUL",
                            "nul.wav",
                            "COM1.csv",
                            "con .txt",
                            "a\nb",
                            "kept.wav",
                            "COM\u00b9",
                            "lpt\u00b2.wav",
                            "Com\u00b3 .csv",
                            "LPT\u00b9.raw"}) {
        std::string why;
        EXPECT_EQ("", recording_path(folder_.string(), bad, why)) << "'" << bad << "'";
        EXPECT_FALSE(why.empty()) << bad;
    }
    std::string why;
    EXPECT_EQ((folder_ / "take 1.wav").string(), recording_path(folder_.string(), "take 1.wav", why)) << why;
    // Only the digits and the superscripts one to three make a port.
    for (const char *good : {"COM10.wav", "COM\u2074.wav", "LPT\u00b9x.wav", "COMA.wav"}) {
        EXPECT_NE("", recording_path(folder_.string(), good, why)) << good << ": " << why;
    }
    EXPECT_EQ("", recording_path(folder_.string(), std::string(201, 'a'), why));
    std::ifstream kept(folder_ / "kept.wav");
    std::string content;
    std::getline(kept, content);
    EXPECT_EQ("a user's file", content);
}

TEST_F(RecordingNames, TakeTheFormatsExtension) {
    using recording::OutputFormat;
    const struct {
        const char *name;
        OutputFormat format;
        const char *kept; // empty: refused
    } cases[] = {
        {"take", OutputFormat::wav, "take.wav"},     {"take.wav", OutputFormat::wav, "take.wav"},
        {"TAKE.WAV", OutputFormat::wav, "TAKE.WAV"}, {"take.txt", OutputFormat::wav, ""},
        {"take.csv", OutputFormat::wav, ""},         {"take.csv", OutputFormat::csv, "take.csv"},
        {"take.wav", OutputFormat::csv, ""},         {"take", OutputFormat::csv, "take.csv"},
        {"take.dat", OutputFormat::raw, "take.dat"}, {"take", OutputFormat::raw, "take.raw"},
        {"take.wav", OutputFormat::raw, ""},         {"a.b.c", OutputFormat::raw, "a.b.c"},
    };
    for (const auto &c : cases) {
        std::string why;
        EXPECT_EQ(c.kept, with_format_extension(c.name, c.format, why)) << c.name;
        EXPECT_EQ(std::string(c.kept).empty(), !why.empty()) << c.name << ": " << why;
    }
    std::string why;
    with_format_extension("take.txt", OutputFormat::wav, why);
    EXPECT_EQ("'take.txt' has the extension of another format: a WAV recording's name ends in .wav", why);
}

// ---- the tap and the views

void add_samples(SampleTap &tap, const std::vector<int16_t> &samples) {
    tap.add(reinterpret_cast<const uint8_t *>(samples.data()), samples.size());
}

TEST(SampleTap, KeepsTheLatestAndTellsWhenTheyAreGone) {
    SampleTap tap(100);
    std::vector<int16_t> ramp(250);
    for (size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<int16_t>(i);
    }
    add_samples(tap, {ramp.begin(), ramp.begin() + 70});
    add_samples(tap, {ramp.begin() + 70, ramp.end()});
    EXPECT_EQ(250u, tap.total());
    std::vector<int16_t> read;
    EXPECT_TRUE(tap.read(150, 250, [&](const int16_t *s, size_t n) { read.insert(read.end(), s, s + n); }));
    EXPECT_EQ(std::vector<int16_t>(ramp.begin() + 150, ramp.end()), read);
    EXPECT_FALSE(tap.read(149, 200, [](const int16_t *, size_t) {}));
    EXPECT_FALSE(tap.read(200, 251, [](const int16_t *, size_t) {}));
}

TEST(SampleTap, ReadsManyRangesAtOnce) {
    SampleTap tap(100000);
    std::vector<int16_t> ramp(150000);
    for (size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<int16_t>(i % 30000);
    }
    add_samples(tap, ramp);
    // Across the ring's end, longer than a piece, empty, and side by side.
    const std::vector<std::pair<uint64_t, uint64_t>> ranges = {{50000, 50010},   {99990, 100020},  {100020, 100020},
                                                               {100020, 100025}, {110000, 140000}, {149990, 150000}};
    std::vector<std::vector<int16_t>> read(ranges.size());
    EXPECT_TRUE(tap.read_ranges(ranges, [&](size_t range, const int16_t *samples, size_t count) {
        read[range].insert(read[range].end(), samples, samples + count);
    }));
    for (size_t r = 0; r < ranges.size(); ++r) {
        EXPECT_EQ(std::vector<int16_t>(ramp.begin() + static_cast<ptrdiff_t>(ranges[r].first),
                                       ramp.begin() + static_cast<ptrdiff_t>(ranges[r].second)),
                  read[r])
            << r;
    }
    EXPECT_FALSE(tap.read_ranges({{49999, 50010}}, [](size_t, const int16_t *, size_t) {}));
    EXPECT_FALSE(tap.read_ranges({{60000, 60010}, {149990, 150001}}, [](size_t, const int16_t *, size_t) {}));
}

constexpr double pi = 3.14159265358979323846;

// The views of all the tap holds, as the panel's first frame after a start.
std::optional<ViewFrame> one_frame(const SampleTap &tap, const StreamInfo &stream, const ViewSettings &settings,
                                   uint64_t levels_from) {
    StreamViews views(tap, stream);
    EXPECT_TRUE(views.catch_up());
    return views.frame(bounded(settings, stream, tap.capacity()), levels_from);
}

// A sine of the given period and peak, frames of `channels` with channel c
// at c times the peak over channels.
std::vector<int16_t> sine(size_t frames, double period, double peak, uint32_t channels = 1, double phase = 0) {
    std::vector<int16_t> samples;
    for (size_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c) {
            const double scale = channels == 1 ? 1 : (c + 1.0) / channels;
            samples.push_back(static_cast<int16_t>(std::lround(peak * scale * std::sin(2 * pi * i / period + phase))));
        }
    }
    return samples;
}

TEST(Views, TriggerHoldsAPeriodicSignalStill) {
    const StreamInfo stream{48000, 1};
    ViewSettings settings;
    settings.window_seconds = 0.002;
    settings.columns = 96;
    for (const double phase : {0.0, 1.0, 2.5, 4.0}) {
        SampleTap tap(48000);
        add_samples(tap, sine(20000, 48, 30000, 1, phase));
        const auto frame = one_frame(tap, stream, settings, 0);
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->triggered);
        ASSERT_EQ(96u, frame->window_frames);
        ASSERT_EQ(96u, frame->columns);
        // The window starts where the sine rises through 0, whatever the phase.
        EXPECT_GE(frame->envelope[0], 0) << phase;
        EXPECT_LE(frame->envelope[0], 30000 * std::sin(2 * pi / 48) + 1) << phase;
        EXPECT_GT(frame->envelope[12], 29000) << phase;
    }
}

TEST(Views, NoiseOnAFallingSlopeIsNoRisingEdge) {
    // A slow sine with noise of 100 counts either way: on its way down it
    // crosses the level upwards again and again.
    const StreamInfo stream{48000, 1};
    ViewSettings settings;
    settings.window_seconds = 0.02;
    for (const size_t frames : {20000, 20500, 21000, 21500, 22000}) {
        std::vector<int16_t> samples = sine(frames, 2400, 20000);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<int16_t>(samples[i] + (i % 2 == 0 ? 100 : -100));
        }
        SampleTap tap(48000);
        add_samples(tap, samples);
        const auto frame = one_frame(tap, stream, settings, 0);
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->triggered);
        // Within the few frames that the noise moves the rising crossing.
        const uint64_t from_rising = (frame->window_start + 10) % 2400;
        EXPECT_LE(from_rising, 20u) << frames << " frames: the window starts at " << frame->window_start;
    }
}

TEST(Views, WithoutAnEdgeTheWindowRunsFree) {
    const StreamInfo stream{48000, 1};
    SampleTap tap(48000);
    add_samples(tap, std::vector<int16_t>(20000, -5));
    ViewSettings settings;
    settings.trigger_level = 100;
    const auto frame = one_frame(tap, stream, settings, 0);
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->triggered);
    EXPECT_EQ(20000u - frame->window_frames, frame->window_start);
}

TEST(Views, EnvelopeKeepsEveryExtremeOfAWindowWiderThanTheScreen) {
    const StreamInfo stream{100000, 2};
    std::vector<int16_t> samples(2 * 200000, 0);
    // One-sample spikes that a plot of every n-th sample would miss.
    samples[2 * 123457] = 30000;
    samples[2 * 187654 + 1] = -31000;
    SampleTap tap(samples.size());
    add_samples(tap, samples);
    ViewSettings settings;
    settings.window_seconds = 1;
    settings.trigger = false;
    settings.columns = 1000;
    const auto frame = one_frame(tap, stream, settings, 0);
    ASSERT_TRUE(frame);
    ASSERT_EQ(1000u, frame->columns);
    const uint32_t columns = frame->columns;
    const auto column_of = [&](uint64_t index) {
        return static_cast<size_t>((index - frame->window_start) * columns / frame->window_frames);
    };
    EXPECT_EQ(30000, frame->envelope[columns + column_of(123457)]);
    EXPECT_EQ(-31000, frame->envelope[2 * columns + column_of(187654)]);
    const int16_t *minima0 = frame->envelope.data();
    const int16_t *maxima0 = minima0 + columns;
    EXPECT_EQ(1, std::count(maxima0, maxima0 + columns, 30000));
    EXPECT_EQ(0, std::count_if(minima0, minima0 + columns, [](int16_t v) { return v != 0; }));
}

// Numbers that look like noise, the same on every run.
std::vector<int16_t> noise(size_t count, uint32_t seed) {
    std::vector<int16_t> samples(count);
    for (int16_t &sample : samples) {
        seed = seed * 1664525u + 1013904223u;
        sample = static_cast<int16_t>(seed >> 16);
    }
    return samples;
}

TEST(Views, BlocksGiveTheEnvelopeAndLevelsOfEverySample) {
    const StreamInfo stream{100000, 3};
    const size_t frames = 400000;
    std::vector<int16_t> samples = noise(frames * stream.channels, 7);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(samples[i] / 4);
    }
    // Spikes inside a block, at a block's first frame and at the last frame.
    samples[3 * 200017 + 1] = 32767;
    samples[3 * 262144 + 2] = -32768;
    samples[3 * (frames - 1)] = 32000;
    SampleTap tap(samples.size());
    StreamViews views(tap, stream);
    // Taken in as it comes, in pieces of no whole number of frames or blocks.
    for (size_t at = 0; at < samples.size(); at += 12347) {
        tap.add(reinterpret_cast<const uint8_t *>(samples.data() + at), std::min<size_t>(12347, samples.size() - at));
        ASSERT_TRUE(views.catch_up());
    }
    ASSERT_EQ(frames, views.frames());
    const uint64_t levels_from = 123457;
    for (const double window : {0.0013, 0.05, 0.3, 1.7, 10.0}) {
        for (const uint32_t columns : {1u, 7u, 1000u, 4096u}) {
            ViewSettings settings;
            settings.trigger = false;
            settings.window_seconds = window;
            settings.columns = columns;
            const auto frame = views.frame(bounded(settings, stream, tap.capacity()), levels_from * stream.channels);
            ASSERT_TRUE(frame);
            const uint64_t shown = frame->window_frames;
            ASSERT_EQ(frames - shown, frame->window_start);
            size_t wrong = 0;
            for (uint32_t c = 0; c < stream.channels; ++c) {
                for (uint32_t column = 0; column < frame->columns; ++column) {
                    int16_t low = 32767, high = -32768;
                    for (uint64_t f = frame->window_start + column * shown / frame->columns;
                         f < frame->window_start + (column + 1) * shown / frame->columns; ++f) {
                        low = std::min(low, samples[f * stream.channels + c]);
                        high = std::max(high, samples[f * stream.channels + c]);
                    }
                    wrong += frame->envelope[2 * size_t{c} * frame->columns + column] != low;
                    wrong += frame->envelope[(2 * size_t{c} + 1) * frame->columns + column] != high;
                }
            }
            EXPECT_EQ(0u, wrong) << "window " << window << " s, " << columns << " columns";
        }
    }
    ViewSettings settings;
    settings.trigger = false;
    const auto frame = views.frame(bounded(settings, stream, tap.capacity()), levels_from * stream.channels);
    ASSERT_TRUE(frame);
    for (uint32_t c = 0; c < stream.channels; ++c) {
        int16_t low = 32767, high = -32768;
        double sum = 0, squares = 0;
        for (uint64_t f = levels_from; f < frames; ++f) {
            const int16_t value = samples[f * stream.channels + c];
            low = std::min(low, value);
            high = std::max(high, value);
            sum += value;
            squares += static_cast<double>(value) * value;
        }
        const ChannelLevels &levels = frame->levels[c];
        EXPECT_EQ(frames - levels_from, levels.count) << c;
        EXPECT_EQ(low, levels.minimum) << c;
        EXPECT_EQ(high, levels.maximum) << c;
        EXPECT_DOUBLE_EQ(sum / static_cast<double>(frames - levels_from), levels.mean) << c;
        EXPECT_DOUBLE_EQ(std::sqrt(squares / static_cast<double>(frames - levels_from)), levels.rms) << c;
        EXPECT_EQ(c != 0, levels.clipped) << c;
    }
}

TEST(Views, FallingEdgesAndThePretriggerPlaceTheWindow) {
    const StreamInfo stream{48000, 1};
    for (const bool falling : {false, true}) {
        for (const double pretrigger : {0.0, 0.25, 0.5, 0.9}) {
            for (const double phase : {0.0, 1.0, 2.5}) {
                const std::vector<int16_t> samples = sine(20000, 48, 30000, 1, phase);
                ViewSettings settings;
                settings.window_seconds = 0.002;
                settings.columns = 96;
                settings.falling = falling;
                settings.pretrigger = pretrigger;
                settings.trigger_level = 1000;
                // Once with all of it, once as it comes: the same edge.
                SampleTap tap(48000);
                add_samples(tap, samples);
                const auto whole = one_frame(tap, stream, settings, 0);
                SampleTap pieces_tap(48000);
                StreamViews views(pieces_tap, stream);
                for (size_t at = 0; at < samples.size(); at += 777) {
                    pieces_tap.add(reinterpret_cast<const uint8_t *>(samples.data() + at),
                                   std::min<size_t>(777, samples.size() - at));
                    views.catch_up();
                    ASSERT_TRUE(views.frame(bounded(settings, stream, pieces_tap.capacity()), 0));
                }
                const auto pieces = views.frame(bounded(settings, stream, pieces_tap.capacity()), 0);
                ASSERT_TRUE(whole && pieces);
                const std::string what = std::string(falling ? "falling" : "rising") + ", pretrigger " +
                                         std::to_string(pretrigger) + ", phase " + std::to_string(phase);
                ASSERT_TRUE(whole->triggered) << what;
                EXPECT_EQ(whole->trigger_frame, pieces->trigger_frame) << what;
                EXPECT_EQ(std::llround(pretrigger * 96), whole->trigger_frame - whole->window_start) << what;
                EXPECT_LE(whole->window_start + whole->window_frames, whole->frames_read) << what;
                const int16_t at = samples[whole->trigger_frame];
                const int16_t before = samples[whole->trigger_frame - 1];
                if (falling) {
                    EXPECT_TRUE(at <= 1000 && before > 1000) << what << ": " << before << ", " << at;
                } else {
                    EXPECT_TRUE(at >= 1000 && before < 1000) << what << ": " << before << ", " << at;
                }
            }
        }
    }
}

TEST(Views, ALongerWindowLooksFurtherBackForItsEdge) {
    const StreamInfo stream{48000, 1};
    SampleTap tap(48000);
    add_samples(tap, sine(40000, 48, 30000));
    StreamViews views(tap, stream);
    ASSERT_TRUE(views.catch_up());
    ViewSettings settings;
    for (const double window : {0.002, 0.2, 0.4}) {
        settings.window_seconds = window;
        const auto frame = views.frame(bounded(settings, stream, tap.capacity()), 0);
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->triggered) << window;
        EXPECT_EQ(0u, frame->trigger_frame % 48) << window;
        EXPECT_LE(frame->window_start + frame->window_frames, frame->frames_read) << window;
    }
}

TEST(Views, TheLongestWindowIsShownWhole) {
    const StreamInfo stream{1000000, 1};
    SampleTap tap(static_cast<size_t>(tap_seconds_needed() * stream.rate));
    add_samples(tap, sine(tap.capacity(), 1000, 30000));
    ViewSettings settings;
    settings.window_seconds = longest_window_seconds;
    const auto frame = one_frame(tap, stream, settings, 0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(10000000u, frame->window_frames);
    EXPECT_TRUE(frame->triggered);
}

TEST(Views, LevelsOfEverySampleSinceTheLastFrame) {
    const StreamInfo stream{48000, 2};
    SampleTap tap(10 * 48000 * 2);
    add_samples(tap, sine(4800, 48, 32767, 2));
    const auto first = one_frame(tap, stream, {}, 0);
    ASSERT_TRUE(first);
    ASSERT_EQ(2u, first->levels.size());
    EXPECT_EQ(4800u, first->levels[1].count);
    EXPECT_NEAR(32767 / std::sqrt(2.0), first->levels[1].rms, 2);
    EXPECT_NEAR(-3.01, dbfs(first->levels[1].rms), 0.01);
    EXPECT_NEAR(0, first->levels[1].mean, 1);
    EXPECT_EQ(32767, first->levels[1].maximum);
    EXPECT_TRUE(first->levels[1].clipped);
    EXPECT_FALSE(first->levels[0].clipped);
    EXPECT_NEAR(16384, first->levels[0].maximum, 1);

    add_samples(tap, std::vector<int16_t>(2 * 480, 100));
    const auto second = one_frame(tap, stream, {}, first->frames_read * 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(480u, second->levels[0].count);
    EXPECT_EQ(100, second->levels[0].minimum);
    EXPECT_DOUBLE_EQ(100, second->levels[0].rms);
    EXPECT_FALSE(second->levels[1].clipped);
}

TEST(Views, SpectrumFramesAreTheLatestOfEachChannel) {
    const StreamInfo stream{48000, 2};
    SampleTap tap(10 * 48000 * 2);
    std::vector<int16_t> samples;
    for (int16_t i = 0; i < 5000; ++i) {
        samples.push_back(i);
        samples.push_back(static_cast<int16_t>(-i));
    }
    add_samples(tap, samples);
    ViewSettings settings;
    settings.spectrum_frames = 3000; // becomes 2048
    const auto frame = one_frame(tap, stream, settings, 0);
    ASSERT_TRUE(frame);
    ASSERT_EQ(2048u, frame->spectrum_frames);
    EXPECT_EQ(5000 - 2048, frame->spectrum[0]);
    EXPECT_EQ(4999, frame->spectrum[2047]);
    EXPECT_EQ(-4999, frame->spectrum[2048 + 2047]);
}

TEST(Views, SettingsStayWithinWhatCanBeShown) {
    const StreamInfo stream{1000000, 1};
    ViewSettings wild;
    wild.window_seconds = 1e9;
    wild.columns = 1u << 30;
    wild.spectrum_frames = 1u << 30;
    wild.trigger_channel = 7;
    wild.pretrigger = 5;
    const auto panel_tap = static_cast<size_t>(tap_seconds_needed() * stream.rate);
    const ViewSettings kept = bounded(wild, stream, panel_tap);
    // The panel's tap holds the longest window with the trigger's search before it.
    EXPECT_DOUBLE_EQ(longest_window_seconds, kept.window_seconds);
    EXPECT_EQ(most_columns, kept.columns);
    EXPECT_EQ(most_spectrum_frames, kept.spectrum_frames);
    EXPECT_DOUBLE_EQ(most_pretrigger, kept.pretrigger);
    // Refused by the panel when beyond the stream's, not moved to another.
    EXPECT_EQ(7u, kept.trigger_channel);
    // A shorter tap: the window and a search as long, within what it holds.
    const ViewSettings short_tap = bounded(wild, stream, 1000000);
    EXPECT_DOUBLE_EQ(0.425, short_tap.window_seconds);
    wild.window_seconds = std::nan("");
    wild.spectrum_frames = 0;
    wild.pretrigger = std::nan("");
    const ViewSettings small = bounded(wild, stream, panel_tap);
    EXPECT_DOUBLE_EQ(0, small.pretrigger);
    EXPECT_DOUBLE_EQ(shortest_window_seconds, small.window_seconds);
    EXPECT_EQ(16u, small.spectrum_frames);
}

// ---- messages

TEST(Messages, RequestsOfThePage) {
    std::string why;
    const auto start = parse_request(R"({"do":"start","card":3,"mode":2,"rate":96000,"option":1,"channels":2})", why);
    ASSERT_TRUE(start) << why;
    const recording::StreamRequest card = std::get<StartCard>(*start).card;
    EXPECT_EQ(3, card.card);
    EXPECT_EQ(96000, card.rate);
    EXPECT_EQ(2u, card.channels);
    const auto record = parse_request(R"({"do":"record","format":"csv","name":"a.csv","seconds":2.5})", why);
    ASSERT_TRUE(record) << why;
    EXPECT_EQ(recording::OutputFormat::csv, std::get<StartRecording>(*record).recording.format);
    EXPECT_DOUBLE_EQ(2.5, std::get<StartRecording>(*record).recording.seconds);
    for (const char *bad : {"", "not json", "[1,2", R"({"do":"format the disk"})", R"({"do":"record","format":"exe"})",
                            R"({"do":"start","channels":"many"})"}) {
        why.clear();
        EXPECT_FALSE(parse_request(bad, why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
}

// The setup goes as the text of its file, which the core parses; none
// leaves the channels in counts.
TEST(Messages, ThePageSendsTheChannelSetupAsItsFilesText) {
    std::string why;
    const auto setup = parse_request(R"({"do":"setup","document":"{\"channels\":[{\"name\":\"mic\"}]}"})", why);
    ASSERT_TRUE(setup) << why;
    EXPECT_EQ(R"({"channels":[{"name":"mic"}]})", std::get<ApplySetup>(*setup).document);
    const auto none = parse_request(R"({"do":"setup"})", why);
    ASSERT_TRUE(none) << why;
    EXPECT_EQ("", std::get<ApplySetup>(*none).document);
    EXPECT_EQ(R"({"type":"error","message":"bad","field":"channels[0].unit"})",
              error_message("bad", "channels[0].unit"));
    EXPECT_EQ(R"({"type":"error","message":"bad"})", error_message("bad"));
    const std::string units = units_message();
    EXPECT_EQ(0u, units.find(R"({"type":"units","known":[{"unit":"g","quantity":"acceleration"},)")) << units;
    EXPECT_NE(std::string::npos, units.find(R"({"unit":"Pa","quantity":"pressure"})")) << units;
}

TEST(Messages, RecordOnTriggerAndSplitRecordings) {
    std::string why;
    const auto capture = parse_request(R"({"do":"capture","channel":1,"trigger":"rms","level":0.5,"window":0.25,)"
                                       R"("pre":0.1,"post":2,"holdoff":3,"name":"e-%n.csv","format":"csv"})",
                                       why);
    ASSERT_TRUE(capture) << why;
    const CaptureRequest &c = std::get<StartCapture>(*capture).capture;
    EXPECT_EQ(recording::OutputFormat::csv, c.format);
    EXPECT_EQ("e-%n.csv", c.name);
    EXPECT_EQ(1u, c.channel);
    EXPECT_EQ("rms", c.trigger);
    EXPECT_DOUBLE_EQ(0.5, c.level);
    EXPECT_DOUBLE_EQ(0.25, c.rms_seconds);
    EXPECT_DOUBLE_EQ(0.1, c.pre_seconds);
    EXPECT_DOUBLE_EQ(2, c.post_seconds);
    EXPECT_DOUBLE_EQ(3, c.holdoff_seconds);
    ASSERT_TRUE(parse_request(R"({"do":"stop-capture"})", why));
    const auto split = parse_request(R"({"do":"record","name":"%H-%n.wav","split":3600,"keep":168})", why);
    ASSERT_TRUE(split) << why;
    EXPECT_DOUBLE_EQ(3600, std::get<StartRecording>(*split).recording.split_seconds);
    EXPECT_EQ(168u, std::get<StartRecording>(*split).recording.keep);
    EXPECT_FALSE(parse_request(R"({"do":"capture","format":"mp3"})", why));
    EXPECT_EQ("recordings are WAV, CSV or raw", why);
    EXPECT_FALSE(parse_request(R"({"do":"capture","pre":"long"})", why));
}

// The page lists the latest events, and links the files the panel wrote.
TEST(Messages, StatusListsTheEventsAndTheRecordingsFile) {
    SessionStatus status;
    status.recording.file = "day/take.wav";
    status.recording.files_done = 3;
    status.recording.latest = "removed     day/take-1.wav";
    status.capture.active = true;
    status.capture.name = "e-%n.wav";
    status.capture.log = "events.csv";
    status.capture.events = 7;
    ListedEvent event;
    event.number = 7;
    event.time = "2027-01-02T10:00:00.500000Z";
    event.trigger_frame = 24000;
    event.first_frame = 23520;
    event.frames = 1440;
    event.channel = 1;
    event.peak = -32768;
    event.file = "e-000007.wav";
    event.complete = false;
    status.capture.listed = {event};
    const std::string text = status_message(status, "here");
    EXPECT_NE(std::string::npos, text.find(R"("file":"day/take.wav","files":3,"latest":"removed     day/take-1.wav"})"))
        << text;
    EXPECT_NE(
        std::string::npos,
        text.find(
            R"("capture":{"active":true,"name":"e-%n.wav","log":"events.csv","first_frame":0,"events":7,"listed":[{"number":7,)"
            R"("time":"2027-01-02T10:00:00.500000Z","trigger_frame":24000,"first_frame":23520,)"
            R"("frames":1440,"channel":1,"peak":-32768,"file":"e-000007.wav","complete":false}],)"
            R"("outcome":[]})"))
        << text;
}

TEST(Messages, PathsArePercentDecoded) {
    EXPECT_EQ("day one/e (2).wav", percent_decoded("day%20one/e%20%282%29.wav"));
    EXPECT_EQ("\xc3\xa9", percent_decoded("%C3%a9"));
    for (const char *bad : {"%", "%2", "%zz", "a%g0"}) {
        EXPECT_FALSE(percent_decoded(bad)) << bad;
    }
}

TEST(Messages, ThePageNamesTheFrameItDrew) {
    std::string why;
    const auto shown = parse_request(R"({"do":"shown","frame":12345678901})", why);
    ASSERT_TRUE(shown) << why;
    EXPECT_EQ(12345678901u, std::get<FrameShown>(*shown).frame);
    EXPECT_FALSE(parse_request(R"({"do":"shown"})", why));
    EXPECT_FALSE(parse_request(R"({"do":"shown","frame":"last"})", why));
}

// A client's request may be 16 KiB; what it is told back stays short.
TEST(Messages, AnErrorRepeatsNoWholeRequest) {
    const std::string long_text(4000, 'x');
    std::string why;
    EXPECT_FALSE(parse_request(R"({"do":")" + long_text + "\"}", why));
    EXPECT_GT(120u, why.size()) << why;
    EXPECT_NE(std::string::npos, why.find("xxxx... (4000 bytes)")) << why;
    const RequestChecks checks({"127.0.0.1", 8417}, "");
    EXPECT_GT(150u, checks.refusal(long_text, std::nullopt, "/").size());
    EXPECT_GT(150u, checks.refusal("127.0.0.1:8417", long_text, "/").size());
    // Cut between characters: 'é' is two bytes.
    const std::string accents = excerpt(std::string(63, 'a') + "\xc3\xa9" + long_text);
    EXPECT_EQ(std::string(63, 'a') + "... (4065 bytes)", accents);
}

TEST(Messages, NumbersThatAreNotWholeAreNamed) {
    const struct {
        const char *request;
        const char *said;
    } cases[] = {
        {R"({"do":"start","rate":1500.5})", "the rate, in frames per second, is a whole number, not '1500.5'"},
        {R"({"do":"start","channels":"many"})", "the number of channels is a whole number, not 'many'"},
        {R"({"do":"start","card":99999999999})", "the card is a whole number, not '99999999999'"},
        {R"({"do":"view","channel":-1})", "the trigger channel is a whole number, not '-1'"},
        {R"({"do":"view","fft":"1e3x"})", "the number of spectrum points is a whole number, not '1e3x'"},
        {R"({"do":"capture","channel":0.5})", "the trigger channel is a whole number, not '0.5'"},
        {R"({"do":"record","keep":-1})", "the number of files to keep is a whole number, not '-1'"},
    };
    for (const auto &c : cases) {
        std::string why;
        EXPECT_FALSE(parse_request(c.request, why)) << c.request;
        EXPECT_EQ(c.said, why) << c.request;
    }
    std::string why;
    const auto view = parse_request(R"({"do":"view","falling":true,"pretrigger":0.25,"level":-300})", why);
    ASSERT_TRUE(view) << why;
    EXPECT_TRUE(std::get<SetView>(*view).view.falling);
    EXPECT_DOUBLE_EQ(0.25, std::get<SetView>(*view).view.pretrigger);
    EXPECT_EQ(-300, std::get<SetView>(*view).view.trigger_level);
}

TEST(Messages, TextIsQuotedForJson) { EXPECT_EQ(R"("a \"b\" \\ \u000a")", json_string("a \"b\" \\ \n")); }

TEST(Messages, LibraryKeepsTheWindowsPathWhole) {
    EXPECT_EQ(R"({"type":"library","name":"C:\\sdk\\x64\\sim\\corvane.dll, Corvane simulation 1.0.0-simulation"})",
              library_message(R"(C:\sdk\x64\sim\corvane.dll, Corvane simulation 1.0.0-simulation)"));
}

// A text frame that is not UTF-8 makes the browser drop the connection, so
// a folder or file name that is not (a Linux name may be any bytes) has its
// stray bytes replaced.
TEST(Messages, TextThatIsNotUtf8HasItsStrayBytesReplaced) {
    const struct {
        const char *what;
        std::string text;
        std::string quoted;
    } cases[] = {
        {"two, three and four bytes", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5",
         "\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5\""},
        {"a Latin-1 byte", "caf\xe9.wav", "\"caf\\ufffd.wav\""},
        {"a lone continuation byte",
         "a\x80"
         "b",
         "\"a\\ufffdb\""},
        {"a sequence cut short", "a\xe2\x82", "\"a\\ufffd\\ufffd\""},
        {"an overlong slash", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"a surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.quoted, json_string(c.text)) << c.what;
    }
}

TEST(Messages, FrameIsAHeaderThenTheSamplesAtAnEvenOffset) {
    ViewFrame frame;
    frame.frames_read = 10;
    frame.columns = 2;
    frame.window_frames = 2;
    frame.envelope = {-1, -2, 3, 4};
    frame.spectrum_frames = 1;
    frame.spectrum = {7};
    frame.levels.push_back({});
    const std::vector<uint8_t> message = frame_message(frame, {48000, 1}, 7, 0.01, 3);
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        length |= uint32_t{message[i]} << (8 * i);
    }
    EXPECT_EQ(0u, length % 2);
    const std::string header(message.begin() + 4, message.begin() + 4 + length);
    EXPECT_NE(std::string::npos, header.find("\"frame\":7,")) << header;
    EXPECT_NE(std::string::npos, header.find("\"frames_read\":10")) << header;
    EXPECT_NE(std::string::npos, header.find("\"dropped\":3")) << header;
    ASSERT_EQ(4 + length + 10, message.size());
    int16_t samples[5];
    std::memcpy(samples, message.data() + 4 + length, sizeof samples);
    EXPECT_EQ(-1, samples[0]);
    EXPECT_EQ(4, samples[3]);
    EXPECT_EQ(7, samples[4]);
}

TEST(Messages, FrameWithoutColumnsIsTheHeaderAlone) {
    ViewFrame frame;
    frame.levels.push_back({});
    const std::vector<uint8_t> message = frame_message(frame, {48000, 1}, 1, 0, 0);
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        length |= uint32_t{message[i]} << (8 * i);
    }
    EXPECT_EQ(4 + length, message.size());
}
} // namespace
} // namespace panel

namespace panel {
namespace {

// ---- the manual and --help

std::set<std::string> long_options(const std::string &text) {
    std::set<std::string> options;
    const std::regex option("--[a-z][a-z-]+");
    for (auto match = std::sregex_iterator(text.begin(), text.end(), option); match != std::sregex_iterator();
         ++match) {
        options.insert(match->str());
    }
    return options;
}

TEST(Documentation, ManualAndHelpNameTheSameOptions) {
    std::ostringstream help, errors;
    ASSERT_EQ(0, run_panel({"--help"}, help, errors, [] { return true; }));
    std::ifstream manual(std::string(CORVANE_SOURCE_DIR) + "/docs/panel.md");
    ASSERT_TRUE(manual);
    std::string table, line;
    bool in_table = false;
    while (std::getline(manual, line)) {
        if (line.rfind("| option |", 0) == 0) {
            in_table = true;
        } else if (in_table && line.rfind("|", 0) != 0) {
            break;
        }
        if (in_table) {
            table += line.substr(0, line.find('|', 1)) + "\n";
        }
    }
    EXPECT_EQ(long_options(help.str()), long_options(table)) << help.str() << table;
}

TEST(Documentation, BadOptionsSayWhatToTry) {
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--bogus"}, {"--card", "10"}, {"--listen", "somewhere"}, {"--folder", ""}}) {
        std::ostringstream out, errors;
        EXPECT_EQ(2, run_panel(args, out, errors, [] { return true; })) << args[0];
        EXPECT_EQ(0u, errors.str().rfind("corvane-panel: ", 0)) << errors.str();
        EXPECT_EQ("", out.str());
    }
}

// An address another program serves on: the panel says so in words of its
// own, whatever the system's message table holds, and where to go instead.
TEST(Documentation, AnAddressInUseIsSaidWithAnotherToTry) {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor other(context);
    const boost::asio::ip::tcp::endpoint any_port(boost::asio::ip::make_address("127.0.0.1"), 0);
    other.open(any_port.protocol());
    other.bind(any_port);
    other.listen();
    const unsigned port = other.local_endpoint().port();
    std::ostringstream out, errors;
    EXPECT_EQ(3, run_panel({"--listen", "127.0.0.1:" + std::to_string(port)}, out, errors, [] { return true; }));
    const std::regex said("corvane-panel: cannot serve on 127\\.0\\.0\\.1:" + std::to_string(port) +
                          ": the address is in use, by another program or another corvane-panel \\(error [0-9]+\\); "
                          "--listen 127\\.0\\.0\\.1:" +
                          std::to_string(port + 1) + " serves on another port\n");
    EXPECT_TRUE(std::regex_match(errors.str(), said)) << errors.str();
}

} // namespace
} // namespace panel
