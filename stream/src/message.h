// The sentence a function of the streaming library gives its caller.
#pragma once

#include <cstdint>
#include <string_view>

namespace stream {

// `text` into the caller's buffer, cut to fit with its terminating zero;
// nothing when the buffer is NULL or empty.
void put_message(std::string_view text, char *message, int32_t message_size);

} // namespace stream
