/*
 * Builds the command URL and JSON request body for the Hive, SQL-command and Spark engines, and
 * takes the result schema out of a parsed command log. Each constructor sets its command URL on
 * the base; the Spark one first asks the service whether the application exists, so it can throw.
 * The three schema methods share one helper and differ only in how a failure is logged.
 */
#include "kelvane/HiveInterface.h"

#include "kelvane/EngineClientSettings.h"

#include "base/ErrorException.h"
#include "common/KConstants.h"
#include "kelvane/Utils.h"
#include "win32/DriverComponent.h"

namespace kelvane {

namespace {

const char* const kNs = "kelvane";

// Joins the pieces without escaping anything, so prefix and escaped must already be valid JSON
// string content. "sql", an empty prefix and "select 1" give {"sql": "select 1"}.
std::string Body(const char* member, const std::string& prefix, const std::string& escaped) {
    std::string body;
    // The punctuation takes 8 bytes and "query", the longest member name passed here, 5, so 16
    // covers both.
    body.reserve(escaped.size() + prefix.size() + 16);
    body += "{\"";
    body += member;
    body += "\": \"";
    body += prefix;
    body += escaped;
    body += "\"}";
    return body;
}

}  // namespace

void MoveQuerySchema(rapidjson::Document& qlog, rapidjson::Value& out, Simba::Support::ILogger* logger, const char* cls,
                const char* fn) {
    // Stays null when the log is not an object or lacks the member; the exception then carries an
    // empty text.
    rapidjson::Value* schema = nullptr;
    if (qlog.IsObject()) {
        auto it = qlog.FindMember("KELV-QUERY-SCHEMA");
        if (it != qlog.MemberEnd()) schema = &it->value;
    }
    if (!schema || !schema->IsArray()) {
        std::string text = schema ? Utils::QuotableReply(json::ToText(*schema), ReplyKind::Ordinary) : std::string();
        if (fn && logger && logger->IsEnabled(Simba::Support::LOG_ERROR))
            logger->LogError(kNs, cls, fn, "JSON Parse Failure");
        throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "JSONParseFailure", {simba_wstring(text)});
    }
    // The moved array still lives in memory owned by qlog's allocator, so qlog must outlive out.
    out = *schema;  // move: leaves null in the document
}

std::string RemoveBackticksOutsideQuotes(const std::string& query, bool backslashEscapes) {
    std::string out;
    out.reserve(query.size());
    // The mark that opened the current literal, or 0 outside one. Only the same mark closes it, so
    // the apostrophe in "it's" is plain content.
    char quote = 0;
    for (size_t i = 0; i < query.size(); ++i) {
        char c = query[i];
        if (quote) {
            out += c;
            if (backslashEscapes && c == '\\' && i + 1 < query.size()) {
                out += query[++i];  // an escaped character never ends the literal
            } else if (c == quote) {
                // A doubled quote needs no case of its own: in 'it''s' the second mark closes the
                // literal and the third reopens it at once, with nothing between them to strip.
                quote = 0;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c != '`') {
            out += c;
        }
    }
    return out;
}

HiveInterface::HiveInterface(const KelvaneODBC::EngineClientSettings& settings)
    : Interface(settings, "HiveInterface") {
    SetCommandUrl(KelvaneODBC::PATH_COMMANDS + "?command_type=HiveCommand&command_source=ODBC");
}

HiveInterface::~HiveInterface() = default;

std::string HiveInterface::BuildCommandBody(const std::string& query) const {
    // The settings precede the query in the same command. Their "\\n" is a backslash and an n in
    // the body, which JSON reads as a line break; a raw newline there would be invalid JSON.
    return Body("query",
                "set hive.cli.print.header=false;\\nset hive.resultset.use.unique.column.names=false; \\n",
                Utils::EscapeJsonString(query));
}

void HiveInterface::PathToSchema(rapidjson::Document& qlog, rapidjson::Value& out) {
    MoveQuerySchema(qlog, out, m_logger, m_interfaceName, "PathToSchema");
}

TirnInterface::TirnInterface(const KelvaneODBC::EngineClientSettings& settings)
    : Interface(settings, "TirnInterface") {
    SetCommandUrl(KelvaneODBC::PATH_COMMANDS + "?command_type=SqlCommand&command_source=ODBC");
}

TirnInterface::~TirnInterface() = default;

std::string TirnInterface::BuildCommandBody(const std::string& query) const {
    // SQLCommand literals are standard SQL: a quote inside is doubled and a backslash is an ordinary character.
    return Body("query", std::string(), Utils::EscapeJsonString(RemoveBackticksOutsideQuotes(query, false)));
}

void TirnInterface::PathToSchema(rapidjson::Document& qlog, rapidjson::Value& out) {
    // The null function name turns off the log entry; the exception is still thrown.
    MoveQuerySchema(qlog, out, m_logger, m_interfaceName, nullptr);
}

SparkInterface::SparkInterface(const KelvaneODBC::EngineClientSettings& settings)
    : Interface(settings, "SparkInterface") {
    // The base made the endpoint end in "/"; the applications request uses it.
    checkAppId(settings.appId, m_apiToken, m_endpoint, m_proxy.get(), m_logger);
    // Reached only once checkAppId has returned, so a constructed client holds an id the service
    // listed.
    m_appId = settings.appId;
    SetCommandUrl(KelvaneODBC::PATH_COMMANDS + "?command_type=SparkCommand&command_source=ODBC&language=sql&app_id=" +
                  Utils::EscapeUrlComponent(m_appId));
}

SparkInterface::~SparkInterface() = default;

void SparkInterface::checkAppId(const std::string& appId, const std::string& apiToken, const std::string& endpoint,
                                const ProxySettings* proxy, Simba::Support::ILogger* logger) {
    // Returns the exception instead of throwing it, so both refusals below log and report alike.
    auto notFound = [&]() {
        if (logger && logger->IsEnabled(Simba::Support::LOG_ERROR))
            logger->LogError(kNs, "SparkInterface", "checkAppId", "Spark App Not Found");
        return ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KSparkAppNotFound", {simba_wstring(appId)});
    };
    // An application id is a decimal number, compared whole: "12&label=x" is not application 12.
    bool digits = !appId.empty() && appId.size() <= 18;
    for (char c : appId) digits = digits && c >= '0' && c <= '9';
    if (!digits) throw notFound();
    // Eighteen digits stay below the int64_t limit of about 9.2e18, so the conversion cannot
    // overflow. The comparison is by value: "007" matches id 7.
    const int64_t wanted = std::stoll(appId);

    rapidjson::Document reply;
    Utils::GetAsJson(KelvaneODBC::PATH_APPS, reply, apiToken, endpoint, proxy, logger);
    // A reply that is not an array counts as no match, and elements without an integer "id" are
    // passed over.
    if (reply.IsArray()) {
        for (const rapidjson::Value& app : reply.GetArray()) {
            int64_t id = 0;
            if (json::GetInt64(app, "id", id) && id == wanted) return;
        }
    }
    throw notFound();
}

// Spark takes the text under "sql", not "query", and its backticks are kept.
std::string SparkInterface::BuildCommandBody(const std::string& query) const {
    return Body("sql", std::string(), Utils::EscapeJsonString(query));
}

void SparkInterface::PathToSchema(rapidjson::Document& qlog, rapidjson::Value& out) {
    MoveQuerySchema(qlog, out, m_logger, m_interfaceName, "Spark Interface");
}

}  // namespace kelvane
