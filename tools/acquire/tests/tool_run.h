// One run of the tool in-process, with what it printed on each stream.
#pragma once

#include "tool.h"

#include <sstream>
#include <string>
#include <vector>

namespace acquire::test_run {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

inline Outcome run(const std::vector<std::string> &args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = run_tool(args, out, err, false);
    return {status, out.str(), err.str()};
}

} // namespace acquire::test_run
