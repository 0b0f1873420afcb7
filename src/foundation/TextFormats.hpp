#pragma once

#include <string>
#include <string_view>

// The texts that values are written as: numbers in the form the records and messages show them, identifiers,
// Base64.
namespace zqb::text {

// The text a Swift-style `description` gives a number: shortest digits that read back as the same value,
// ".0" on whole values, exponent form outside [1e-4, 2^53] ("1e-05", "1e+16"), "inf", "-inf", "nan".
std::string doubleDescription(double value);
// The same for a 32-bit float (exponent form above 2^24).
std::string floatDescription(float value);

// A random version-4 UUID in upper-case text, e.g. "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string uuidString();

std::string base64Encode(std::string_view bytes);

}  // namespace zqb::text
