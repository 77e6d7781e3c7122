#include "options.h"

#include "names.h"
#include "writers.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

namespace acquire {

namespace {

// What the outputs can hold: raw and CSV are bound by the same file offsets.
constexpr auto most_samples = static_cast<int64_t>(recording::wav_most_samples);
constexpr uint32_t most_channels = 16;
constexpr double default_seconds = 1.0;
constexpr double most_buffer_seconds = 60;
// What the library passes on; it caps a higher rate.
constexpr int64_t most_card_rate = 1000000;

struct Range {
    int64_t lowest;
    int64_t highest;
};

std::string range_text(Range range) { return std::to_string(range.lowest) + " to " + std::to_string(range.highest); }

std::optional<int64_t> parse_integer(const std::string &text) {
    if (text.empty()) {
        return std::nullopt;
    }
    size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size()) {
        return std::nullopt;
    }
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = text[i] - '0';
        if (digit < 0 || digit > 9 || value > (INT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return text[0] == '-' ? -value : value;
}

std::optional<double> parse_decimal(const std::string &text) {
    if (text.empty()) {
        return std::nullopt;
    }
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || errno != 0 || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Whole numbers in digits up to 10^20, where they are still read at a
// glance; beyond that in scientific notation.
std::string count_text(double count) {
    char text[32];
    std::snprintf(text, sizeof text, count < 1e20 ? "%.0f" : "%.6g", count);
    return text;
}

class Parser {
  public:
    explicit Parser(const std::vector<std::string> &args) : args_(args) {}

    ParsedArguments run() {
        ParsedArguments parsed;
        std::optional<int64_t> samples;
        std::optional<double> seconds;
        for (next_ = 0; next_ < args_.size() && error_.empty();) {
            const std::string arg = args_[next_++];
            std::string name = arg;
            std::optional<std::string> attached;
            const size_t equals = arg.find('=');
            if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
                name = arg.substr(0, equals);
                attached = arg.substr(equals + 1);
            }
            if (name == "-h" || name == "--help") {
                parsed.action = ParsedArguments::Action::help;
                return parsed;
            }
            if (name == "-V" || name == "--version") {
                parsed.action = ParsedArguments::Action::version;
                return parsed;
            }
            Options &o = parsed.options;
            if (name == "--card") {
                integer(name, attached, {0, 9}, [&](int64_t v) { o.card = static_cast<int32_t>(v); });
            } else if (name == "--mode") {
                integer(name, attached, {0, 4}, [&](int64_t v) { o.mode = static_cast<int32_t>(v); });
            } else if (name == "--rate") {
                integer(name, attached, {1000, 1000000}, [&](int64_t v) { o.rate = static_cast<int32_t>(v); });
            } else if (name == "--option") {
                integer(name, attached, {0, 3}, [&](int64_t v) { o.option = static_cast<int32_t>(v); });
            } else if (name == "--channels") {
                integer(name, attached, {1, most_channels}, [&](int64_t v) { o.channels = static_cast<uint32_t>(v); });
            } else if (name == "-n" || name == "--samples") {
                integer(name, attached, {1, most_samples}, [&](int64_t v) { samples = v; });
            } else if (name == "-t" || name == "--seconds") {
                decimal(name, attached, [&](double v, const std::string &text) {
                    seconds = v;
                    seconds_text_ = text;
                });
            } else if (name == "--card-buffer") {
                integer(name, attached, {0, INT32_MAX}, [&](int64_t v) { o.card_buffer = static_cast<uint64_t>(v); });
            } else if (name == "--buffer") {
                decimal(name, attached, [&](double v, const std::string &text) {
                    if (v > most_buffer_seconds) {
                        error_ = "--buffer must be at most " + count_text(most_buffer_seconds);
                        error_.append(" seconds, not '").append(text).append("'");
                    }
                    o.buffer_seconds = v;
                });
            } else if (name == "--continuous") {
                if (attached) {
                    error_ = "--continuous takes no value";
                }
                o.continuous = true;
            } else if (name == "--wav" || name == "--csv" || name == "--raw") {
                const recording::OutputFormat format = name == "--wav"   ? recording::OutputFormat::wav
                                                       : name == "--csv" ? recording::OutputFormat::csv
                                                                         : recording::OutputFormat::raw;
                output(name, attached, format, o.outputs);
            } else {
                error_ = "unknown argument " + recording::quoted_name(arg);
            }
        }
        if (error_.empty()) {
            resolve_count(parsed.options, samples, seconds);
        }
        if (!error_.empty()) {
            parsed.error = error_;
            return parsed;
        }
        parsed.action = ParsedArguments::Action::acquire;
        return parsed;
    }

  private:
    std::optional<std::string> value(const std::string &name, const std::optional<std::string> &attached) {
        if (attached) {
            return attached;
        }
        if (next_ == args_.size()) {
            error_ = name + " needs a value";
            return std::nullopt;
        }
        return args_[next_++];
    }

    void integer(const std::string &name, const std::optional<std::string> &attached, Range range,
                 const std::function<void(int64_t)> &store) {
        const auto text = value(name, attached);
        if (!text) {
            return;
        }
        const auto number = parse_integer(*text);
        if (!number || *number < range.lowest || *number > range.highest) {
            error_ = name + " must be a whole number from " + range_text(range) + ", not '" + *text + "'";
            return;
        }
        store(*number);
    }

    void decimal(const std::string &name, const std::optional<std::string> &attached,
                 const std::function<void(double, const std::string &)> &store) {
        const auto text = value(name, attached);
        if (!text) {
            return;
        }
        const auto number = parse_decimal(*text);
        if (!number || *number <= 0) {
            error_ = name + " must be a number of seconds above 0, not '" + *text + "'";
            return;
        }
        store(*number, *text);
    }

    void output(const std::string &name, const std::optional<std::string> &attached, recording::OutputFormat format,
                std::vector<recording::OutputRequest> &outputs) {
        const auto path = value(name, attached);
        if (!path) {
            return;
        }
        if (path->empty()) {
            error_ = name + " needs a file name";
            return;
        }
        for (const recording::OutputRequest &earlier : outputs) {
            if (earlier.format == format) {
                error_ = name + " given twice";
                return;
            }
            if (earlier.path == *path) {
                error_ = recording::quoted_name(*path) + " given for two outputs";
                return;
            }
        }
        outputs.push_back({format, *path});
    }

    void resolve_count(Options &options, std::optional<int64_t> samples, std::optional<double> seconds) {
        const int64_t channels = options.channels;
        if (int64_t{options.rate} * channels > most_card_rate) {
            error_ = "--rate " + std::to_string(options.rate) + " of " + std::to_string(channels) +
                     " channels asks the card for " + std::to_string(options.rate * channels) +
                     " samples/s; it makes at most " + std::to_string(most_card_rate) + ", " +
                     std::to_string(most_card_rate / channels) + " a channel";
        } else if (samples && seconds) {
            error_ = "give --samples or --seconds, not both";
        } else if (options.continuous) {
            if (samples || seconds) {
                error_ = "give --continuous or a count (--samples, --seconds), not both";
            }
        } else if (samples) {
            if (*samples % channels != 0) {
                error_ = "--samples must be a multiple of --channels (" + std::to_string(channels) + "), not " +
                         std::to_string(*samples);
                return;
            }
            options.samples = static_cast<uint64_t>(*samples);
        } else {
            const double wanted = seconds.value_or(default_seconds);
            const uint32_t frame_rate = recording::frame_rate(options.rate, options.channels);
            const double frames = std::round(wanted * frame_rate);
            // Compared in integers, as the double next to the bound lies above
            // it; only a double below 2^63 converts. The message says the
            // count as it is, however large.
            const bool too_many = !(frames < 0x1p63) || static_cast<int64_t>(frames) > most_samples / channels;
            if (frames < 1 || too_many) {
                error_ = "--seconds " + seconds_text_ + " at " + std::to_string(frame_rate) + " frames/s gives " + count_text(frames * static_cast<double>(channels)) +
                         " samples; it must give 1 to " + std::to_string(most_samples);
                return;
            }
            options.samples = static_cast<uint64_t>(frames) * static_cast<uint64_t>(channels);
        }
    }

    const std::vector<std::string> &args_;
    size_t next_ = 0;
    std::string error_;
    std::string seconds_text_;
};

} // namespace

ParsedArguments parse_arguments(const std::vector<std::string> &args) { return Parser(args).run(); }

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
           "reading:\n"
           "  --buffer S      seconds of samples that the outputs may fall behind before\n"
           "                  reading waits, up to 60 (default 4; at least two blocks)\n"
           "  --card-buffer N samples the card keeps while reading is behind, 0 to\n"
           "                  2147483647 (default 131072, the simulated card's 256 KiB);\n"
           "                  reading behind the card's clock by more counts as lost\n"
           "outputs (any of them, each at most once; none prints the summary only):\n"
           "  --wav FILE      16-bit PCM WAV, sample rate --rate, --channels channels\n"
           "  --csv FILE      one line per frame: frame,time_s,ch1[,ch2...], signed values\n"
           "  --raw FILE      the samples as received: little-endian signed 16-bit\n"
           "FILE - is standard output; the summary then goes to standard error.\n"
           "A file is written under a new name beside it, FILE.XXXXXX.partial, and\n"
           "renamed to FILE when complete or interrupted; a device or pipe is written\n"
           "directly. When reading or writing fails midway, each FILE.XXXXXX.partial\n"
           "stays with the samples it holds, FILE is not touched, and the summary\n"
           "says how many. Ctrl-C, SIGTERM or SIGHUP stops the card and completes the files.\n"
           "\n"
           "  -h, --help      this text\n"
           "  -V, --version   the version\n"
           "\n"
           "exit status: 0 done, 2 bad arguments or an output that cannot work, 3 card\n"
           "cannot be opened, 4 configure failed, 5 start failed, 6 read failed, 7 stop\n"
           "failed, 8 close failed, 9 an output could not be written or renamed,\n"
           "10 interrupted (not with --continuous), 11 the summary or the messages\n"
           "could not be written, 12 samples lost: reading fell behind the card by more\n"
           "than it keeps, 13 out of memory\n"
#ifdef CORVANE_ACQUIRE_SIMULATED
           "\n"
           "This host build has no driver to talk to: it serves a simulated card 0\n"
           "in-process.\n"
#endif
        ;
}

std::string version_text() { return std::string("corvane-acquire ") + CORVANE_VERSION + "\n"; }

} // namespace acquire
