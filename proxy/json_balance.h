#pragma once
// A structural sanity check of a proxy start's configuration text before it
// is written anywhere. Not a parser: it only counts brackets outside strings.

#include <string_view>

namespace tarnvel {

// Walks the text byte by byte: a backslash makes the next byte inert (inside
// or outside strings), a double quote toggles the in-string state, and outside
// strings "{" "[" raise and "}" "]" lower their own depth. False as soon as a
// depth goes negative, or when at the end a depth is not 0 or a string is
// still open. An empty text passes.
[[nodiscard]] bool CheckJsonBalance(std::string_view config);

}  // namespace tarnvel
