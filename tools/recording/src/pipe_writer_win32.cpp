#include "pipe_writer_win32.h"

#include "interrupts.h"

#include <optional>

namespace recording {

namespace {

constexpr DWORD interrupt_check_ms = 20;

} // namespace

std::shared_ptr<PipeWriter> PipeWriter::start(HANDLE pipe) {
    auto writer = std::make_shared<PipeWriter>();
    const HANDLE process = GetCurrentProcess();
    writer->piece_ready_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    writer->piece_done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (writer->piece_ready_ == nullptr || writer->piece_done_ == nullptr ||
        DuplicateHandle(process, pipe, process, &writer->pipe_, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0) {
        return nullptr;
    }
    // The thread keeps the writer for as long as it runs, a given-up write
    // included.
    auto *own = new std::shared_ptr<PipeWriter>(writer);
    writer->thread_ = CreateThread(nullptr, 0, run, own, 0, nullptr);
    if (writer->thread_ == nullptr) {
        delete own;
        return nullptr;
    }
    return writer;
}

PipeWriter::~PipeWriter() {
    for (HANDLE handle : {piece_ready_, piece_done_, pipe_}) {
        if (handle != nullptr) {
            CloseHandle(handle);
        }
    }
}

bool PipeWriter::write(const char *bytes, DWORD size) {
    piece_.assign(bytes, bytes + size);
    SetEvent(piece_ready_);
    std::optional<ULONGLONG> give_up_at;
    while (WaitForSingleObject(piece_done_, interrupt_check_ms) == WAIT_TIMEOUT) {
        if (!output_waits_end()) {
            continue;
        }
        const ULONGLONG now = GetTickCount64();
        if (!give_up_at) {
            give_up_at = now + last_output_wait_ms;
        }
        if (now >= *give_up_at) {
            given_up_ = true;
            CancelSynchronousIo(thread_);
            return false;
        }
    }
    return true;
}

void PipeWriter::stop() {
    ending_ = true;
    SetEvent(piece_ready_);
    if (!given_up_) {
        WaitForSingleObject(thread_, INFINITE);
    }
    CloseHandle(thread_);
    thread_ = nullptr;
}

DWORD WINAPI PipeWriter::run(void *parameter) {
    const std::unique_ptr<std::shared_ptr<PipeWriter>> own(static_cast<std::shared_ptr<PipeWriter> *>(parameter));
    PipeWriter &writer = **own;
    while (WaitForSingleObject(writer.piece_ready_, INFINITE) == WAIT_OBJECT_0 && !writer.ending_) {
        writer.written_ = 0;
        const bool wrote = WriteFile(writer.pipe_, writer.piece_.data(), static_cast<DWORD>(writer.piece_.size()),
                                     &writer.written_, nullptr) != 0;
        writer.error_ = wrote ? ERROR_SUCCESS : GetLastError();
        SetEvent(writer.piece_done_);
    }
    return 0;
}

} // namespace recording
