#include "names.h"

#include <algorithm>
#include <cstdio>

namespace recording {

namespace {

bool is_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
}

std::string shell_quoted(const std::string &name) {
    std::string spelled = "$'";
    for (const char c : name) {
        switch (c) {
        case '\n':
            spelled += "\\n";
            break;
        case '\r':
            spelled += "\\r";
            break;
        case '\t':
            spelled += "\\t";
            break;
        case '\\':
        case '\'':
            spelled += '\\';
            spelled += c;
            break;
        default:
            if (is_control(c)) {
                char escape[5];
                std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
                spelled += escape;
            } else {
                spelled += c;
            }
        }
    }
    return spelled + "'";
}

bool plain(const std::string &name) { return std::none_of(name.begin(), name.end(), is_control); }

} // namespace

std::string shown_name(const std::string &name) { return plain(name) ? name : shell_quoted(name); }

std::string quoted_name(const std::string &name) { return plain(name) ? "'" + name + "'" : shell_quoted(name); }

} // namespace recording
