// Text helpers of the S3 client: HTTP dates, the signature version 2 HMAC, percent-encoding
// of URL parts, the few XML elements S3 answers carry, and "s3://" locations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace kelvane {

// The time as an HTTP date ("Tue, 27 Mar 2007 19:36:42 GMT"), always in English, whatever the locale.
std::string HttpDate(std::time_t when);
std::string HttpDateNow();

// Base64 of HMAC-SHA1 of text with key: the signature of an S3 signature version 2 request.
std::string SignHmacSha1(const std::string& key, const std::string& text);

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - _ . ~); with keepSlash, "/"
// stays as it is (object keys keep their folder separators in paths).
std::string UriEncode(const std::string& text, bool keepSlash);
// Reverses UriEncode: "%XX" with two hex digits becomes its byte; anything else stays as it is.
std::string UriDecode(const std::string& text);

// Replaces the five predefined XML entities and numeric character references by their text. An
// entity that is not recognised stays as it is.
std::string XmlDecode(const std::string& text);

// Finds the next element <tag>...</tag> at or after pos. On success text holds the raw (undecoded)
// content, pos moves past the closing tag and true is returned. On failure pos becomes npos and
// text is unchanged. A missing closing tag takes the rest of the document.
bool XmlTagText(std::size_t& pos, const std::string& tag, const std::string& document, std::string& text);

// Whether the document's root element is <tag ...>: after an optional byte order mark, white space,
// an XML declaration and comments, the first element has that name.
bool XmlRootIs(const std::string& document, const std::string& tag);

// Parses a decimal byte count or size (digits only, no sign, fits in 64 bits).
bool ParseSize(const std::string& text, int64_t& value);

// Splits "s3://bucket/key" (the "s3://" is optional) at the first "/" after the bucket. Without a
// "/" the whole text is the bucket and the key is empty.
void SplitS3Url(const std::string& location, std::string& bucket, std::string& key);

}  // namespace kelvane
