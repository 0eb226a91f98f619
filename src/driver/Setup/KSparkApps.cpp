/*
 * Converts between the service's JSON and what the Spark dialogs need: rows, details text, request
 * body and created id. ReadId decides for both listings and create replies what counts as an id,
 * but a listing skips an element without one while a create reply is refused.
 */
#include "Setup/KSparkApps.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Core/KConnection.h"
#include "base/ErrorException.h"
#include "common/KConstants.h"
#include "kelvane/Utils.h"
#include "win32/DriverComponent.h"

namespace KelvaneODBC {

namespace {


// Leaves id untouched and returns false when there is no integer "id". An id of 42 becomes the
// text "42".
bool ReadId(const rapidjson::Value& value, simba_wstring& id) {
    int64_t number = 0;
    if (!kelvane::json::GetInt64(value, "id", number)) return false;
    id = ToWString(std::to_string(number));
    return true;
}

}  // namespace

std::vector<SparkAppRow> ReadSparkAppRows(const rapidjson::Value& listing) {
    if (!listing.IsArray()) throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "KSparkAppsNotArray");
    std::vector<SparkAppRow> rows;
    for (rapidjson::SizeType i = 0; i < listing.Size(); ++i) {
        simba_wstring id;
        // Stores i rather than the row number, since skipped elements make the two differ.
        if (ReadId(listing[i], id)) rows.push_back({i, id});
    }
    return rows;
}

simba_wstring FormatSparkAppDetails(const rapidjson::Value& app) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    app.Accept(writer);
    std::string text;
    // Works character by character on the written JSON: {"id":7,"state":"idle"} becomes "id : 7",
    // a line break and "state : idle". Commas and colons inside values are replaced too, so the
    // result is for display and not for parsing.
    for (const char* p = buffer.GetString(); *p; ++p) {
        switch (*p) {
            case '{':
            case '}':
            case '"':
                break;
            case ',':
                text += "\r\n";
                break;
            case ':':
                text += " : ";
                break;
            default:
                text += *p;
        }
    }
    return ToWString(text);
}

std::string BuildCreateAppBody(const std::string& executors) {
    std::string body = "{ \"name\": \"sparkjob_app\", \"kind\": \"spark\"";
    if (executors != DEFAULT_MAX_EXECUTORS) {
        body += ", \"config\": {\"spark.dynamicAllocation.maxExecutors\": \"";
        // Escaped so that a quote or backslash in the typed text cannot end the JSON string early.
        body += kelvane::Utils::EscapeJsonString(executors);
        body += "\"}";
    }
    body += "}";
    return body;
}

simba_wstring ReadCreatedAppId(const rapidjson::Value& reply) {
    const rapidjson::Value* app = kelvane::json::Member(reply, "app");
    simba_wstring id;
    // One error covers a missing "app" and an "app" without an integer "id"; the null test must
    // come first because ReadId takes a reference.
    if (!app || !ReadId(*app, id)) throw ErrorException(Simba::Support::DIAG_GENERAL_ERROR, KELVANE_COMPONENT_ID, "AppIdMissing");
    return id;
}

std::string EndpointForPath(const std::string& endpoint, const std::string& path) {
    std::string base = endpoint;
    while (!base.empty() && base.back() == '/') base.pop_back();
    // For "host/api//" the base is "host/api"; a path "v1/apps" gives "host/api/", while
    // "/v1/apps" or an empty path gives "host/api".
    return path.empty() || path.front() == '/' ? base : base + "/";
}

}  // namespace KelvaneODBC
