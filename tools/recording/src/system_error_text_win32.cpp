/*
 * Looks a code up in the system's message table, converts the text to UTF-8 and trims its ending.
 * If nothing is left, a small built-in table answers instead, so the result is never empty.
 */
#include "system_error_text.h"

#include <windows.h>

namespace recording {

namespace {

constexpr unsigned long socket_access_refused = 10013;
constexpr unsigned long address_in_use = 10048;
constexpr unsigned long address_not_available = 10049;

// Said of the errors a program here meets, as Windows says them.
std::string own_words(unsigned long code) {
    switch (code) {
    case socket_access_refused:
        return "An attempt was made to access a socket in a way forbidden by its access permissions";
    case address_in_use:
        return "Only one usage of each socket address (protocol/network address/port) is normally permitted";
    case address_not_available:
        return "The requested address is not valid in its context";
    default:
        return "error " + std::to_string(code) + ", which the system has no words for";
    }
}

} // namespace

std::string windows_error_text(unsigned long code) {
    wchar_t *wide = nullptr;
    // The system allocates the buffer and stores its address in wide, hence the cast. Ignoring
    // inserts leaves placeholders such as %1 as text, since no arguments are passed to fill them.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t *>(&wide), 0, nullptr);
    std::string text;
    if (length != 0 && wide != nullptr) {
        // The first call only measures. The length given excludes the terminating null, so none
        // ends up in the string.
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<size_t>(size));
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text.data(), size, nullptr, nullptr);
    }
    // Also reached when the lookup failed, where freeing null does nothing.
    LocalFree(wide);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.' || text.back() == ' ')) {
        text.pop_back();
    }
    return text.empty() ? own_words(code) : text;
}

} // namespace recording
