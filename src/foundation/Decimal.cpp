/*
 * Implements exact decimal numbers held as a sign, a coefficient string of digits and a base-ten
 * exponent. Every constructor ends in `normalise`, so each number has exactly one form: no leading
 * or trailing zeros in the coefficient, and zero as an empty coefficient with exponent 0 and no
 * sign. Comparison and hashing rely on that form. `parse` and `toString` convert to and from plain
 * text, addition works digit by digit on aligned coefficients, and the JSON functions carry the
 * text inside a binary value tagged with `Decimal::jsonSubtype`.
 */
#include "foundation/Decimal.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <stdexcept>
#include <utility>

namespace zqb {
namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Unsigned digit strings of equal length, most significant first.
std::string addMagnitudes(const std::string& a, const std::string& b) {
    // One digit wider than the inputs for the final carry; a leading zero left here is stripped by
    // `normalise`. For example, "95" + "07" gives "102".
    std::string out(a.size() + 1, '0');
    int carry = 0;
    for (std::size_t i = a.size(); i-- > 0;) {
        const int sum = (a[i] - '0') + (b[i] - '0') + carry;
        out[i + 1] = static_cast<char>('0' + sum % 10);
        carry = sum / 10;
    }
    out[0] = static_cast<char>('0' + carry);
    return out;
}

// a >= b, both of equal length.
std::string subtractMagnitudes(const std::string& a, const std::string& b) {
    std::string out(a.size(), '0');
    int borrow = 0;
    for (std::size_t i = a.size(); i-- > 0;) {
        int difference = (a[i] - '0') - (b[i] - '0') - borrow;
        borrow = difference < 0 ? 1 : 0;
        // Adding back ten after a borrow: 3 - 5 gives -2, stored as 8 with a borrow of 1 into the
        // next digit.
        out[i] = static_cast<char>('0' + difference + 10 * borrow);
    }
    return out;
}

}  // namespace

Decimal::Decimal(int64_t value) {
    if (value == 0) {
        return;
    }
    negative_ = value < 0;
    // Through the unsigned magnitude so that the lowest int64 has one too.
    const uint64_t magnitude = negative_ ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    digits_ = std::to_string(magnitude);
    normalise();
}

Decimal::Decimal(bool negative, std::string digits, int64_t exponent)
    : negative_(negative), digits_(std::move(digits)), exponent_(exponent) {
    normalise();
}

void Decimal::normalise() {
    // An empty or all-zero coefficient becomes the canonical zero, so a negative zero compares and
    // hashes like zero.
    const auto firstNonZero = digits_.find_first_not_of('0');
    if (firstNonZero == std::string::npos) {
        digits_.clear();
        exponent_ = 0;
        negative_ = false;
        return;
    }
    digits_.erase(0, firstNonZero);
    const auto lastNonZero = digits_.find_last_not_of('0');
    // Trailing zeros move into the exponent: "1200" with exponent 0 becomes "12" with exponent 2.
    exponent_ += static_cast<int64_t>(digits_.size() - lastNonZero - 1);
    digits_.erase(lastNonZero + 1);
}

// Accepts "1.", ".5" and "+3e-2". Rejects "." and "e5", which have no digit, "1e", which has no
// exponent digits, and any leading blank or trailing character.
std::optional<Decimal> Decimal::parse(std::string_view text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    std::string digits;
    std::size_t fractionDigits = 0;
    bool sawDigit = false;
    while (i < text.size() && isDigit(text[i])) {
        digits.push_back(text[i++]);
        sawDigit = true;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            digits.push_back(text[i++]);
            ++fractionDigits;
            sawDigit = true;
        }
    }
    if (!sawDigit) {
        return std::nullopt;
    }
    int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
            negativeExponent = text[i] == '-';
            ++i;
        }
        if (i >= text.size() || !isDigit(text[i])) {
            return std::nullopt;
        }
        // Anything past a billion is out of range anyway; stop counting there instead of overflowing.
        constexpr int64_t cap = 1'000'000'000;
        while (i < text.size() && isDigit(text[i])) {
            exponent = std::min(cap, exponent * 10 + (text[i++] - '0'));
        }
        if (negativeExponent) {
            exponent = -exponent;
        }
    }
    if (i != text.size()) {
        return std::nullopt;
    }
    // Fraction digits shift the exponent down: "12.34e1" gives coefficient "1234" and exponent 1 -
    // 2 = -1, that is 123.4.
    Decimal value(negative, std::move(digits), exponent - static_cast<int64_t>(fractionDigits));
    // Checked after normalising, so trailing zeros of the text count toward the exponent rather
    // than toward `maxDigits`. Zero passes whatever its written exponent.
    if (!value.isZero() && (value.digits_.size() > maxDigits || value.exponent_ < minExponent ||
                            value.exponent_ > maxExponent)) {
        return std::nullopt;
    }
    return value;
}

std::string Decimal::toString() const {
    if (isZero()) {
        return "0";
    }
    std::string out = negative_ ? "-" : "";
    // A non-negative exponent is written as trailing zeros: "12" with exponent 2 prints "1200",
    // never in exponent notation.
    if (exponent_ >= 0) {
        out += digits_;
        out.append(static_cast<std::size_t>(exponent_), '0');
        return out;
    }
    const auto fraction = static_cast<std::size_t>(-exponent_);
    if (digits_.size() > fraction) {
        out += digits_.substr(0, digits_.size() - fraction);
        out += '.';
        out += digits_.substr(digits_.size() - fraction);
    } else {
        // Fewer digits than fraction places need a leading "0." and padding: "5" with exponent -3
        // prints "0.005".
        out += "0.";
        out.append(fraction - digits_.size(), '0');
        out += digits_;
    }
    return out;
}

Decimal Decimal::abs() const {
    Decimal out = *this;
    out.negative_ = false;
    return out;
}

Decimal Decimal::operator-() const {
    Decimal out = *this;
    // The negation of zero stays unsigned, so `normalise`'s form holds.
    out.negative_ = !out.isZero() && !negative_;
    return out;
}

Decimal operator+(const Decimal& a, const Decimal& b) {
    if (a.isZero()) {
        return b;
    }
    if (b.isZero()) {
        return a;
    }
    // Both coefficients are brought to the smaller exponent and padded to one width: 1.5 ("15",
    // -1) plus 20 ("2", 1) gives "015" and "200" at exponent -1.
    const int64_t exponent = std::min(a.exponent_, b.exponent_);
    std::string x = a.digits_ + std::string(static_cast<std::size_t>(a.exponent_ - exponent), '0');
    std::string y = b.digits_ + std::string(static_cast<std::size_t>(b.exponent_ - exponent), '0');
    const std::size_t width = std::max(x.size(), y.size());
    x.insert(0, width - x.size(), '0');
    y.insert(0, width - y.size(), '0');
    if (a.negative_ == b.negative_) {
        return Decimal(a.negative_, addMagnitudes(x, y), exponent);
    }
    // String comparison orders magnitudes here because both strings have the same width. The
    // result takes the sign of the larger magnitude, and equal magnitudes normalise to zero.
    if (x >= y) {
        return Decimal(a.negative_, subtractMagnitudes(x, y), exponent);
    }
    return Decimal(b.negative_, subtractMagnitudes(y, x), exponent);
}

Decimal operator-(const Decimal& a, const Decimal& b) {
    return a + (-b);
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
    const int signA = a.isZero() ? 0 : (a.negative_ ? -1 : 1);
    const int signB = b.isZero() ? 0 : (b.negative_ ? -1 : 1);
    if (signA != signB || signA == 0) {
        return signA <=> signB;
    }
    // Both non-zero with one sign: compare magnitudes by the place of the leading digit, then digit by digit
    // (normalised coefficients carry no trailing zeros, so a prefix is the smaller one).
    const int64_t leadA = static_cast<int64_t>(a.digits_.size()) + a.exponent_;
    const int64_t leadB = static_cast<int64_t>(b.digits_.size()) + b.exponent_;
    std::strong_ordering magnitude = leadA <=> leadB;
    if (magnitude == std::strong_ordering::equal) {
        magnitude = a.digits_.compare(b.digits_) <=> 0;
    }
    // For two negatives the larger magnitude is the smaller number, so the ordering is reversed.
    return signA > 0 ? magnitude : 0 <=> magnitude;
}

std::size_t Decimal::hash() const {
    // Equal values share one normalised form, so hashing the fields directly agrees with
    // `operator<=>`.
    std::size_t seed = std::hash<std::string>{}(digits_);
    seed ^= std::hash<int64_t>{}(exponent_) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    seed ^= std::hash<bool>{}(negative_) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

void to_json(nlohmann::ordered_json& json, const Decimal& value) {
    const std::string text = value.toString();
    // Made by a constructor, never by the JSON library's `binary` factory: that one marks its value binary
    // before it allocates the bytes, and destroys it, on a refused allocation, through a null pointer.
    nlohmann::ordered_json node(nlohmann::ordered_json::binary_t(
        std::vector<std::uint8_t>(text.begin(), text.end()), Decimal::jsonSubtype));
    json = std::move(node);
}

void from_json(const nlohmann::ordered_json& json, Decimal& value) {
    if (json.is_number_integer()) {
        // Signed or unsigned: both read exactly through their text.
        if (const auto parsed = Decimal::parse(json.dump())) {
            value = *parsed;
            return;
        }
    } else if (json.is_binary() && json.get_binary().has_subtype() &&
               json.get_binary().subtype() == Decimal::jsonSubtype) {
        const auto& bytes = json.get_binary();
        // The binary value is taken as text in `parse`'s syntax, as `to_json` writes it.
        if (const auto parsed = Decimal::parse(std::string(bytes.begin(), bytes.end()))) {
            value = *parsed;
            return;
        }
    }
    // Reached for any other JSON type, for a binary value without the subtype, and for text that
    // `parse` refuses or finds out of range.
    throw std::invalid_argument("Expected to decode Decimal but found " + std::string(json.type_name()) +
                                " instead.");
}

}  // namespace zqb
