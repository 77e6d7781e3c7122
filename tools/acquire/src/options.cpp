#include "options.h"

#include "command_line.h"
#include "names.h"
#include "writers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace acquire {

namespace {

// What the outputs can hold: raw and CSV are bound by the same file offsets.
constexpr auto most_samples = static_cast<int64_t>(recording::wav_most_samples);
constexpr double default_seconds = 1.0;
constexpr double most_buffer_seconds = 60;
// What the library passes on; it caps a higher rate.
constexpr int64_t most_card_rate = 1000000;

// Whole numbers in digits up to 10^20, where they are still read at a
// glance; beyond that in scientific notation.
std::string count_text(double count) {
    char text[32];
    std::snprintf(text, sizeof text, count < 1e20 ? "%.0f" : "%.6g", count);
    return text;
}

void add_output(CLI::App &app, const std::string &name, recording::OutputFormat format,
                std::vector<recording::OutputRequest> &outputs) {
    recording::add_name(
        app, name,
        [name, format, &outputs](const std::string &path) {
            for (const recording::OutputRequest &earlier : outputs) {
                if (earlier.format == format) {
                    recording::refuse(name + " given twice");
                }
                if (earlier.path == path) {
                    recording::refuse(recording::quoted_name(path) + " given for two outputs");
                }
            }
            outputs.push_back({format, path});
        },
        "file name");
}

// Sets the count of samples from what was given; says why when it cannot.
std::string resolve_count(Options &options, std::optional<int64_t> samples, std::optional<double> seconds,
                          const std::string &seconds_text) {
    const int64_t channels = options.channels;
    if (int64_t{options.rate} * channels > most_card_rate) {
        return "--rate " + std::to_string(options.rate) + " of " + std::to_string(channels) +
               " channels asks the card for " + std::to_string(options.rate * channels) +
               " samples/s; it makes at most " + std::to_string(most_card_rate) + ", " +
               std::to_string(most_card_rate / channels) + " a channel";
    }
    if (samples && seconds) {
        return "give --samples or --seconds, not both";
    }
    if (options.continuous) {
        return samples || seconds ? "give --continuous or a count (--samples, --seconds), not both" : "";
    }
    if (samples) {
        if (*samples % channels != 0) {
            return "--samples must be a multiple of --channels (" + std::to_string(channels) + "), not " +
                   std::to_string(*samples);
        }
        options.samples = static_cast<uint64_t>(*samples);
        return "";
    }
    const double wanted = seconds.value_or(default_seconds);
    const uint32_t frame_rate = recording::frame_rate(options.rate, options.channels);
    const double frames = std::round(wanted * frame_rate);
    // Compared in integers, as the double next to the bound lies above
    // it; only a double below 2^63 converts. The message says the
    // count as it is, however large.
    const bool too_many = !(frames < 0x1p63) || static_cast<int64_t>(frames) > most_samples / channels;
    if (frames < 1 || too_many) {
        return "--seconds " + seconds_text + " at " + std::to_string(frame_rate) + " frames/s gives " +
               count_text(frames * static_cast<double>(channels)) + " samples; it must give 1 to " +
               std::to_string(most_samples);
    }
    options.samples = static_cast<uint64_t>(frames) * static_cast<uint64_t>(channels);
    return "";
}

std::string option_of(recording::OutputFormat format) {
    switch (format) {
    case recording::OutputFormat::wav:
        return "--wav";
    case recording::OutputFormat::csv:
        return "--csv";
    case recording::OutputFormat::raw:
        break;
    }
    return "--raw";
}

struct SplitAsked {
    std::string text;
    std::optional<double> seconds;
    std::optional<uint64_t> bytes;
};

// Sets the files' length and patterns from --split, --keep and --keep-free;
// says why when it cannot.
std::string resolve_split(Options &options, const std::optional<SplitAsked> &split) {
    if (!split) {
        if (options.retention.keep_files || options.retention.keep_free_bytes) {
            return std::string(options.retention.keep_files ? "--keep" : "--keep-free") +
                   " removes files of a recording split into files: give --split too";
        }
        return {};
    }
    if (options.outputs.empty()) {
        return "--split needs an output (--wav, --csv or --raw) whose name is a pattern";
    }
    const uint32_t frame_rate = recording::frame_rate(options.rate, options.channels);
    const uint64_t frames_of_bytes = split->bytes ? *split->bytes / (2 * uint64_t{options.channels}) : 0;
    const double frames =
        split->seconds ? std::round(*split->seconds * frame_rate) : static_cast<double>(frames_of_bytes);
    if (frames < 1) {
        return "--split " + split->text + " holds less than one frame of " + std::to_string(options.channels) +
               " channel(s) at " + std::to_string(frame_rate) + " frames/s";
    }
    options.split_frames = static_cast<uint64_t>(std::min(frames, 0x1p63));
    for (const recording::OutputRequest &output : options.outputs) {
        if (output.path == "-") {
            return option_of(output.format) + " -: standard output is not a file; --split needs a name pattern";
        }
        try {
            options.split_series.push_back({output.format, recording::NamePattern(output.path)});
        } catch (const recording::NamePatternError &error) {
            return option_of(output.format) + ": " + error.what();
        }
    }
    const uint64_t frames_planned = options.samples / options.channels;
    const auto run_seconds =
        options.continuous ? std::nullopt : std::optional<double>(static_cast<double>(frames_planned) / frame_rate);
    const double spacing = static_cast<double>(options.split_frames) / frame_rate;
    const std::string why = recording::repeated_split_names(options.split_series, spacing, run_seconds);
    return why.empty() ? why : "--split: " + why;
}

// The capture in the stream's counts and frames; says why when it cannot be.
std::string resolve_events(Options &options) {
    if (options.event_request.triggers.empty()) {
        return options.event_outputs.empty() ? "" : "--events and --event-log need a --trigger or --trigger-rms";
    }
    try {
        options.capture =
            recording::resolve_capture(options.event_request, recording::frame_rate(options.rate, options.channels),
                                       options.channels, options.setup, options.buffer_seconds);
    } catch (const recording::CaptureError &error) {
        return error.what();
    }
    const std::string problem = recording::event_output_problem(options.event_outputs);
    return problem.empty() ? recording::event_output_clash(options.event_outputs, options.outputs, options.split_series)
                           : problem;
}

} // namespace

ParsedArguments parse_arguments(const std::vector<std::string> &args) {
    ParsedArguments parsed;
    Options &o = parsed.options;
    std::optional<int64_t> samples;
    std::optional<double> seconds;
    std::string seconds_text;
    CLI::App app;
    recording::add_card_settings(app, o);
    recording::add_whole_number(app, {"-n", "--samples"}, 1, most_samples, [&samples](int64_t v) { samples = v; });
    recording::add_seconds(app, {"-t", "--seconds"}, [&](double v, const std::string &text) {
        seconds = v;
        seconds_text = text;
    });
    recording::add_whole_number(app, {"--card-buffer"}, 0, INT32_MAX,
                                [&o](int64_t v) { o.card_buffer = static_cast<uint64_t>(v); });
    recording::add_seconds(app, {"--buffer"}, [&o](double v, const std::string &text) {
        if (v > most_buffer_seconds) {
            recording::refuse("--buffer must be at most " + count_text(most_buffer_seconds) + " seconds, not '" + text +
                              "'");
        }
        o.buffer_seconds = v;
    });
    recording::add_switch(app, "--continuous", o.continuous);
    recording::add_channel_setup(app, o.setup_request);
    recording::add_switch(app, "--csv-counts", o.csv_counts);
    std::optional<SplitAsked> split;
    recording::add_length(
        app, "--split",
        [&split](std::optional<double> seconds, std::optional<uint64_t> bytes, const std::string &text) {
            split = SplitAsked{text, seconds, bytes};
        });
    recording::add_whole_number(app, {"--keep"}, 1, INT32_MAX,
                                [&o](int64_t v) { o.retention.keep_files = static_cast<uint64_t>(v); });
    recording::add_length(app, "--keep-free",
                          [&o](std::optional<double> seconds, std::optional<uint64_t> bytes, const std::string &text) {
                              if (seconds) {
                                  recording::refuse("--keep-free must be a size such as 10GiB, not '" + text + "'");
                              }
                              o.retention.keep_free_bytes = bytes;
                          });
    recording::add_event_capture(app, o.event_request);
    recording::add_name(
        app, "--events", [&o](const std::string &pattern) { o.event_outputs.file_pattern = pattern; },
        "file name pattern");
    recording::add_name(
        app, "--event-log", [&o](const std::string &name) { o.event_outputs.log = name; }, "file name");
    add_output(app, "--wav", recording::OutputFormat::wav, o.outputs);
    add_output(app, "--csv", recording::OutputFormat::csv, o.outputs);
    add_output(app, "--raw", recording::OutputFormat::raw, o.outputs);
    recording::add_help_and_version(app);

    static_cast<recording::ParsedCommandLine &>(parsed) = recording::parse_command_line(app, args);
    if (parsed.action == ParsedArguments::Action::run) {
        parsed.error = resolve_count(o, samples, seconds, seconds_text);
        if (parsed.error.empty()) {
            parsed.error = resolve_split(o, split);
        }
        if (parsed.error.empty()) {
            try {
                o.setup = recording::resolve_channel_setup(o.setup_request, o.channels);
            } catch (const recording::SetupError &error) {
                parsed.error = error.what();
            }
        }
        if (parsed.error.empty()) {
            parsed.error = resolve_events(o);
        }
        if (!parsed.error.empty()) {
            parsed.action = ParsedArguments::Action::error;
        }
    }
    return parsed;
}

std::string help_text() {
    return "usage: corvane-acquire [options]\n"
           "Acquires samples from a Corvane card and writes them to files.\n"
           "\n"
           "card and configuration:\n"
           "  --card N        card number, 0 to 9 (default 0)\n"
           "  --mode N        mode, 0 to 4 (default 1)\n"
           "  --rate N        frames per second (samples per second of each channel), 1000\n"
           "                  to 1000000 / --channels (default 48000); the card makes\n"
           "                  N x --channels samples per second in all and gets whole\n"
           "                  thousands of them only, so N is truncated to where they are\n"
           "                  whole thousands (48500 runs at 48000; with 2 channels, 48500)\n"
           "  --option N      option, 0 to 3 (default 0)\n"
           "how much:\n"
           "  -n, --samples N number of samples, a multiple of --channels, from 1 to\n"
           "                  " +
           std::to_string(most_samples) +
           " (what a WAV file can hold)\n"
           "  -t, --seconds S seconds at --rate, rounded to whole frames (default 1)\n"
           "  --channels N    channels interleaved in the stream, 1 to 16 (default 1); the\n"
           "                  card does not tell its layout, so say it for WAV and CSV\n"
           "  --continuous    until interrupted (Ctrl-C, SIGTERM, SIGHUP), then a normal end\n"
           "channel setup (what the counts mean; without a card scale they stay counts):\n"
           "  --setup FILE    the channels' sensors and the card's scale, as JSON\n"
           "  --sensor NAME:SENSITIVITY\n"
           "                  the next channel's name and sensor, as accel-x:100mV/g or\n"
           "                  mic:50mV/Pa; once a channel, in order; not with --setup\n"
           "  --volts-per-count V\n"
           "                  the card's input scale, volts per count (over --setup's)\n"
           "  --csv-counts    the CSV in counts, not in the channels' units\n"
           "event capture (each event pre + post seconds around its trigger):\n"
           "  --trigger CH:LEVEL[:rising|falling|both]\n"
           "                  an event where channel CH (a number from 1, or its name in\n"
           "                  the setup) crosses LEVEL, in the channel's unit (counts\n"
           "                  without a card scale); rising unless said; as often as needed\n"
           "  --trigger-rms CH:LEVEL:WINDOW\n"
           "                  an event where the RMS over WINDOW seconds (at most 60)\n"
           "                  reaches LEVEL\n"
           "  --pre S         seconds before the trigger, 0 or more (default 1)\n"
           "  --post S        seconds from the trigger on, above 0 (default 1); pre and\n"
           "                  post together at most --buffer\n"
           "  --holdoff S     seconds after an event's trigger in which another trigger\n"
           "                  joins it, 0 or more (default --post)\n"
           "  --events PATTERN\n"
           "                  a file per event, named from PATTERN (%Y %m %d %j %H %M %S\n"
           "                  %f of its first frame's time in UTC, %n its number, %%),\n"
           "                  as .wav, .csv or .raw by its ending\n"
           "  --event-log FILE\n"
           "                  a line per event as it comes, .csv or .jsonl (JSON lines);\n"
           "                  an existing log is added to\n"
           "reading:\n"
           "  --buffer S      seconds of samples that the outputs may fall behind before\n"
           "                  reading waits, above 0 to 60 (default 4; at least two blocks)\n"
           "  --card-buffer N samples the card keeps while reading is behind, 0 to\n"
           "                  2147483647 (default 131072, the simulated card's 256 KiB\n"
           "                  FIFO; a real card's figure is the card's own, not known\n"
           "                  here: measure it as the manual says); reading behind the\n"
           "                  card's clock by more counts as lost. Too large a figure\n"
           "                  misses losses; too small a one reports false ones\n"
           "outputs (any of them, each at most once; none prints the summary only):\n"
           "  --wav FILE      16-bit PCM WAV, sample rate --rate, --channels channels\n"
           "  --csv FILE      one line per frame: frame,time_s,ch1[,ch2...], signed values\n"
           "  --raw FILE      the samples as received: little-endian signed 16-bit\n"
           "FILE - is standard output; the summary then goes to standard error.\n"
           "splitting (each FILE is then a name pattern; see the manual):\n"
           "  --split S|SIZE  a new file of each output every S seconds (60, 1.5h; s, min,\n"
           "                  h, d) or SIZE of samples (1GiB, 500MB), each one complete as\n"
           "                  soon as the next has begun; in the pattern %Y %m %d %j %H %M\n"
           "                  %S %f are the file's start (UTC), %n its number from 1, %%\n"
           "                  a '%'; its folders are made as needed, as in\n"
           "                  rig/%Y%m%d/%H%M%S-%n.wav\n"
           "  --keep N        keeps this run's N newest files of each output, 1 to\n"
           "                  2147483647, and removes the older ones\n"
           "  --keep-free SIZE\n"
           "                  removes this run's oldest files while the disk has less free\n"
           "                  (the newest stays); each removal is a line of the log\n"
           "A file is written under a new name beside it, FILE.XXXXXX.partial, and\n"
           "renamed to FILE when complete or interrupted; a device or pipe is written\n"
           "directly. When reading or writing fails midway, each FILE.XXXXXX.partial\n"
           "stays with the samples it holds, FILE is not touched, and the summary\n"
           "says how many. Ctrl-C, SIGTERM or SIGHUP stops the card and completes\n"
           "the files.\n"
           "\n"
           "  -h, --help      this text\n"
           "  -V, --version   the version\n"
           "\n"
           "exit status: 0 done, 2 bad arguments or an output that cannot work, 3 card\n"
           "cannot be opened or another program reads it, 4 configure failed, 5 start\n"
           "failed, 6 read failed, 7 stop failed, 8 close failed, 9 an output could not\n"
           "be written or renamed, 10 interrupted (not with --continuous), 11 the\n"
           "summary or the messages could not be written, 12 samples lost: reading fell\n"
           "behind the card by more than it keeps, 13 out of memory\n"
#ifdef CORVANE_ACQUIRE_SIMULATED
           "\n"
           "This host build has no driver to talk to: it serves a simulated card 0\n"
           "in-process.\n"
#endif
        ;
}

std::string version_text() { return std::string("corvane-acquire ") + CORVANE_VERSION + "\n"; }

} // namespace acquire
