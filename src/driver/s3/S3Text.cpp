/*
 * Converts text to and from the forms that S3 requests and answers use: dates, HMAC signatures,
 * percent-encoding, XML content, sizes and locations. The functions keep no state between calls.
 * XML is handled by string search, not by a parser: XmlRootIs tests the outermost element and
 * XmlTagText cuts out raw content. XmlDecode belongs after that cut, because decoding a whole
 * document first would turn an escaped "&lt;" into markup that the search could match.
 */
#include "s3/S3Text.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>

#include "base/TextCodec.h"
#include "base/Base64.h"

namespace kelvane {

std::string HttpDate(std::time_t when) {
    // Fixed English names, indexed by tm_wday (0 is Sunday) and tm_mon (0 is January); strftime
    // would take them from the locale.
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    gmtime_r(&when, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                  kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string HttpDateNow() { return HttpDate(std::time(nullptr)); }

std::string SignHmacSha1(const std::string& key, const std::string& text) {
    // EVP_MAX_MD_SIZE fits any OpenSSL digest; HMAC reports the length really used, and only those
    // bytes are encoded.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), mac, &macLength);
    return Simba::Support::Base64Encode(mac, macLength);
}

std::string UriDecode(const std::string& text) {
    // Gives the digit's value or -1, so one test covers both validity and range.
    auto hex = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" too close to the end or without two hex digits is copied literally. Decoding is a
        // single pass: "%2541" gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string UriEncode(const std::string& text, bool keepSlash) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    // The loop variable must be unsigned: with a signed char, a byte from 0x80 up would make c >>
    // 4 a negative index. The UTF-8 bytes C3 A9 become "%C3%A9".
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.' || c == '~' || (keepSlash && c == '/');
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

namespace {

void AppendUtf8(std::string& out, unsigned long cp) {
    // Four bytes hold the longest UTF-8 sequence; DecodeEntity has already excluded surrogates and
    // values above 0x10FFFF.
    unsigned char bytes[4];
    const int n = Simba::Support::TextCodec::EncodeUtf8(static_cast<char32_t>(cp), bytes);
    out.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(n));
}

// Decodes the entity whose text (without "&" and ";") is name; false when it is not one.
bool DecodeEntity(const std::string& name, std::string& out) {
    // Each branch appends to out only once the entity is known to be valid, so after a false
    // result XmlDecode can copy the original text without leftovers.
    if (name == "amp") out.push_back('&');
    else if (name == "lt") out.push_back('<');
    else if (name == "gt") out.push_back('>');
    else if (name == "quot") out.push_back('"');
    else if (name == "apos") out.push_back('\'');
    else if (name.size() > 1 && name[0] == '#') {
        bool hex = name[1] == 'x' || name[1] == 'X';
        std::size_t start = hex ? 2 : 1;
        if (start >= name.size()) return false;
        unsigned long cp = 0;
        for (std::size_t i = start; i < name.size(); ++i) {
            char c = name[i];
            int digit;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else return false;
            cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
            // Checked after every digit, so cp cannot overflow however many digits follow. "#x41"
            // runs 4, then 4 * 16 + 1 = 65, which is "A".
            if (cp > 0x10FFFF) return false;
        }
        if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        AppendUtf8(out, cp);
    } else {
        return false;
    }
    return true;
}

}  // namespace

std::string XmlDecode(const std::string& text) {
    if (text.find('&') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '&') {
            std::size_t semi = text.find(';', i + 1);
            // The distance limit keeps a stray "&" from pairing with a distant ";". Decoded text
            // is not scanned again, so "&amp;lt;" yields "&lt;".
            if (semi != std::string::npos && semi - i <= 12 && DecodeEntity(text.substr(i + 1, semi - i - 1), out)) {
                i = semi + 1;
                continue;
            }
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

bool XmlTagText(std::size_t& pos, const std::string& tag, const std::string& document, std::string& text) {
    const std::string open = "<" + tag + ">";
    const std::string close = "</" + tag + ">";
    // An npos left by an earlier failure fails again here, so a caller can loop until false. Only
    // a bare "<tag>" matches, not one with attributes.
    std::size_t start = pos == std::string::npos ? std::string::npos : document.find(open, pos);
    if (start == std::string::npos) {
        pos = std::string::npos;
        return false;
    }
    start += open.size();
    std::size_t stop = document.find(close, start);
    if (stop == std::string::npos) {
        text = document.substr(start);
        // With pos at the end, the next search finds nothing and the caller's loop stops.
        pos = document.size();
    } else {
        text = document.substr(start, stop - start);
        pos = stop + close.size();
    }
    return true;
}

bool XmlRootIs(const std::string& document, const std::string& tag) {
    std::size_t pos = document.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // Each round skips white space and one declaration or comment; the first other "<" is taken as
    // the root.
    for (;;) {
        pos = document.find_first_not_of(" \t\r\n", pos);
        if (pos == std::string::npos || document[pos] != '<') return false;
        const char* end = nullptr;
        std::size_t open = 0;
        if (document.compare(pos, 2, "<?") == 0) end = "?>", open = 2;
        else if (document.compare(pos, 4, "<!--") == 0) end = "-->", open = 4;
        if (!end) break;
        // Searching behind the opening mark keeps its own characters from counting as the end, as
        // the dashes of "<!-->" would.
        pos = document.find(end, pos + open);
        if (pos == std::string::npos) return false;
        pos += std::char_traits<char>::length(end);
    }
    if (document.compare(pos + 1, tag.size(), tag) != 0) return false;
    const std::size_t after = pos + 1 + tag.size();
    if (after >= document.size()) return false;
    // The name must end here, or a longer name that merely starts with tag would pass.
    const char next = document[after];
    return next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '/' || next == '>';
}

bool ParseSize(const std::string& text, int64_t& value) {
    // Nineteen digits cannot overflow uint64_t, so the INT64_MAX test after the loop is reliable.
    // Leading zeros count towards the limit, and value is untouched on failure.
    if (text.empty() || text.size() > 19) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    value = static_cast<int64_t>(v);
    return true;
}

void SplitS3Url(const std::string& location, std::string& bucket, std::string& key) {
    std::size_t start = location.compare(0, 5, "s3://") == 0 ? 5 : 0;
    std::size_t slash = location.find('/', start);
    if (slash == std::string::npos) {
        bucket = location.substr(start);
        key.clear();
    } else {
        bucket = location.substr(start, slash - start);
        key = location.substr(slash + 1);
    }
}

}  // namespace kelvane
