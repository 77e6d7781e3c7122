// What a program run to its end cost: the CPU time of all its threads, from
// wait4, and its wall time. For the benchmarks that measure corvane-acquire
// as a child process.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct ChildCost {
    double cpu_seconds = 0;
    double wall_seconds = 0;
};

// Runs arguments[0] with the rest as its arguments and its standard output
// on output_fd, calling while_running (if any) once it has started; the
// child's standard error is kept and shown when it exits other than with 0,
// and the benchmark, `who`, then ends with exit status 1.
ChildCost run_child(const char *who, const std::vector<std::string> &arguments, int output_fd,
                    const std::function<void()> &while_running = {});

} // namespace bench
