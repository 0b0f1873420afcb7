#include "validation/ArgumentText.hpp"

#include "foundation/TextUtils.hpp"
#include "validation/Bounder.hpp"
#include "validation/Validator.hpp"

#include <optional>

namespace zqb::argument {
namespace {

// `at`, or the start of the code point whose bytes `at` falls among, so that the bytes before the cut repair
// and decode as they do within the whole text.
std::size_t codePointCut(std::string_view text, std::size_t at) {
    for (std::size_t back = 0; back < 4 && back < at; ++back) {
        if ((static_cast<unsigned char>(text[at - back]) & 0xC0) != 0x80) {
            return at - back;
        }
    }
    // Four continuation bytes in a row belong to no code point: each is one ill-formed byte of its own.
    return at;
}

}  // namespace

std::string cleanedAndCut(std::string_view method, std::string_view argument, std::string_view value,
                          int64_t limit) {
    return *Bounder::maxStringLength(method, argument, text::removeControlCharacters(value), limit);
}

std::string heldUntilChecked(std::string_view value) {
    if (value.size() <= heldWholeBytes) {
        return text::repairUtf8(value);
    }
    // A longer prefix each time, until its cleaned form holds the echo's characters, the one after them and
    // the start of the next: a character's end depends only on what comes before it and on the next code
    // point, so the first characters of the prefix are the whole text's.
    constexpr std::size_t kept = Bounder::echoedCharacters + 1;
    for (std::size_t length = heldWholeBytes;; length *= 2) {
        const bool whole = length >= value.size();
        const std::string cleaned = text::removeControlCharacters(
            text::repairUtf8(whole ? value : value.substr(0, codePointCut(value, length))));
        if (whole && cleaned.empty()) {
            // Only control characters: one of them cleans to the same empty text and is no empty argument.
            return std::string(1, '\x01');
        }
        if (whole || text::characterCount(cleaned) > kept) {
            return text::characterPrefix(cleaned, kept);
        }
    }
}

bool required(std::string_view method, std::string_view argument, const std::string& value) {
    // Checked here first so that a text that passes, as nearly all do, is not copied into an optional.
    return !value.empty() || Validator::notNullOrEmpty(method, argument, std::optional<std::string>(value));
}

}  // namespace zqb::argument
