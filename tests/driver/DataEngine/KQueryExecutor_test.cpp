// Prepare and execute against a scripted service on loopback: what reaches the service for each
// kind of statement, parameters per set, data sent at execution, fresh results per execution.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <mutex>

#include "DataEngine/KDataEngine.h"
#include "DataEngine/KResult.h"
#include "base/ErrorException.h"
#include "kelvane/HiveInterface.h"
#include "rapidjson/document.h"
#include "support/EngineSettings.h"
#include "support/LocalHttpServer.h"
#include "types/BadDefaultParamException.h"
#include "types/SqlData.h"
#include "types/SqlTypeMetadata.h"

using namespace Simba::DSI;
using namespace Simba::Support;
using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::LocalHttpServer;

namespace {

// Every command is done at the first poll with two int rows; the statements sent are kept.
struct Service {
    std::mutex mutex;
    std::vector<std::string> statements;
    int nextId = 1;

    // Answers by request kind: the provider query, a POST that submits a statement, and everything
    // else as a status poll. The lock pairs with the one in Sent, so a test never reads the list
    // while a statement is being added.
    HttpReply Handle(const HttpRequest& req) {
        HttpReply r;
        std::lock_guard<std::mutex> lock(mutex);
        if (req.target.find("/api/v1.2/about") == 0) {
            r.body = R"({"provider": "local"})";
        } else if (req.method == "POST") {
            rapidjson::Document doc;
            doc.Parse(req.body.c_str());
            std::string q = doc["query"].GetString();
            // Keeps only the text after the last line break, so lines sent ahead of the statement
            // are not compared. Without a line break, rfind gives npos, and npos + 1 wraps to 0,
            // which keeps the whole text. A test statement must therefore fit on one line.
            statements.push_back(q.substr(q.rfind('\n') + 1));
            r.body = "{\"id\": " + std::to_string(nextId++) + "}";
        } else {
            // In the raw string, \n stays as two characters and becomes a line break only when the
            // JSON is parsed, giving the rows 1 and 2. qlog is itself JSON held in a JSON string,
            // hence its escaped quotes.
            r.body = R"({"status": "done", "qlog": "{\"KELV-QUERY-SCHEMA\": [{\"ColumnName\": \"n\", )"
                     R"(\"ColumnType\": \"int\"}]}", "inline": true, "results": "1\n2\n"})";
        }
        return r;
    }
};

// One parameter set of VARCHAR values (nullptr: NULL; pushed: sent with SQLPutData).
class Params : public IParameterSetIter {
public:
    struct Value {
        // For a pushed value this text is only a placeholder: the value sent comes from the pushed
        // chunks, or is NULL if there were none.
        const char* text;
        bool pushed;
        bool isDefault = false;  // SQL_DEFAULT_PARAM
    };
    explicit Params(std::vector<std::vector<Value>> sets) : m_sets(std::move(sets)) {}
    const std::vector<ParameterSource*>& GetParameters() override { return m_current; }
    // The index starts at -1, so the first call selects set 0; with two sets the calls return
    // true, true, false. A failed call leaves the last set current, and nothing rewinds, so each
    // execution needs a new Params. Pointers from GetParameters are valid only until the next
    // successful call.
    bool MoveNext() override {
        if (m_index + 1 >= static_cast<int>(m_sets.size())) return false;
        ++m_index;
        m_current.clear();
        m_owned.clear();
        m_data.clear();
        uint16_t n = 0;
        for (const Value& v : m_sets[m_index]) {
            // Counted up before use because parameter numbers start at 1, while set indexes start
            // at 0.
            ++n;
            // Held by pointer so that the address given to the ParameterSource below stays valid
            // when the vector grows.
            m_data.push_back(std::make_unique<SqlData>(m_meta.get()));
            if (v.text == nullptr) {
                m_data.back()->SetNull(true);
            } else {
                m_data.back()->SetData(v.text, std::strlen(v.text));
            }
            m_owned.push_back(std::make_unique<ParameterSource>(n, PARAMETER_TYPE_INPUT, m_meta.get(), m_data.back().get()));
            m_owned.back()->SetPushed(v.pushed);
            m_owned.back()->SetDefault(v.isDefault);
            m_current.push_back(m_owned.back().get());
        }
        return true;
    }
    uint64_t GetCurrentSetIndex() const override { return static_cast<uint64_t>(m_index); }

private:
    std::vector<std::vector<Value>> m_sets;
    int m_index = -1;
    // Shared by all values, and declared before m_data and m_owned so that it is destroyed after
    // the objects that point to it.
    std::unique_ptr<SqlTypeMetadata> m_meta = SqlTypeMetadataFactory::MakeNewSqlTypeMetadata(SQL_VARCHAR);
    std::vector<std::unique_ptr<SqlData>> m_data;
    std::vector<std::unique_ptr<ParameterSource>> m_owned;
    std::vector<ParameterSource*> m_current;
};

// Keeps the indexes of successful sets in the order reported; other statuses are ignored.
struct Statuses : IParameterSetStatusSet {
    std::vector<uint64_t> ok;
    void SetStatus(uint64_t set, ParamSetStatus status) override {
        if (status == PARAM_SET_SUCCESS) ok.push_back(set);
    }
};

// The member order matters: the server's handler uses service, and the engine holds a raw pointer
// to hive, so each user is declared after what it uses and destroyed before it. Every test gets a
// new fixture, so statements never carry over between tests.
struct ExecutorFixture : ::testing::Test {
    Service service;
    std::unique_ptr<LocalHttpServer> server;
    NullLogger logger;
    std::unique_ptr<kelvane::Interface> hive;
    std::unique_ptr<KelvaneODBC::KDataEngine> engine;

    void SetUp() override {
        server = std::make_unique<LocalHttpServer>([this](const HttpRequest& r) { return service.Handle(r); });
        const std::string u = server->Url();
        auto s = testsupport::EngineSettings(u.substr(0, u.size() - 1), &logger);
        s.useS3 = false;
        hive = std::make_unique<kelvane::HiveInterface>(s);
        engine = std::make_unique<KelvaneODBC::KDataEngine>(nullptr, hive.get());
    }
    std::vector<std::string> Sent() {
        std::lock_guard<std::mutex> lock(service.mutex);
        return service.statements;
    }
    // The chunk points to locals that end with this call, so PushParamData has to take over the
    // text before it returns; the tests execute only later.
    void Push(IQueryExecutor& e, uint64_t set, uint16_t number, const char* text) {
        auto meta = SqlTypeMetadataFactory::MakeNewSqlTypeMetadata(SQL_VARCHAR);
        SqlData data(meta.get());
        data.SetData(text, std::strlen(text));
        ParameterSource chunk(number, PARAMETER_TYPE_INPUT, meta.get(), &data);
        e.PushParamData(set, &chunk);
    }
};

// Counts by moving the cursor to the end, so a result's rows can be counted only once.
int64_t Rows(IResult* r) {
    int64_t n = 0;
    while (r->Move(DSI_DIR_NEXT, 0)) ++n;
    return n;
}

}  // namespace

TEST_F(ExecutorFixture, OnlyQueriesAreRunAtPrepare) {
    engine->SetDirectExecute(false);
    auto insert = engine->Prepare("INSERT INTO t VALUES (?)");
    auto drop = engine->Prepare("/* cleanup */ DROP TABLE t");
    // Has to come before the SELECT is prepared, since that one is sent at once.
    EXPECT_TRUE(Sent().empty()) << "nothing runs before it is executed";
    auto select = engine->Prepare("SELECT n FROM t WHERE a = ? AND b = '?'");
    ASSERT_EQ(Sent().size(), 1u);
    // NULL takes the place of the marker so that the columns are known before any value is bound.
    // The '?' inside quotes is text: it is neither replaced nor counted as a parameter.
    EXPECT_EQ(Sent()[0], "SELECT n FROM t WHERE a = NULL AND b = '?'");
    EXPECT_EQ(select->GetNumParams(), 1);
    EXPECT_EQ(select->GetResults()->GetCurrentResult()->GetSelectColumns()->GetColumnCount(), 1);
    EXPECT_EQ(insert->GetNumParams(), 1);
    EXPECT_EQ(drop->GetNumParams(), 0);
}

TEST_F(ExecutorFixture, ParameterSetsRunOnceEachIntoFreshResults) {
    engine->SetDirectExecute(false);
    auto e = engine->Prepare("SELECT n FROM t WHERE a = ? AND b = ?");
    for (int run = 0; run < 2; ++run) {
        // Covers a quote that needs escaping, a NULL, and a value that is itself "?", which must
        // not be taken for another marker when the next value is filled in.
        Params params({{{"x'y", false}, {nullptr, false}}, {{"?", false}, {"z", false}}});
        Statuses statuses;
        e->Execute(nullptr, &params, nullptr, &statuses);
        EXPECT_EQ(statuses.ok, (std::vector<uint64_t>{0, 1}));
        SimbaDataResultContainer* results = e->GetResults();
        // Still 2 in the second run, not 4: each execution replaces the results of the one before.
        ASSERT_EQ(results->GetResultCount(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(results->GetResult(i)->GetSelectColumns()->GetColumnCount(), 1) << "columns not doubled";
            EXPECT_EQ(Rows(results->GetResult(i)), 2) << "run " << run << " result " << i;
        }
    }
    const std::vector<std::string> expected = {
        "SELECT n FROM t WHERE a = NULL AND b = NULL",  // the prepare step
        "SELECT n FROM t WHERE a = 'x\\'y' AND b = NULL", "SELECT n FROM t WHERE a = '?' AND b = 'z'",
        "SELECT n FROM t WHERE a = 'x\\'y' AND b = NULL", "SELECT n FROM t WHERE a = '?' AND b = 'z'",
    };
    // Five statements: one from the prepare step, then two sets in each of two runs. With markers,
    // the prepared command cannot serve as the first execution, because it ran with NULLs.
    EXPECT_EQ(Sent(), expected);
}

TEST_F(ExecutorFixture, DataAtExecutionBelongsToOneExecution) {
    engine->SetDirectExecute(false);
    auto e = engine->Prepare("INSERT INTO t VALUES (?, ?)");
    Push(*e, 0, 1, "ab");
    // A second chunk for the same set and parameter is appended, so "ab" and "cd" arrive as
    // 'abcd'.
    Push(*e, 0, 1, "cd");
    Params first({{{"", true}, {"k", false}}});
    e->Execute(nullptr, &first, nullptr, nullptr);
    Push(*e, 0, 1, "x");
    Params second({{{"", true}, {"k", false}}});
    e->Execute(nullptr, &second, nullptr, nullptr);
    // A pushed parameter without data is NULL, not the text of an earlier execution.
    Params third({{{"", true}, {"k", false}}});
    e->Execute(nullptr, &third, nullptr, nullptr);
    EXPECT_EQ(Sent(), (std::vector<std::string>{"INSERT INTO t VALUES ('abcd', 'k')", "INSERT INTO t VALUES ('x', 'k')",
                                                "INSERT INTO t VALUES (NULL, 'k')"}));
}

// Without markers the prepared command already has the final text, so the first run uses its
// result and only runs two and three send again: 1 + 2 = 3 statements.
TEST_F(ExecutorFixture, PreparedQueryWithoutMarkersIsSentOncePerExecution) {
    engine->SetDirectExecute(false);
    auto e = engine->Prepare("SELECT n FROM t");
    for (int run = 0; run < 3; ++run) {
        e->Execute(nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(e->GetResults()->GetResultCount(), 1u);
        EXPECT_EQ(Rows(e->GetResults()->GetCurrentResult()), 2);
    }
    // The first execution waits for the command of the prepare step.
    EXPECT_EQ(Sent().size(), 3u);
}

// The service has no default values: a default parameter stops the execution before any parameter
// set is submitted, instead of running the statement with NULL in its place.
TEST_F(ExecutorFixture, DefaultParameterIsRefusedBeforeAnythingIsSent) {
    engine->SetDirectExecute(true);
    auto e = engine->Prepare("DELETE FROM t WHERE id = ? OR 1 = ?");
    // The default sits in the second set, behind a complete first one. That the first is not sent
    // either shows that all sets are checked before any is submitted.
    Params params({{{"1", false}, {"1", false}}, {{"2", false}, {nullptr, false, true}}});
    Statuses statuses;
    try {
        e->Execute(nullptr, &params, nullptr, &statuses);
        FAIL() << "a default parameter was accepted";
    } catch (const BadDefaultParamException& x) {
        EXPECT_EQ(x.GetMessageKey(), simba_wstring("DefaultParamNotAllowed"));
        EXPECT_STREQ(x.GetSqlState(), "07S01");
        // The set is counted from 0 and the parameter from 1, so this names the second marker of
        // the second set.
        EXPECT_EQ(x.GetParamSet(), 1u);
        EXPECT_EQ(x.GetParamNumber(), 2u);
    }
    EXPECT_TRUE(Sent().empty());
    EXPECT_TRUE(statuses.ok.empty());
}
