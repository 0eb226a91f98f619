/*
 * Splits result locations into bucket or container, namespace or account, and path with plain text
 * searches, and words the reasons for refusing over-long names, changed objects and listings past
 * their bounds. The matchers report a mismatch by returning false and the checks by returning a
 * non-empty reason, so the caller decides what follows; ThrowStorageError turns a text into an
 * exception. Nothing is kept between calls.
 */
#include "kelvane/StorageLocations.h"

#include "base/ErrorException.h"
#include "common/MessageText.h"
#include "win32/DriverComponent.h"

namespace kelvane {

namespace {

// Whether text holds a CR or LF at or after from: those parts of a location may hold no line end.
bool HasLineEnd(const std::string& text, std::size_t from) {
    return text.find_first_of("\r\n", from) != std::string::npos;
}

// length is set even on a mismatch; on a match it is the offset of the first byte after the
// prefix. compare stops at the end of text, so a text shorter than the prefix just differs.
bool StartsWith(const std::string& text, const char* prefix, std::size_t& length) {
    length = std::char_traits<char>::length(prefix);
    return text.compare(0, length, prefix) == 0;
}

}  // namespace

void ThrowStorageError(const char* messageKey, const std::string& text) {
    throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, messageKey,
                         {simba_wstring(EscapeControlBytes(text))});
}

std::string QuoteLocation(const std::string& text) { return "\"" + text.substr(0, 300) + "\""; }

std::string NameLengthProblem(const std::string& what, const std::string& text) {
    if (text.size() <= kMaxStorageNameBytes) return std::string();
    return what + " is " + std::to_string(text.size()) + " bytes long, over the limit of " +
           std::to_string(kMaxStorageNameBytes) + " bytes (it starts \"" + text.substr(0, 100) + "\")";
}

std::string SizeChangeProblem(int64_t total, int64_t listedSize) {
    if (total == listedSize) return std::string();
    // A negative total is put in words: -1 against 40 reads "is of unknown size, but was listed
    // with 40 bytes".
    return "is " + (total < 0 ? std::string("of unknown size") : std::to_string(total) + " bytes") +
           ", but was listed with " + std::to_string(listedSize) + " bytes";
}

std::string ListingPageTooLarge(const std::string& location) {
    return "a page of the listing of " + QuoteLocation(location) + " is over the limit of " +
           std::to_string(kMaxListingPageBytes >> 20) + " MiB";
}

std::string ListingTooLong(const std::string& location) {
    return "the listing of " + QuoteLocation(location) + " goes on beyond the limit of " +
           std::to_string(kMaxListingPages) + " pages";
}

bool MatchBmcLocation(const std::string& location, LocationParts& parts) {
    std::size_t start = 0;
    if (!StartsWith(location, "oraclebmc://", start) || HasLineEnd(location, start)) return false;
    const std::size_t at = location.rfind('@');
    if (at == std::string::npos || at < start) return false;
    parts.first = location.substr(start, at - start);
    // The namespace ends at the first "/" with at least one byte after it.
    const std::size_t slash = location.find('/', at + 1);
    if (slash != std::string::npos && slash + 1 < location.size()) {
        parts.second = location.substr(at + 1, slash - at - 1);
        parts.rest = location.substr(slash + 1);
        parts.hasRest = true;
    } else {
        parts.second = location.substr(at + 1);
        parts.rest.clear();
        parts.hasRest = false;
    }
    return true;
}

bool MatchOpcLocation(const std::string& location, LocationParts& parts) {
    static const std::string kMark = "oracle/";
    std::size_t start = 0;
    if (!StartsWith(location, "swift://", start) || HasLineEnd(location, start)) return false;
    // One byte of any kind stands between the container and the last "oracle/".
    const std::size_t mark = location.rfind(kMark);
    if (mark == std::string::npos || mark < start + 1) return false;
    parts.first = location.substr(start, mark - 1 - start);
    parts.second.clear();
    parts.rest = location.substr(mark + kMark.size());
    parts.hasRest = !parts.rest.empty();
    return true;
}

bool MatchAzureLocation(const std::string& location, const std::string& domain, LocationParts& parts) {
    std::size_t start = 0;
    if (!StartsWith(location, "wasb://", start)) return false;
    const std::size_t at = location.find_first_of("@/", start);
    // Whichever of "@" and "/" comes first decides: a "/" before the "@" is refused, and so is an
    // "@" right at start, which would mean an empty container.
    if (at == std::string::npos || location[at] != '@' || at == start) return false;
    const std::size_t dot = location.find_first_of("@/.", at + 1);
    if (dot == std::string::npos || location[dot] != '.' || dot == at + 1) return false;
    const std::string host = ".blob." + domain;
    if (location.compare(dot, host.size(), host) != 0) return false;
    const std::size_t end = dot + host.size();
    parts.first = location.substr(start, at - start);
    parts.second = location.substr(at + 1, dot - at - 1);
    if (end == location.size()) {
        parts.rest.clear();
        parts.hasRest = false;
        return true;
    }
    // Requiring "/" here refuses a host that merely begins with the domain. By now first and
    // second are already overwritten, so parts has meaning only when the result is true.
    if (location[end] != '/' || end + 1 == location.size() || HasLineEnd(location, end)) return false;
    parts.rest = location.substr(end + 1);
    parts.hasRest = true;
    return true;
}

}  // namespace kelvane
