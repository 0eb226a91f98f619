// Result locations of the object stores, the bounds on what a store's replies may hold, and the
// errors that quote them.
//
// The locations come from the service's status answers and the names from the stores' listings:
// both are outside input. The matchers below take each location apart with a few searches over its
// text, without recursion, so its length bounds only the time they take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelvane {

// Longest result location, object name or listing marker taken from a reply, in bytes. Object
// names are at most 1,024 characters in every store; this leaves room for four-byte characters and
// the scheme, bucket and host around them.
constexpr std::size_t kMaxStorageNameBytes = 8192;
// Largest listing page a store may answer with, in bytes; a longer page is refused, not read whole.
constexpr std::size_t kMaxListingPageBytes = 32u << 20;
// Most listing pages followed for one result folder (S3 and BMC list 1,000 objects a page, Azure
// 5,000, OPC 10,000).
constexpr int kMaxListingPages = 1000;

// Throws the storage error messageKey (HY000) with text as its one parameter, every control byte of
// it escaped (EscapeControlBytes): locations, object names and a store's answers may hold any byte,
// and a message shows them on one line as they are.
[[noreturn]] void ThrowStorageError(const char* messageKey, const std::string& text);

// A location or name for a message: its first 300 bytes, in double quotes.
std::string QuoteLocation(const std::string& text);

// Empty when text (a location or a name, what says which) is within kMaxStorageNameBytes;
// otherwise the reason, naming the limit.
std::string NameLengthProblem(const std::string& what, const std::string& text);
// Empty when total, the size an answer gives an object (-1 where it gives none, as a Content-Range
// total of "*" does), is the size the object was registered with; otherwise the reason, to follow
// the object's name ("is 41 bytes, but was listed with 40 bytes"). An object of another size, or
// of one not known, has changed since it was listed: its rows would be lost or its last row cut.
std::string SizeChangeProblem(int64_t total, int64_t listedSize);
// The reason a listing page is refused for its size, naming the limit.
std::string ListingPageTooLarge(const std::string& location);
// The reason a listing is refused after kMaxListingPages pages, naming the limit.
std::string ListingTooLong(const std::string& location);

// One entry of a listing page: the object's name and its size in bytes (-1 where the page gives none).
struct ListedObject {
    std::string name;
    int64_t size = -1;
};

// The parts of a matched location: first and second as the store names them (bucket and namespace,
// container and account, container), rest the path or prefix after them, hasRest whether a "/"
// part was there at all.
struct LocationParts {
    std::string first;
    std::string second;
    std::string rest;
    bool hasRest = false;
};

// "oraclebmc://" bucket "@" namespace ["/" prefix]: the bucket runs to the last "@"; the namespace
// to the first "/" that is followed by a prefix. No CR or LF anywhere.
bool MatchBmcLocation(const std::string& location, LocationParts& parts);
// "swift://" container <any byte> "oracle/" [prefix]: the container runs to one byte before the last
// "oracle/" (so "c-oracle/p" and "c.oracle/p" both name "c"). No CR or LF anywhere. second is empty.
bool MatchOpcLocation(const std::string& location, LocationParts& parts);
// "wasb://" container "@" account ".blob." domain ["/" path]: the container holds no "@" or "/", the
// account no "@", "/" or "."; the domain is compared byte for byte; the path is not empty and holds
// no CR or LF.
bool MatchAzureLocation(const std::string& location, const std::string& domain, LocationParts& parts);

}  // namespace kelvane
