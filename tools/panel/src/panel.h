// corvane-panel as a function, so that tests run it in-process.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace panel {

// args excludes the program name; returns the exit status. Runs until
// stop_requested says so, looking every few tens of milliseconds.
int run_panel(const std::vector<std::string> &args, std::ostream &out, std::ostream &err,
              const std::function<bool()> &stop_requested);

} // namespace panel
