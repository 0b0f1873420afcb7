/*
 * Formats values as text: floating-point numbers in shortest round-trip digits, switching between
 * fixed and exponent notation at a threshold per type; random version-4 UUIDs in upper-case hex;
 * and Base64 with '=' padding. Each function stands alone and returns a new string.
 */
#include "foundation/TextFormats.hpp"

#include <sys/random.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>

namespace zqb::text {
namespace {

std::string trimmedChars(const char* begin, const char* end) {
    return std::string(begin, end);
}

// Shared by the double and float forms; `threshold` is where the exponent form begins.
template <typename T>
std::string numberDescription(T value, T threshold) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-inf" : "inf";
    }
    std::array<char, 64> buffer{};
    const T magnitude = std::fabs(value);
    // Zero never takes the exponent form, so 0.0 gives "0.0"; 1e-5 falls below 1e-4 and is written
    // in exponent form.
    const bool exponential = magnitude != 0 && (magnitude < static_cast<T>(1e-4) || magnitude > threshold);
    if (exponential) {
        auto result =
            std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
        return trimmedChars(buffer.data(), result.ptr);
    }
    auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    std::string out = trimmedChars(buffer.data(), result.ptr);
    // Shortest fixed digits drop the fraction of a whole value, so 3.0 first comes out as "3" and
    // becomes "3.0" here.
    if (out.find('.') == std::string::npos) {
        out += ".0";
    }
    return out;
}

}  // namespace

std::string doubleDescription(double value) {
    return numberDescription<double>(value, 9007199254740992.0);
}

std::string floatDescription(float value) {
    return numberDescription<float>(value, 16777216.0f);
}

std::string uuidString() {
    // Straight from the system's entropy source: a generator seeded once with 32 bits would give only 2^32
    // distinct sequences across all installations (colliding device ids), and a forked process would
    // repeat its parent's identifiers.
    std::array<unsigned char, 16> bytes{};
    // No `thread_local` source: registering its destructor with the C library takes an allocation whose
    // refusal ends the process.
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        // Used only when getrandom fails or fills fewer than all 16 bytes; each 32-bit draw fills
        // four bytes, lowest byte first.
        std::random_device source;
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            const auto word = static_cast<std::uint32_t>(source());
            for (std::size_t j = 0; j < 4; ++j) {
                bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
            }
        }
    }
    // Sets the version nibble to 4 and, below, the top two bits of byte 8 to 10, as a version-4
    // UUID requires.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0x0F]);
    }
    return out;
}

std::string base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes gives four characters: 4 input bytes reserve (6 / 3) * 4 =
    // 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t triple = (static_cast<unsigned char>(bytes[i]) << 16) |
                                     (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                     static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[(triple >> 18) & 0x3F]);
        out.push_back(kAlphabet[(triple >> 12) & 0x3F]);
        out.push_back(kAlphabet[(triple >> 6) & 0x3F]);
        out.push_back(kAlphabet[triple & 0x3F]);
    }
    // One leftover byte gives two characters and "==", two leftover bytes give three characters
    // and "=".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t triple = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) {
            triple |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out.push_back(kAlphabet[(triple >> 18) & 0x3F]);
        out.push_back(kAlphabet[(triple >> 12) & 0x3F]);
        out.push_back(rest == 2 ? kAlphabet[(triple >> 6) & 0x3F] : '=');
        out.push_back('=');
    }
    return out;
}

}  // namespace zqb::text
