#include "child_cost.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {

double seconds_of(const timeval &time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

} // namespace

ChildCost run_child(const char *who, const std::vector<std::string> &arguments, int output_fd,
                    const std::function<void()> &while_running) {
    // Its summary, shown only when it fails.
    FILE *summary = std::tmpfile();
    if (summary == nullptr) {
        std::fprintf(stderr, "%s: no temporary file for the child's messages\n", who);
        std::exit(1);
    }
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);

    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(output_fd, 1);
        dup2(fileno(summary), 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (while_running)
        while_running();
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    ChildCost cost;
    cost.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    cost.cpu_seconds = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::rewind(summary);
        for (int c = 0; (c = std::fgetc(summary)) != EOF;)
            std::fputc(c, stderr);
        std::fprintf(stderr, "%s: %s exited with %d\n", who, argv[0], status);
        std::exit(1);
    }
    std::fclose(summary);
    return cost;
}

} // namespace bench
