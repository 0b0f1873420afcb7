#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The steps every text argument of a public call goes through, in this order: control characters removed,
// cut to its limit, tested non-empty.
namespace zqb::argument {

// The text without Cc and Cf code points, then cut to `limit` characters with the WARNING of `Bounder`.
std::string cleanedAndCut(std::string_view method, std::string_view argument, std::string_view value,
                          int64_t limit);

// True when the text holds a character; else the "is empty!" ERROR of `Validator`.
bool required(std::string_view method, std::string_view argument, const std::string& value);

// A text of at most this many bytes is held whole by `heldUntilChecked`.
inline constexpr std::size_t heldWholeBytes = 4096;

// For an argument that waits before the steps above run on it: as much of `value`, repaired as every text
// argument is (ill-formed UTF-8 becomes U+FFFD), as those steps look at with a limit of at most
// `Bounder::echoedCharacters`. They treat what comes back as they treat the whole text: the same text kept,
// the same WARNING with the same echo, the same "is empty!" ERROR. A text of up to `heldWholeBytes` comes
// back whole; a longer one without its control characters, cut after the first character past the echo's.
// Only as much of a long text is read and copied as that takes.
std::string heldUntilChecked(std::string_view value);

}  // namespace zqb::argument
