/*
 * Turns a connection string into an account, builds and signs the text of a Shared Key signature,
 * and reads blob listings, sizes and byte ranges. The container and blob methods each fill a
 * BlobRequest and pass it to CloudBlobClient::Send, which signs it with the SharedKey functions
 * and throws on a refused answer. What follows a Send here therefore only has to check the content
 * of an accepted answer. Failures found in this code are thrown as StorageException.
 */
#include "azure/AzureBlob.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>

#include "base/Base64.h"
#include "kelvane/StorageLocations.h"
#include "s3/S3Text.h"

namespace kelvane {
namespace azure {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char may hold.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

CloudStorageAccount CloudStorageAccount::Parse(const std::string& connectionString) {
    // Messages name the setting at fault, never its value: the string holds the account key.
    CloudStorageAccount account;
    bool haveKey = false;
    std::size_t start = 0;
    // With start equal to the size, the last pass sees an empty pair, so a trailing ";" is
    // harmless; end + 1 then passes the size and ends the loop. A setting given twice keeps its
    // later value.
    while (start <= connectionString.size()) {
        std::size_t end = connectionString.find(';', start);
        if (end == std::string::npos) end = connectionString.size();
        const std::string pair = Trim(connectionString.substr(start, end - start));
        start = end + 1;
        if (pair.empty()) continue;
        // Only the first "=" separates, so "AccountKey=ab==" gives the value "ab==". An "=" at
        // position 0 would leave a setting without a name and is refused.
        const std::size_t eq = pair.find('=');
        if (eq == std::string::npos || eq == 0)
            throw StorageException("the storage connection string holds a setting that is not of the form name=value");
        const std::string name = Trim(pair.substr(0, eq));
        const std::string value = Trim(pair.substr(eq + 1));
        if (name == "AccountName") {
            account.m_name = value;
        } else if (name == "AccountKey") {
            if (!Simba::Support::Base64Decode(value, account.m_key))
                throw StorageException("the storage account key is not valid Base64");
            haveKey = true;
        } else if (name == "EndpointSuffix") {
            account.m_endpointSuffix = value;
        } else if (name == "DefaultEndpointsProtocol") {
            if (value != "https" && value != "http")
                throw StorageException("the storage connection string names the protocol \"" + value +
                                       "\"; only https and http are known");
            account.m_protocol = value;
        } else {
            // Names are compared with their letter case, so "accountname" also ends here.
            throw StorageException("the storage connection string holds the unknown setting \"" + name + "\"");
        }
    }
    if (account.m_name.empty()) throw StorageException("the storage connection string has no AccountName");
    // The name becomes part of the host in BlobEndpoint and of the signed resource, so a "/" or
    // "." in it would change where requests go.
    for (char c : account.m_name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            throw StorageException("the storage account name \"" + account.m_name + "\" is not valid");
    }
    if (!haveKey) throw StorageException("the storage connection string has no AccountKey");
    // The suffix has a default, so it is empty only when the string sets it to nothing.
    if (account.m_endpointSuffix.empty()) throw StorageException("the storage connection string has an empty EndpointSuffix");
    return account;
}

std::string CloudStorageAccount::BlobEndpoint() const {
    return m_protocol + "://" + m_name + ".blob." + m_endpointSuffix;
}

namespace SharedKey {

std::string StringToSign(const std::string& verb, const std::map<std::string, std::string>& headers,
                         const std::string& canonicalizedResource) {
    auto header = [&headers](const char* name) {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    };
    std::string length = header("content-length");
    if (length == "0") length.clear();
    // The order is fixed and an absent header still adds its empty line. Requests built here carry
    // x-ms-date and x-ms-range, so the date and range lines stay empty and those values are signed
    // among the x-ms- lines below.
    std::string s = verb + "\n" + header("content-encoding") + "\n" + header("content-language") + "\n" + length +
                    "\n" + header("content-md5") + "\n" + header("content-type") + "\n" + header("date") + "\n" +
                    header("if-modified-since") + "\n" + header("if-match") + "\n" + header("if-none-match") +
                    "\n" + header("if-unmodified-since") + "\n" + header("range") + "\n";
    // std::map keeps the names sorted.
    for (const auto& h : headers)
        if (h.first.compare(0, 5, "x-ms-") == 0) s += h.first + ":" + Trim(h.second) + "\n";
    return s + canonicalizedResource;
}

// For account "acct", path "/c" and the query restype=container, comp=list, the result is
// "/acct/c", then "comp:list", then "restype:container", each on its own line.
std::string CanonicalizedResource(const std::string& account, const std::string& path,
                                  const std::map<std::string, std::string>& query) {
    std::string s = "/" + account + (path.empty() ? "/" : path);
    // Sorted again after lowering, because case changes the order: "Z" comes before "a" by byte
    // value, but "z" comes after it. Names that differ only in case collapse into one entry.
    std::map<std::string, std::string> sorted;
    for (const auto& q : query) sorted[Lower(q.first)] = q.second;
    for (const auto& q : sorted) s += "\n" + q.first + ":" + q.second;
    return s;
}

std::string Sign(const std::vector<unsigned char>& key, const std::string& text) {
    // Sized for the longest digest OpenSSL produces; SHA-256 fills 32 bytes and macLength tells
    // how many to encode.
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), mac, &macLength);
    return Simba::Support::Base64Encode(mac, macLength);
}

}  // namespace SharedKey

// Leaves value untouched when the header is absent.
bool BlobResponse::Header(const std::string& name, std::string& value) const {
    auto it = headers.find(Lower(name));
    if (it == headers.end()) return false;
    value = it->second;
    return true;
}

ListBlobsSegment ParseListBlobsSegment(const std::string& xml) {
    if (!XmlRootIs(xml, "EnumerationResults")) throw StorageException("the blob listing answer is not a listing");
    ListBlobsSegment segment;
    std::size_t pos = 0;
    std::string blob;
    while (XmlTagText(pos, "Blob", xml, blob)) {
        std::size_t p = 0;
        std::string name;
        std::string sizeText;
        // A blob the parser cannot name would silently drop its rows.
        if (!XmlTagText(p, "Name", blob, name) || name.empty())
            throw StorageException("a blob of the listing has no name");
        // Decoded before the length check, so the limit applies to the real name: "&amp;" counts
        // as one byte.
        name = XmlDecode(name);
        const std::string tooLong = NameLengthProblem("a blob name of the listing", name);
        if (!tooLong.empty()) throw StorageException(tooLong);
        // Searching the blob element from its start again lets Name and Content-Length come in
        // either order.
        p = 0;
        int64_t size = 0;
        if (!XmlTagText(p, "Content-Length", blob, sizeText) || !ParseSize(sizeText, size))
            throw StorageException("a blob of the listing has no valid Content-Length");
        segment.results.push_back(ListBlobItem{std::move(name), size});
    }
    // The loop above has moved pos, so the marker is looked up from the top. Without a NextMarker
    // the token stays empty, which marks the last page.
    pos = 0;
    std::string marker;
    if (XmlTagText(pos, "NextMarker", xml, marker)) segment.continuationToken.nextMarker = XmlDecode(marker);
    const std::string tooLong = NameLengthProblem("the marker of the listing", segment.continuationToken.nextMarker);
    if (!tooLong.empty()) throw StorageException(tooLong);
    return segment;
}

// The container keeps this bare pointer and hands it on to its blobs, so the client must outlive
// them all.
CloudBlobContainer CloudBlobClient::GetContainerReference(const std::string& name) const {
    return CloudBlobContainer(this, name);
}

// Names are percent-encoded, so no container or blob name can reach into the query of a request,
// and "." and ".." segments are too, so no peer resolves them to another blob.
std::string CloudBlob::Path() const { return "/" + UriEncode(m_container, false) + "/" + EncodeObjectPath(m_name); }

// The size is stored only after it has parsed, so a failed call leaves the earlier properties as
// they were.
void CloudBlob::DownloadAttributes() {
    BlobRequest request;
    request.verb = KelvaneODBC::HTTP_HEAD;
    request.path = Path();
    BlobResponse response = m_client->Send(request);
    std::string length;
    int64_t size = 0;
    if (!response.Header("Content-Length", length) || !ParseSize(length, size))
        throw StorageException("the blob \"" + m_name + "\" has no valid Content-Length", response.status);
    m_properties.size = size;
}

int64_t CloudBlob::DownloadRangeToStream(std::string& out, int64_t offset, int64_t length) const {
    if (offset < 0 || length <= 0) throw StorageException("an empty or negative byte range was asked for");
    BlobRequest request;
    request.path = Path();
    // The end of the range is inclusive: offset 100 and length 50 ask for "bytes=100-149". Send
    // judges the answer by rangeStart and rangeLength, so they must describe the same range as
    // this header.
    request.headers["x-ms-range"] = "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1);
    request.rangeStart = offset;
    request.rangeLength = length;
    request.body = &out;
    // out may already hold earlier data, so only its growth is counted, and a short answer is cut
    // back to this point before throwing.
    const std::size_t before = out.size();
    const BlobResponse response = m_client->Send(request);
    const int64_t received = static_cast<int64_t>(out.size() - before);
    if (received != length) {
        out.resize(before);
        throw StorageException("the blob \"" + m_name + "\" returned " + std::to_string(received) + " of the " +
                               std::to_string(length) + " bytes asked for at offset " + std::to_string(offset));
    }
    std::string text;
    int64_t total = -1;
    // The Content-Length of a 206 covers just the part sent, so the total comes from
    // Content-Range: "bytes 100-149/5000" gives 5000. For a whole-blob answer Content-Length is
    // the total.
    if (response.status == 206) {
        if (response.Header("Content-Range", text)) total = ContentRangeTotal(text);
    } else if (!response.Header("Content-Length", text) || !ParseSize(text, total)) {
        // Discards whatever a failed parse left in total.
        total = -1;
    }
    return total;
}

ListBlobsSegment CloudBlobContainer::ListBlobsSegmented(const std::string& prefix,
                                                        const ContinuationToken& token) const {
    BlobRequest request;
    request.path = "/" + UriEncode(m_name, false);
    request.query["restype"] = "container";
    request.query["comp"] = "list";
    // An empty prefix or marker is left out of the query, and so out of both the URL and the
    // signature.
    if (!prefix.empty()) request.query["prefix"] = prefix;
    if (!token.Empty()) request.query["marker"] = token.nextMarker;
    std::string body;
    request.body = &body;
    request.maxBody = kMaxListingPageBytes;
    // Checked before parsing, since a page cut short could pass for a shorter listing.
    if (m_client->Send(request).tooLarge)
        throw StorageException(ListingPageTooLarge(m_name + "/" + prefix));
    // This is one page; a caller wanting the full listing calls again with the returned token
    // until it is empty.
    return ParseListBlobsSegment(body);
}

}  // namespace azure
}  // namespace kelvane
