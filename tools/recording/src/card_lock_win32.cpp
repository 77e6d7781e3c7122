/*
 * Holds a card through a named mutex and publishes the owner's process ID in a small shared
 * mapping, used for the refusal message and to spot a second take in the same process. take()
 * first lets go of what this object held, then tries the mutex without waiting; release() undoes
 * both, and has to run in the thread that took the mutex, since Windows lets no other release it.
 */
#include "card_lock.h"

#include <utility>

#include <windows.h>

namespace recording {

namespace {

// Whoever holds a card's mutex keeps its process ID in a mapping of this
// name, for the message of the next one.
std::wstring holder_name(int32_t card) { return L"Local\\corvane-card-" + std::to_wstring(card) + L"-holder"; }

DWORD process_in(HANDLE mapping) {
    DWORD process = 0;
    if (const void *view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof process) : nullptr) {
        process = *static_cast<const volatile DWORD *>(view);
        UnmapViewOfFile(view);
    }
    return process;
}

void put_process(HANDLE mapping, DWORD process) {
    if (void *view = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof process) : nullptr) {
        *static_cast<volatile DWORD *>(view) = process;
        UnmapViewOfFile(view);
    }
}

std::string in_use(int32_t card) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, holder_name(card).c_str());
    const DWORD process = process_in(mapping);
    if (mapping != nullptr) {
        CloseHandle(mapping);
    }
    return "card " + std::to_string(card) + " is in use by " +
           (process != 0 ? "process " + std::to_string(process) : std::string("another process"));
}

} // namespace

CardLock::~CardLock() { release(); }

CardLock::CardLock(CardLock &&other) noexcept { *this = std::move(other); }

// Swapping hands this object's former lock to `other`, which releases it when destroyed.
CardLock &CardLock::operator=(CardLock &&other) noexcept {
    std::swap(mutex_, other.mutex_);
    std::swap(holder_, other.holder_);
    return *this;
}

bool CardLock::held() const { return mutex_ != nullptr; }

std::string CardLock::take(int32_t card) {
    release();
    HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Global\\corvane-card-" + std::to_wstring(card)).c_str());
    if (mutex == nullptr) {
        return {};
    }
    // WAIT_ABANDONED also grants ownership: the last holder ended without releasing.
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return in_use(card);
    }
    // GetLastError() below speaks of this call, so no other system call may come between. Without
    // a mapping the lock still holds, just with no process ID to show.
    HANDLE holder =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD), holder_name(card).c_str());
    // A mutex belongs to the thread that took it, which may take it again:
    // a second user in that thread is refused all the same.
    if (holder != nullptr && GetLastError() == ERROR_ALREADY_EXISTS && process_in(holder) == GetCurrentProcessId()) {
        // Undoes only the repeated acquisition; the first holder in this thread keeps the mutex.
        ReleaseMutex(mutex);
        CloseHandle(holder);
        CloseHandle(mutex);
        return in_use(card);
    }
    put_process(holder, GetCurrentProcessId());
    mutex_ = mutex;
    holder_ = holder;
    return {};
}

void CardLock::release() {
    if (mutex_ == nullptr) {
        return;
    }
    // Cleared while the mutex is still held, or it could wipe the ID of the next holder.
    put_process(holder_, 0);
    if (holder_ != nullptr) {
        CloseHandle(holder_);
    }
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
    mutex_ = nullptr;
    holder_ = nullptr;
}

} // namespace recording
