/*
 * Converts between bytes and Base64 text with OpenSSL's block functions, sizing each buffer
 * beforehand and trimming it to the real length afterwards.
 */
#include "base/Base64.h"

#include <openssl/evp.h>

namespace Simba {
namespace Support {

std::string Base64Encode(const unsigned char* bytes, std::size_t length) {
    // Four characters per started group of three bytes, plus the NUL EVP_EncodeBlock appends: 4
    // bytes need 8 + 1.
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), bytes, static_cast<int>(length));
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

bool Base64Decode(const std::string& text, std::vector<unsigned char>& out) {
    if (text.empty() || text.size() % 4 != 0) return false;
    out.assign(3 * text.size() / 4 + 1, 0);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return false;
    std::size_t len = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts padding as decoded bytes: "TQ==" returns 3, cut here to 1.
    if (text[text.size() - 1] == '=') --len;
    if (text[text.size() - 2] == '=') --len;
    out.resize(len);
    return true;
}

}  // namespace Support
}  // namespace Simba
