// Names of files as messages and the summary show them. A name may hold
// any byte but '/' and NUL: a newline in it could end a line and fake
// another ("wrote ..."), an escape could drive the terminal. Such names are
// spelled as the shell's $'...' quoting spells them, which shows every byte
// as itself and pastes back into a shell as the same name.
#pragma once

#include <string>

namespace recording {

// The name as it is, or in $'...' when it holds control characters.
std::string shown_name(const std::string &name);
// 'name', or the same $'...'.
std::string quoted_name(const std::string &name);

} // namespace recording
