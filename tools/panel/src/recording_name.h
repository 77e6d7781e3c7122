// Where a recording named in the page goes: a plain new file name in the
// panel's folder, or nothing.
#pragma once

#include "request.h"

#include <string>

namespace panel {

// Why name is no plain file name, empty when it is one: a name with a
// folder in it (separators, "..", a drive), or a name the system gives
// another meaning (Windows device names).
std::string plain_name_problem(const std::string &name);

// The path of name inside folder, or empty with the reason in why: a name
// that is no plain file name, or a file that exists already, which the
// panel never replaces.
std::string recording_path(const std::string &folder, const std::string &name, std::string &why);

// The name with the format's extension: given it when it has none, or
// empty with the reason in why when it has another (a raw recording may
// have any but those of WAV and CSV).
std::string with_format_extension(const std::string &name, recording::OutputFormat format, std::string &why);

} // namespace panel
