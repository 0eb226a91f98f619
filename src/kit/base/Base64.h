// Standard Base64 (RFC 4648 alphabet, padded, no line breaks).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace Simba {
namespace Support {

std::string Base64Encode(const unsigned char* bytes, std::size_t length);

// False for text that is not padded Base64 (empty, a length that is not a multiple of 4, or
// characters outside the alphabet).
bool Base64Decode(const std::string& text, std::vector<unsigned char>& out);

}  // namespace Support
}  // namespace Simba
