/*
 * Turns user, container and object names into request paths for the store and sends the login,
 * listing and range requests. Authenticate trades the password for a token on a client of its own;
 * the caller keeps that token and hands it to ListObjects and GetRange, which share m_transfer.
 * The session stores no token, so one has to be obtained before the first listing or read. Listing
 * and range answers are handed back with any status, and the caller has to check it before using
 * the text.
 */
#include "oraclestorage/OpcObjectStoreSession.h"

#include "base/ErrorException.h"
#include "kelvane/StorageLocations.h"
#include "kelvane/Utils.h"
#include "s3/S3Text.h"
#include "win32/DriverComponent.h"
#include "types/TextScan.h"

namespace kelvane {

namespace {

[[noreturn]] void ThrowAuthFailed(const std::string& text) {
    throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "OPCAuthenticationFailed", {simba_wstring(text)});
}

}  // namespace

OpcObjectStoreSession::OpcObjectStoreSession(const std::string& userName, const std::string& password,
                                             const std::string& host, const ProxySettings* proxy)
    : m_transfer(std::make_unique<KCurlClient>(host, proxy)), m_userName(userName) {
    (void)password;  // the client passes its current password to every token exchange
    // A copy is kept because Authenticate builds another client later, when the caller's object
    // need no longer exist.
    if (proxy) {
        m_hasProxy = true;
        m_proxy = *proxy;
    }
    m_transfer->SetDefaultTimeout();
}

OpcObjectStoreSession::~OpcObjectStoreSession() = default;

std::string OpcObjectStoreSession::StorageUser(const std::string& userName) {
    // The empty case is split off because substr(1) on an empty string throws. For "/acct/jane"
    // the result is "acct:jane".
    std::string user = userName.empty() ? std::string() : userName.substr(1);
    Simba::Support::TextScan::ReplaceAll(user, "/", ":");
    return user;
}

std::string OpcObjectStoreSession::AccountPath(const std::string& userName) {
    if (userName.size() < 2) return std::string();
    // The search starts at 1 so that a leading "/" is not taken for the end of the account:
    // "/acct/jane" gives "acct/", while "/jane" gives an empty string.
    const std::size_t slash = userName.find('/', 1);
    if (slash == std::string::npos) return std::string();
    return UriEncode(userName.substr(1, slash - 1), false) + "/";
}

std::string OpcObjectStoreSession::ContainerPath(const std::string& userName, const std::string& container) {
    return "/v1/" + AccountPath(userName) + KCurlClient::Escape(container);
}

std::string OpcObjectStoreSession::ObjectPath(const std::string& userName, const std::string& container,
                                              const std::string& object) {
    // Object names keep their "/" (pseudo-folders); every other reserved byte is encoded, and so are
    // "." and ".." segments, which a peer would otherwise resolve to another object.
    return ContainerPath(userName, container) + "/" + EncodeObjectPath(object);
}

std::string OpcObjectStoreSession::Authenticate(const std::string& host, const std::string& password,
                                                const std::string& userName) {
    // A separate client keeps the password header out of the headers that m_transfer sends with
    // every request.
    KCurlClient exchange(host, m_hasProxy ? &m_proxy : nullptr);
    exchange.SetHeaders({{"X-Storage-User", StorageUser(userName)}, {"X-Storage-Pass", password}});
    KCurlResponse answer = exchange.Get("/auth/v1.0");
    std::string token;
    // The -1 and 28 cases come before the range test below, which would otherwise report them as
    // HTTP statuses.
    if (answer.status == -1) ThrowAuthFailed(answer.text + " " + answer.transferError);
    if (answer.status == 28) ThrowAuthFailed(answer.text);
    // The body of a refusal is the store's text; it is quoted short and never holds our password.
    if (answer.status < 200 || answer.status > 299)
        ThrowAuthFailed("HTTP " + std::to_string(answer.status) + " " + Utils::QuotableReply(answer.text, ReplyKind::Ordinary));
    if (!answer.Header("X-Auth-Token", token) || token.empty())
        ThrowAuthFailed("HTTP " + std::to_string(answer.status) + " without an X-Auth-Token header");
    return token;
}

void OpcObjectStoreSession::ListObjects(const std::string& container, const std::string& prefix,
                                        const std::string& marker, const std::string& token,
                                        KCurlResponse& response) {
    // The entries go out in key order and an empty marker is still sent: prefix "logs/" gives
    // "?format=json&marker=&prefix=logs%2F".
    const std::string path = ContainerPath(m_userName, container) +
                             KCurlClient::BuildQueryString({{"format", "json"}, {"marker", marker}, {"prefix", prefix}});
    // A page beyond the limit is cut short (bodyTooLarge), never gathered whole.
    response = m_transfer->Get(path, {{"X-Auth-Token", token}}, static_cast<int64_t>(kMaxListingPageBytes));
}

void OpcObjectStoreSession::GetRange(const std::string& container, const std::string& object, uint64_t first,
                                     uint64_t last, const std::string& token, KCurlResponse& response) {
    m_transfer->GetRange(ObjectPath(m_userName, container, object), {{"X-Auth-Token", token}}, first, last, response);
}

}  // namespace kelvane
