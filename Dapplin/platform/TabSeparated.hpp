#pragma once

#include <string>
#include <string_view>

namespace dapplin {

// `text` made safe as one field of a line of tab-separated output: a backslash becomes
// "\\", a tab "\t", a newline "\n", a carriage return "\r", and every other control byte,
// every control character of UTF-8's C1 range and every byte that is not part of valid
// UTF-8 becomes "\xHH". So a name can never split a line or a field, nor send a terminal
// an escape sequence, and the original bytes can always be recovered.
std::string tabSeparatedField(std::string_view text);

}  // namespace dapplin
