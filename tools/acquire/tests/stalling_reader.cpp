#include "stalling_reader.h"

#include "host_cards.h"
#include "sim_client.h"
#include "tool.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace acquire::test {

namespace {

PacedRun run_stalling(const std::vector<std::string> &args, std::chrono::milliseconds stall,
                      std::chrono::milliseconds first_stall_after, const std::string &scratch) {
    PacedRun run;
    int out_pipe[2];
    if (pipe(out_pipe) != 0) {
        run.err = "no pipe";
        return run;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(out_pipe[0]);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(open((scratch + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), STDERR_FILENO);
        int status = 0;
        {
            const simcard::HostCards cards({0}, simcard::paced);
            status = run_tool(args, std::cout, std::cerr, false);
            std::cout.flush();
            std::cerr.flush();
            HANDLE control = sim_open_card(0);
            sim_journal journal{};
            DWORD bytes = 0;
            sim_read_journal(control, &journal, &bytes);
            CloseHandle(control);
            std::ofstream(scratch + ".dropped") << journal.dropped;
        }
        _exit(status);
    }
    close(out_pipe[1]);

    using clock = std::chrono::steady_clock;
    auto stall_at = clock::now() + first_stall_after;
    const auto deadline = clock::now() + std::chrono::seconds(60);
    char chunk[65536];
    for (;;) {
        if (clock::now() >= stall_at) {
            std::this_thread::sleep_for(stall);
            ++run.stalls;
            stall_at = clock::now() + std::chrono::seconds(1);
        }
        pollfd entry{out_pipe[0], POLLIN, 0};
        if (clock::now() >= deadline || poll(&entry, 1, 100) < 0) {
            break;
        }
        if ((entry.revents & (POLLIN | POLLHUP)) == 0) {
            continue;
        }
        const ssize_t got = read(out_pipe[0], chunk, sizeof chunk);
        if (got <= 0) {
            run.ended = got == 0;
            break;
        }
        run.stream.add(reinterpret_cast<const uint8_t *>(chunk), static_cast<size_t>(got));
    }
    close(out_pipe[0]);
    int status = 0;
    if (waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
    }
    std::ifstream err(scratch + ".err");
    run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    std::ifstream(scratch + ".dropped") >> run.dropped_bytes;
    std::remove((scratch + ".err").c_str());
    std::remove((scratch + ".dropped").c_str());
    return run;
}

} // namespace

PacedRun run_with_stalling_reader(const std::vector<std::string> &extra_args, std::chrono::milliseconds stall,
                                  const std::string &scratch) {
    std::vector<std::string> args = {"--mode", "0", "--rate", "1000000", "--seconds", "5", "--raw", "-"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return run_stalling(args, stall, std::chrono::seconds(1), scratch);
}

PacedRun run_stalled_from_the_start(const std::vector<std::string> &args, std::chrono::milliseconds stall,
                                    const std::string &scratch) {
    return run_stalling(args, stall, std::chrono::milliseconds(0), scratch);
}

} // namespace acquire::test
