// The command line of the programs that record: the card's settings, their
// checks and messages, and help, version and errors handled alike.
#pragma once

#include "channel_setup.h"
#include "event_request.h"
#include "request.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace recording {

struct ParsedCommandLine {
    enum class Action { run, help, version, error };
    Action action = Action::error;
    std::string error;
};

// Each spelling is an option of its own, so that a message names the one
// given. Every occurrence is checked as it is met, and the last one counts.
void add_whole_number(CLI::App &app, const std::vector<std::string> &spellings, int64_t lowest, int64_t highest,
                      const std::function<void(int64_t)> &store, const std::string &description = "");
// A number of seconds above 0, or from 0 when zero_allowed; store gets it
// with the text it was given as.
void add_seconds(CLI::App &app, const std::vector<std::string> &spellings,
                 const std::function<void(double, const std::string &)> &store, const std::string &description = "",
                 bool zero_allowed = false);
// A length of time or of data: seconds above 0 (a number, or one followed
// by s, min, h or d), or bytes (a whole number followed by B, kB, MB, GB or
// TB, or KiB, MiB, GiB or TiB). store gets one of them, and the text.
void add_length(CLI::App &app, const std::string &name,
                const std::function<void(std::optional<double> seconds, std::optional<uint64_t> bytes,
                                         const std::string &text)> &store);
// A flag that takes no value.
void add_switch(CLI::App &app, const std::string &name, bool &on, const std::string &description = "");
// A value that must not be empty, such as a file name.
void add_name(CLI::App &app, const std::string &name, const std::function<void(const std::string &)> &store,
              const std::string &what, const std::string &description = "");
// Throws the error a check of the option's value found.
[[noreturn]] void refuse(const std::string &message);

void add_card_number(CLI::App &app, int32_t &card, const std::string &description);
// --card, --mode, --rate, --option and --channels.
void add_card_settings(CLI::App &app, StreamRequest &request);

// --setup, --sensor (once a channel, in order) and --volts-per-count.
void add_channel_setup(CLI::App &app, ChannelSetupRequest &request);

// --trigger and --trigger-rms (each as often as asked), --pre, --post and
// --holdoff.
void add_event_capture(CLI::App &app, EventRequest &request);

// Decimal notation only, as the whole numbers take it: no space around
// it, no hexadecimal, no infinity.
std::optional<double> parse_decimal(const std::string &text);

// -h, --help and -V, --version.
void add_help_and_version(CLI::App &app);

// args excludes the program name. Help and version end the parsing; the
// first argument that is not an option of app is refused.
ParsedCommandLine parse_command_line(CLI::App &app, const std::vector<std::string> &args);

// Prints help, version or the error, each as the programs do, and gives
// the exit status; nothing when the program is to run.
std::optional<int> answer(const ParsedCommandLine &parsed, const std::string &program, const std::string &help,
                          const std::string &version, std::ostream &out, std::ostream &err);

} // namespace recording
