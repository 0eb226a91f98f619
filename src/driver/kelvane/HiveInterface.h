// Engine clients for Hive, the service's SQL-command engine ("SQLCommand", called Tirn) and Spark.
#pragma once

#include "kelvane/interface.h"

namespace kelvane {

class HiveInterface : public Interface {
public:
    explicit HiveInterface(const KelvaneODBC::EngineClientSettings& settings);
    ~HiveInterface() override;

    KelvaneODBC::Dialect GetDialect() const override { return KelvaneODBC::DIALECT_HIVE; }
    std::string BuildCommandBody(const std::string& query) const override;
    void PathToSchema(rapidjson::Document& qlog, rapidjson::Value& out) override;
};

class TirnInterface : public Interface {
public:
    // The SQL-command engine takes no cluster label.
    explicit TirnInterface(const KelvaneODBC::EngineClientSettings& settings);
    ~TirnInterface() override;

    // The SQL-command engine speaks Presto SQL.
    KelvaneODBC::Dialect GetDialect() const override { return KelvaneODBC::DIALECT_PRESTO; }
    std::string BuildCommandBody(const std::string& query) const override;
    void PathToSchema(rapidjson::Document& qlog, rapidjson::Value& out) override;
};

class SparkInterface : public Interface {
public:
    // settings.appId must name an application of the account.
    explicit SparkInterface(const KelvaneODBC::EngineClientSettings& settings);
    ~SparkInterface() override;

    KelvaneODBC::Dialect GetDialect() const override { return KelvaneODBC::DIALECT_SPARK; }
    std::string BuildCommandBody(const std::string& query) const override;
    void PathToSchema(rapidjson::Document& qlog, rapidjson::Value& out) override;

    // GET "api/v1.2/apps" and look for an application whose integer "id" equals appId. appId must
    // be all digits; otherwise, or when no application matches, "KSparkAppNotFound" (HY000).
    void checkAppId(const std::string& appId, const std::string& apiToken, const std::string& endpoint,
                    const ProxySettings* proxy, Simba::Support::ILogger* logger);
    const std::string& GetAppId() const { return m_appId; }

private:
    std::string m_appId;
};

// Removes backticks outside quoted sections ('...', "..."); a backtick inside a string literal
// stays. With backslashEscapes a backslash inside a quoted section escapes the next byte (Hive
// and SQLCommand text); without, only the closing quote ends it (standard literals, where a quote
// inside is doubled).
std::string RemoveBackticksOutsideQuotes(const std::string& query, bool backslashEscapes = true);

// Moves "KELV-QUERY-SCHEMA" out of a parsed command log into out; a member that is missing or not
// an array is "JSONParseFailure" (HY000), logged as "JSON Parse Failure" under cls/fn when fn is
// set.
void MoveQuerySchema(rapidjson::Document& qlog, rapidjson::Value& out, Simba::Support::ILogger* logger,
                     const char* cls, const char* fn);

}  // namespace kelvane
