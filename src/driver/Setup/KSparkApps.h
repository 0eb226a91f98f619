// The service side of the Spark application dialogs, apart from their controls: reading the
// application listing, the details text of one application, the body of the create request and
// the id of the created application. Service replies are untrusted: every shape is checked. The
// listing and the create request go to PATH_LATEST_APPS (common/KConstants.h).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "base/simba_wstring.h"
#include "common/KConstants.h"

namespace KelvaneODBC {

using Simba::Support::simba_wstring;

// One row of the application list: the element's position in the listing and its id as text.
struct SparkAppRow {
    std::size_t index;
    simba_wstring id;
};

// The rows of a listing, in listing order: one per element that is an object with an integer
// member "id". Elements without one add no row; each row keeps its element's position. A listing
// that is not an array raises "KSparkAppsNotArray".
std::vector<SparkAppRow> ReadSparkAppRows(const rapidjson::Value& listing);

// The details text of one listed application: its compact JSON with the braces and double quotes
// removed, each comma starting a new line ("\r\n") and each colon written as " : ".
simba_wstring FormatSparkAppDetails(const rapidjson::Value& app);

// The body of the create request for a maximum-executors text: the default "10" sends no
// "config" member; any other text, an empty one too, is sent as a JSON string.
std::string BuildCreateAppBody(const std::string& executors);

// The id of the created application, from the reply's "app"."id" (an integer); any other reply
// raises "AppIdMissing".
simba_wstring ReadCreatedAppId(const rapidjson::Value& reply);

// The endpoint to hand to the REST helpers (which append the path to it) so that exactly one "/"
// stands between the endpoint and `path`.
std::string EndpointForPath(const std::string& endpoint, const std::string& path);

}  // namespace KelvaneODBC
