/*
 * Registers options on a CLI11 app and turns an argument list into one action: run, print help or
 * the version, or report an error. Callers add their options first and then call
 * parse_command_line, during which CLI11 runs the options' callbacks. The callbacks check the text
 * they get and write into objects held by reference, so those objects must outlive the parse. A
 * bad value leaves its callback as an exception from refuse, becomes the error text in
 * parse_command_line, and is printed by answer.
 */
#include "command_line.h"

#include "exit_codes.h"
#include "names.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace recording {

namespace {

// Upper bound of --channels, itself allowed: 16 passes and 17 is refused.
constexpr uint32_t most_channels = 16;

// Takes an optional sign and then decimal digits up to the end of the text, so "12 ", "1.0" and a
// lone "-" give nothing. The digits build up as a positive number before the sign is applied, so
// the lowest result is -INT64_MAX and INT64_MIN is refused.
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
        // The limit is tested before the multiplication because signed overflow is undefined. With
        // 922337203685477580 read so far, a 7 gives exactly INT64_MAX and passes, while for an 8
        // the quotient is one lower and the text is refused.
        if (digit < 0 || digit > 9 || value > (INT64_MAX - digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 + digit;
    }
    return text[0] == '-' ? -value : value;
}

// An option that may be given without its value, so that its absence is
// refused with the option's own message, missing; an empty value is none.
void add_valued(CLI::App &app, const std::string &name, const std::function<void(const std::string &)> &take,
                const std::string &type, const std::string &description, const std::string &missing) {
    // The callback stays in app after this function returns, so it holds missing and take by copy.
    // expected(0, 1) lets a bare option reach the callback, which then words the message.
    // trigger_on_parse runs the callback at every occurrence, which lets an option that appends,
    // such as --sensor, gather several values.
    app.add_option(
           name,
           [missing, take](const CLI::results_t &values) {
               if (values.empty() || values.front().empty()) {
                   refuse(missing);
               }
               take(values.front());
               return true;
           },
           description)
        ->expected(0, 1)
        ->trigger_on_parse()
        ->type_name(type);
}

} // namespace

std::optional<double> parse_decimal(const std::string &text) {
    // strtod would also skip leading spaces and read "0x10", "inf" or "nan", so any text with a
    // character outside this set is turned away first.
    if (text.empty() || text.find_first_not_of("+-.0123456789eE") != std::string::npos) {
        return std::nullopt;
    }
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    // Characters left over mean the text was not one number, as in "1.2.3" or "1e". A value too
    // large for a double, such as 1e999, sets errno, which is why errno is cleared before the
    // call.
    if (*end != '\0' || errno != 0 || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// CLI::ValidationError derives from CLI::ParseError, so a refusal in a callback unwinds through
// app.parse to the last handler in parse_command_line.
void refuse(const std::string &message) { throw CLI::ValidationError(message); }

// Both bounds are allowed values. store runs only after the check, so callers can cast to a
// narrower type when their bounds fit it.
void add_whole_number(CLI::App &app, const std::vector<std::string> &spellings, int64_t lowest, int64_t highest,
                      const std::function<void(int64_t)> &store, const std::string &description) {
    for (const std::string &name : spellings) {
        add_valued(
            app, name,
            [=](const std::string &text) {
                const auto number = parse_integer(text);
                if (!number || *number < lowest || *number > highest) {
                    std::string message = name + " must be a whole number from " + std::to_string(lowest);
                    message.append(" to ").append(std::to_string(highest)).append(", not '").append(text).append("'");
                    refuse(message);
                }
                store(*number);
            },
            "N", description, name + " needs a value");
    }
}

void add_seconds(CLI::App &app, const std::vector<std::string> &spellings,
                 const std::function<void(double, const std::string &)> &store, const std::string &description,
                 bool zero_allowed) {
    for (const std::string &name : spellings) {
        add_valued(
            app, name,
            [=](const std::string &text) {
                const auto number = parse_decimal(text);
                // Zero is the only value zero_allowed decides: "--pre 0" is accepted and "--post
                // 0" is refused, while a negative number is refused for both.
                if (!number || *number < 0 || (*number == 0 && !zero_allowed)) {
                    std::string message =
                        name + " must be a number of seconds " + (zero_allowed ? "from 0" : "above 0") + ", not '";
                    refuse(message.append(text).append("'"));
                }
                store(*number, text);
            },
            "S", description, name + " needs a value");
    }
}

// Calls store with exactly one of the two optionals filled, or refuses the text. The number and
// its suffix are split first, the suffix picks a unit, and the unit decides whether a fraction is
// allowed.
void add_length(CLI::App &app, const std::string &name,
                const std::function<void(std::optional<double>, std::optional<uint64_t>, const std::string &)> &store) {
    struct Unit {
        const char *suffix;
        double seconds;
        uint64_t bytes;
    };
    // One of seconds and bytes is above 0 in each row and the other is 0, which is how the code
    // below tells a time from a size. A new row must keep to that.
    static constexpr Unit units[] = {
        {"s", 1, 0},
        {"min", 60, 0},
        {"h", 3600, 0},
        {"d", 86400, 0},
        {"B", 0, 1},
        {"kB", 0, 1000},
        {"MB", 0, 1000000},
        {"GB", 0, 1000000000},
        {"TB", 0, 1000000000000},
        {"KiB", 0, 1ULL << 10},
        {"MiB", 0, 1ULL << 20},
        {"GiB", 0, 1ULL << 30},
        {"TiB", 0, 1ULL << 40},
    };
    add_valued(
        app, name,
        [=](const std::string &text) {
            // The suffix starts at the first character that cannot belong to a number: "1.5h"
            // splits into "1.5" and "h", and gives 5400 seconds. A suffix beginning with e or E
            // would be taken as part of the number.
            const size_t number_end = text.find_first_not_of("+-.0123456789eE");
            const std::string suffix = number_end == std::string::npos ? "" : text.substr(number_end);
            const std::string digits = text.substr(0, number_end);
            // A bare number counts as seconds. An unknown suffix leaves unit null, and since the
            // comparison is exact, "1gb" is unknown too.
            const Unit *unit = suffix.empty() ? &units[0] : nullptr;
            for (const Unit &known : units) {
                unit = suffix == known.suffix ? &known : unit;
            }
            const auto number = parse_decimal(digits);
            if (unit != nullptr && number && *number > 0 && unit->seconds > 0) {
                store(*number * unit->seconds, std::nullopt, text);
                return;
            }
            // Sizes are read again as integers, so "1.5GiB" and "1e3B" are refused although
            // parse_decimal accepts their digits.
            const auto whole = parse_integer(digits);
            // Dividing the maximum avoids overflow in the product: for TiB the quotient is
            // 16777215, so 16777215TiB is accepted and 16777216TiB is refused.
            if (unit != nullptr && whole && *whole > 0 && unit->bytes > 0 &&
                static_cast<uint64_t>(*whole) <= UINT64_MAX / unit->bytes) {
                store(std::nullopt, static_cast<uint64_t>(*whole) * unit->bytes, text);
                return;
            }
            refuse(name +
                   " must be seconds above 0 (60, 1.5h; s, min, h, d) or a size (1GiB, 500MB; B, kB, MB, GB, TB, "
                   "KiB, MiB, GiB, TiB), not '" +
                   text + "'");
        },
        "S|SIZE", "", name + " needs a value");
}

void add_event_capture(CLI::App &app, EventRequest &request) {
    // name and kind are copied into the inner callback because they are parameters that end with
    // this call, while request is shared by reference.
    const auto add_trigger = [&app, &request](const std::string &name, Trigger::Kind kind) {
        add_valued(
            app, name,
            [name, kind, &request](const std::string &text) {
                // A CaptureError is not caught by parse_command_line, so it is changed here into
                // the kind of error that is.
                try {
                    request.triggers.push_back(parse_trigger(kind, text, name + " " + text));
                } catch (const CaptureError &error) {
                    refuse(error.what());
                }
            },
            "TRIGGER", "", name + " needs a value");
    };
    add_trigger("--trigger", Trigger::Kind::level);
    add_trigger("--trigger-rms", Trigger::Kind::rms);
    add_seconds(
        app, {"--pre"}, [&request](double seconds, const std::string &) { request.pre_seconds = seconds; }, "", true);
    add_seconds(app, {"--post"}, [&request](double seconds, const std::string &) { request.post_seconds = seconds; });
    add_seconds(
        app, {"--holdoff"}, [&request](double seconds, const std::string &) { request.holdoff_seconds = seconds; }, "",
        true);
}

// A repeated --setup or --volts-per-count replaces the earlier value, while a repeated --sensor
// adds to the list in the order given.
void add_channel_setup(CLI::App &app, ChannelSetupRequest &request) {
    add_name(
        app, "--setup", [&request](const std::string &name) { request.file = name; }, "file name");
    add_name(
        app, "--sensor", [&request](const std::string &sensor) { request.sensors.push_back(sensor); }, "sensor");
    add_valued(
        app, "--volts-per-count",
        [&request](const std::string &text) {
            const auto volts = parse_decimal(text);
            if (!volts || *volts <= 0) {
                refuse("--volts-per-count must be a number of volts above 0, not '" + text + "'");
            }
            request.volts_per_count = volts;
        },
        "V", "", "--volts-per-count needs a value");
}

// Writes on only when the flag is given and never sets it to false, so the caller must initialise
// it. expected(0) is also what parse_command_line looks for to recognise a flag.
void add_switch(CLI::App &app, const std::string &name, bool &on, const std::string &description) {
    app.add_option(
           name,
           [name, &on](const CLI::results_t &values) {
               // A flag given alone reads as "true"; anything else came after '='.
               if (values.size() != 1 || values.front() != "true") {
                   refuse(name + " takes no value");
               }
               on = true;
               return true;
           },
           description)
        ->expected(0)
        ->trigger_on_parse();
}

// what only completes the message for a missing value, as in "--setup needs a file name".
void add_name(CLI::App &app, const std::string &name, const std::function<void(const std::string &)> &store,
              const std::string &what, const std::string &description) {
    add_valued(app, name, store, "FILE", description, name + " needs a " + what);
}

void add_card_number(CLI::App &app, int32_t &card, const std::string &description) {
    add_whole_number(
        app, {"--card"}, 0, 9, [&card](int64_t v) { card = static_cast<int32_t>(v); }, description);
}

// A field of request is written only when its option is given; otherwise it keeps the value the
// caller put there.
void add_card_settings(CLI::App &app, StreamRequest &request) {
    add_card_number(app, request.card, "card number, 0 to 9 (default 0)");
    add_whole_number(app, {"--mode"}, 0, 4, [&request](int64_t v) { request.mode = static_cast<int32_t>(v); });
    add_whole_number(app, {"--rate"}, 1000, 1000000, [&request](int64_t v) { request.rate = static_cast<int32_t>(v); });
    add_whole_number(app, {"--option"}, 0, 3, [&request](int64_t v) { request.option = static_cast<int32_t>(v); });
    add_whole_number(app, {"--channels"}, 1, most_channels,
                     [&request](int64_t v) { request.channels = static_cast<uint32_t>(v); });
}

// CLI11 reports these flags by throwing, parse_command_line turns the exceptions into actions, and
// the text printed is what the caller hands to answer.
void add_help_and_version(CLI::App &app) {
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.set_version_flag("-V,--version", std::string(), "Print the version and exit");
}

// The action starts as error, so the failing paths only fill in the text. Options must already be
// registered, since the scan before the parse looks them up in app.
ParsedCommandLine parse_command_line(CLI::App &app, const std::vector<std::string> &args) {
    ParsedCommandLine parsed;
    // Unknown arguments are collected instead of making CLI11 throw, so the check after the parse
    // can report them in its own words.
    app.allow_extras();
    // A slash begins a path, never an option, on Windows too.
    app.allow_windows_style_options(false);
    // A flag takes no value, not even an empty one after '=' (CLI11 would
    // read some as the flag's own).
    for (const std::string &arg : args) {
        // The scan stops here, so a value attached to a flag is reported by it only when that flag
        // comes before the help or version flag.
        if (arg == "-h" || arg == "--help" || arg == "-V" || arg == "--version") {
            break;
        }
        const size_t equals = arg.find('=');
        if (arg.rfind("--", 0) != 0 || equals == std::string::npos) {
            continue;
        }
        const std::string name = arg.substr(0, equals);
        const CLI::Option *option = app.get_option_no_throw(name);
        // An unknown name gives null and is left for the check after the parse. A maximum of 0
        // expected values marks a flag.
        if (option != nullptr && option->get_expected_max() == 0) {
            parsed.error = name + " takes no value";
            return parsed;
        }
    }
    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::CallForHelp &) {
        // CallForHelp and CallForVersion also derive from ParseError, so their handlers must come
        // before the general one or help would be reported as an error.
        parsed.action = ParsedCommandLine::Action::help;
        return parsed;
    } catch (const CLI::CallForVersion &) {
        parsed.action = ParsedCommandLine::Action::version;
        return parsed;
    } catch (const CLI::ParseError &error) {
        parsed.error = error.what();
        return parsed;
    }
    const std::vector<std::string> unknown = app.remaining();
    if (!unknown.empty()) {
        parsed.error = "unknown argument " + quoted_name(unknown.front());
        return parsed;
    }
    parsed.action = ParsedCommandLine::Action::run;
    return parsed;
}

// A returned number is the status to exit with; an empty result tells the caller to go on and do
// its work.
std::optional<int> answer(const ParsedCommandLine &parsed, const std::string &program, const std::string &help,
                          const std::string &version, std::ostream &out, std::ostream &err) {
    switch (parsed.action) {
    case ParsedCommandLine::Action::help:
        out << help;
        return static_cast<int>(ExitCode::success);
    case ParsedCommandLine::Action::version:
        out << version;
        return static_cast<int>(ExitCode::success);
    case ParsedCommandLine::Action::error:
        // Goes to err, unlike help and version, so output that is piped elsewhere does not receive
        // it.
        err << program << ": " << parsed.error << "\nTry '" << program << " --help'.\n";
        return static_cast<int>(ExitCode::bad_arguments);
    case ParsedCommandLine::Action::run:
        break;
    }
    return std::nullopt;
}

} // namespace recording
