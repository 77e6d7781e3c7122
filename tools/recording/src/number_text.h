// A number as messages, logs and summaries show it: seven significant
// digits, enough to tell every count of a channel apart in its unit.
#pragma once

#include <cstdio>
#include <string>

namespace recording {

inline std::string number_text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", value);
    return text;
}

} // namespace recording
