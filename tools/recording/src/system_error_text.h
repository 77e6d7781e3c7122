// The system's words for a Windows error code, for what a program says.
#pragma once

#include <string>

namespace recording {

// Without the final full stop. Where the system's message table has no
// words for the code (Wine's lacks some socket errors), words of our own,
// else the number.
std::string windows_error_text(unsigned long code);

} // namespace recording
