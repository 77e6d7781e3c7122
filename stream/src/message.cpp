/*
 * Copies text into a caller's fixed buffer: at size 12, at most 11 bytes and the zero are written.
 */
#include "message.h"

#include <algorithm>
#include <cstring>

namespace stream {

void put_message(std::string_view text, char *message, int32_t message_size) {
    if (message == nullptr || message_size <= 0) {
        return;
    }
    const size_t length = std::min(text.size(), static_cast<size_t>(message_size) - 1);
    std::memcpy(message, text.data(), length);
    message[length] = '\0';
}

} // namespace stream
