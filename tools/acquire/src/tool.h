// corvane-acquire as a function, so tests run it in-process.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace acquire {

// args excludes the program name; returns the exit status. Progress goes to
// err when show_progress is set.
int run_tool(const std::vector<std::string> &args, std::ostream &out, std::ostream &err, bool show_progress);

} // namespace acquire
