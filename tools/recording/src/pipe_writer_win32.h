// A write to a pipe may wait for good on a reader that stopped reading,
// and where the system cannot cancel it (a Linux pipe under Wine) nothing
// else would end that wait. So pipes are written on a thread of their own,
// which the writing thread waits for in short steps: once interrupts end
// the waits on outputs (see interrupts.h), a piece that the pipe does not
// take for the last wait is given up, its write cancelled where the system
// can, and left to that thread otherwise, with a handle and a copy of the
// bytes of its own.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <vector>

namespace recording {

class PipeWriter {
  public:
    // Empty when the thread or its handles cannot be had.
    static std::shared_ptr<PipeWriter> start(HANDLE pipe);

    PipeWriter() = default;
    ~PipeWriter();
    PipeWriter(const PipeWriter &) = delete;
    PipeWriter &operator=(const PipeWriter &) = delete;

    // False when given up; the outcome is in written() and error().
    bool write(const char *bytes, DWORD size);
    DWORD written() const { return written_; }
    DWORD error() const { return error_; }

    // The thread ends after the piece it writes, at once when it waits.
    void stop();

  private:
    static DWORD WINAPI run(void *parameter);

    HANDLE pipe_ = nullptr;
    HANDLE thread_ = nullptr;
    HANDLE piece_ready_ = nullptr;
    HANDLE piece_done_ = nullptr;
    std::vector<char> piece_;
    DWORD written_ = 0;
    DWORD error_ = ERROR_SUCCESS;
    std::atomic<bool> ending_{false};
    bool given_up_ = false;
};

} // namespace recording
