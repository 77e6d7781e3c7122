// The sentence a function of the streaming library gives its caller.
#pragma once

#include <cstdint>
#include <string>

namespace stream {

// `text` into the caller's buffer, cut to fit with its terminating zero;
// nothing when the buffer is NULL or empty.
void put_message(const std::string &text, char *message, int32_t message_size);

} // namespace stream
