// A small DSI engine for testing the kit through the driver manager. Its "SQL" is a handful of
// commands (see Prepare below); it serves canned rows of every type, echoes parameters back typed
// as bound, keeps rows inserted with parameter arrays, sleeps until cancelled (after a prepare that
// takes a while, on request), raises errors on
// request, and answers catalog functions from a fixed catalog.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dsi/DSIConnection.h"
#include "dsi/DSIDataEngine.h"
#include "dsi/DSIDriver.h"
#include "dsi/DSIEnvironment.h"
#include "dsi/DSIMetadataSources.h"
#include "dsi/DSISimpleResultSet.h"
#include "dsi/DSIStatement.h"
#include "dsi/DSIStatementExceptions.h"
#include "types/BadDefaultParamException.h"
#include "types/DSITypeUtilities.h"
#include "types/SqlData.h"
#include "types/SqlTypeMetadata.h"
#include "types/TDWDateTime.h"
#include "types/TDWExactNumericType.h"
#include "types/TDWInterval.h"
#include "types/TypeConverter.h"

using namespace Simba::DSI;
using namespace Simba::Support;

namespace {

constexpr int kTestComponent = 101;

// The cast to unsigned char matters for UTF-8 text: passing toupper a negative char is undefined
// behaviour. Single bytes are mapped one for one, so positions stay the same as in the input.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

// Strips blanks and semicolons from both ends, so "SELECT ROWS 5;" ends in the word "5". Text made
// only of such characters gives an empty string.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n;"), e = s.find_last_not_of(" \t\r\n;");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// '?' markers outside single-quoted literals.
uint16_t CountMarkers(const std::string& sql) {
    uint16_t n = 0;
    bool quoted = false;
    for (char c : sql) {
        // A doubled quote inside a literal flips the flag twice and so leaves it quoted: "SELECT
        // ECHO ?, 'it''s ?'" counts one marker.
        if (c == '\'') quoted = !quoted;
        else if (c == '?' && !quoted) ++n;
    }
    return n;
}

// ---- typed values -----------------------------------------------------------------------------

struct ColumnSpec {
    std::string name;
    int16_t sqlType;
    uint64_t length;      // character/binary length; interval leading precision
    int16_t precision;    // decimal precision; fractional seconds
    int16_t scale;
};

// Turns a column spec into kit metadata, using length, precision and scale only where the type has
// a use for them. For intervals, length is the leading precision and precision the fractional
// seconds; integers, floats and bits keep what the factory set.
std::unique_ptr<SqlTypeMetadata> MakeMeta(const ColumnSpec& c) {
    auto m = SqlTypeMetadataFactory::MakeNewSqlTypeMetadata(c.sqlType);
    if (m->IsCharacterOrBinaryType()) {
        m->SetLengthOrIntervalPrecision(c.length);
    } else if (m->IsIntervalType()) {
        m->SetIntervalLeadingPrecision(static_cast<uint32_t>(c.length));
        m->SetFractionalSecondsPrecision(c.precision);
    } else if (c.sqlType == SQL_DECIMAL || c.sqlType == SQL_NUMERIC) {
        m->SetPrecision(c.precision);
        m->SetScale(c.scale);
    } else if (m->IsDateTimeType()) {
        m->SetPrecision(c.precision);
    }
    return m;
}

std::vector<unsigned char> FromHex(const std::string& hex) {
    std::vector<unsigned char> out;
    // Takes two digits a byte: "DEADBEEF" gives the four bytes DE AD BE EF. An odd digit left at
    // the end is dropped, and empty text gives no bytes.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A cell from its text form; nullptr text is NULL.
std::unique_ptr<SqlData> Cell(const SqlTypeMetadata& meta, const char* text) {
    auto d = std::make_unique<SqlData>(meta.GetTDWType());
    if (!text) {
        d->SetNull(true);
        return d;
    }
    std::string t(text);
    switch (meta.GetTDWType()) {
        case TDW_SQL_CHAR: case TDW_SQL_VARCHAR: case TDW_SQL_LONGVARCHAR:
            d->SetData(t.data(), t.size());
            break;
        case TDW_SQL_WCHAR: case TDW_SQL_WVARCHAR: case TDW_SQL_WLONGVARCHAR: {
            std::u16string w = Utf8ToUtf16(t.data(), t.size());
            // The size is in bytes, and a UTF-16 unit is two: the six units of the c_wvarchar text
            // in the first canned row make 12 bytes.
            d->SetData(w.data(), w.size() * 2);
            break;
        }
        case TDW_SQL_BINARY: case TDW_SQL_VARBINARY: case TDW_SQL_LONGVARBINARY: {
            auto b = FromHex(t);
            d->SetData(b.data(), b.size());
            break;
        }
        case TDW_SQL_BIT: d->Set<uint8_t>(t == "1" ? 1 : 0); break;
        case TDW_SQL_STINYINT: d->Set<int8_t>(static_cast<int8_t>(std::stoi(t))); break;
        case TDW_SQL_SSMALLINT: d->Set<int16_t>(static_cast<int16_t>(std::stoi(t))); break;
        case TDW_SQL_SINTEGER: d->Set<int32_t>(static_cast<int32_t>(std::stol(t))); break;
        case TDW_SQL_SBIGINT: d->Set<int64_t>(static_cast<int64_t>(std::stoll(t))); break;
        case TDW_SQL_REAL: d->Set<float>(std::stof(t)); break;
        case TDW_SQL_FLOAT: case TDW_SQL_DOUBLE: d->Set<double>(std::stod(t)); break;
        case TDW_SQL_DECIMAL: case TDW_SQL_NUMERIC: {
            TDWExactNumericType v;
            v.Set(t.data(), t.size());
            v.Fit(meta.GetPrecision(), meta.GetScale());
            d->Set(v);
            break;
        }
        case TDW_SQL_TYPE_DATE: { TDWDate v; v.Set(t.data(), t.size()); d->Set(v); break; }
        case TDW_SQL_TYPE_TIME: { TDWTime v; v.Set(t.data(), t.size()); d->Set(v); break; }
        case TDW_SQL_TYPE_TIMESTAMP: { TDWTimestamp v; v.Set(t.data(), t.size()); d->Set(v); break; }
        case TDW_SQL_INTERVAL_YEAR_TO_MONTH: {
            TDWYearMonthInterval v;
            v.Set(t.data(), t.size(), meta.GetIntervalLeadingPrecision());
            d->Set(v);
            break;
        }
        case TDW_SQL_INTERVAL_DAY_TO_SECOND: {
            TDWDaySecondInterval v;
            v.Set(t.data(), t.size(), meta.GetIntervalLeadingPrecision(), static_cast<uint32_t>(meta.GetFractionalSecondsPrecision()));
            d->Set(v);
            break;
        }
        default:
            throw ErrorException(DIAG_GENERAL_ERROR, kTestComponent, "TestEngineUnsupportedType");
    }
    return d;
}

// A copy of a value (the kit's parameter values live only for the call).
std::unique_ptr<SqlData> CopyValue(const SqlData& src) {
    auto d = std::make_unique<SqlData>(src.GetType());
    if (src.IsNull()) {
        d->SetNull(true);
    } else if (src.IsFixedSize()) {
        std::memcpy(d->GetBuffer(), src.GetBuffer(), static_cast<size_t>(src.GetLength()));
        // memcpy bypasses SqlData's own setters, so the NULL flag is cleared explicitly.
        d->SetNull(false);
    } else {
        d->SetData(src.GetBuffer(), static_cast<size_t>(src.GetLength()));
    }
    return d;
}

// ---- results ----------------------------------------------------------------------------------

class TableResult : public DSISimpleResultSet {
public:
    explicit TableResult(const std::vector<ColumnSpec>& specs) {
        for (const ColumnSpec& s : specs) AddColumn(s.name, MakeMeta(s));
    }
    TableResult() = default;

    void AddColumn(const std::string& name, std::unique_ptr<SqlTypeMetadata> meta) {
        auto cm = std::make_unique<DSIColumnMetadata>();
        cm->m_name = name;
        cm->m_label = name;
        cm->m_unnamed = false;
        cm->m_nullable = DSI_NULLABLE;
        cm->m_tableName = "testengine";
        // The raw pointer is taken before meta is moved into the column, which then owns the
        // object. m_metas is therefore usable only while m_columns holds its columns; AddTextRow
        // needs it to convert text.
        m_metas.push_back(meta.get());
        m_columns.AddColumn(std::make_unique<DSIColumn>(std::move(meta), std::move(cm)));
    }
    const SqlTypeMetadata& Meta(size_t i) const { return *m_metas[i]; }
    void AddRow(std::vector<std::unique_ptr<SqlData>> row) { m_rows.push_back(std::move(row)); }
    // texts holds one entry per column in column order, nullptr for NULL. m_metas is indexed
    // unchecked, so a row must not be longer than the column list.
    void AddTextRow(const std::vector<const char*>& texts) {
        std::vector<std::unique_ptr<SqlData>> row;
        for (size_t i = 0; i < texts.size(); ++i) row.push_back(Cell(*m_metas[i], texts[i]));
        AddRow(std::move(row));
    }

    IColumns* GetSelectColumns() override { return &m_columns; }
    bool HasRowCount() override { return true; }
    int64_t GetRowCount() override { return static_cast<int64_t>(m_rows.size()); }
    bool IsBulkFetchSupported() override { return true; }

    // Copies one cell of the current row. NULL and fixed-size cells are delivered whole and return
    // false at once; variable-length ones go through the kit's output helpers, which take offset
    // and maxSize so that a long value can be read in parts.
    bool RetrieveData(uint16_t column, SqlData* data, int64_t offset, int64_t maxSize) override {
        // m_pos is -1 before the first fetch and equals the row count once MoveToNextRow has
        // passed the last row; neither is a row.
        if (m_pos < 0 || m_pos >= static_cast<int64_t>(m_rows.size())) {
            throw ErrorException(DIAG_INVALID_CURSOR_STATE, kTestComponent, "TestEngineNoRow");
        }
        const SqlData& cell = *m_rows[static_cast<size_t>(m_pos)].at(column);
        if (cell.IsNull()) {
            data->SetNull(true);
            return false;
        }
        data->SetNull(false);
        if (cell.IsFixedSize()) {
            std::memcpy(data->GetBuffer(), cell.GetBuffer(), static_cast<size_t>(cell.GetLength()));
            return false;
        }
        const char* bytes = static_cast<const char*>(cell.GetBuffer());
        size_t len = static_cast<size_t>(cell.GetLength());
        if (IsWideCharacterType(cell.GetType())) {
            return DSITypeUtilities::OutputWVarCharStringData(
                simba_wstring(reinterpret_cast<const char16_t*>(bytes), len / 2), data, offset, maxSize);
        }
        if (IsBinaryType(cell.GetType())) return DSITypeUtilities::OutputVarBinaryData(bytes, len, data, offset, maxSize);
        return DSITypeUtilities::OutputVarCharStringData(bytes, len, data, offset, maxSize);
    }

    int64_t BulkFetch(uint64_t rowsWanted, const std::vector<IBulkProcessor*>& processors) override {
        // The block starts after the current row. Ten rows, with ten asked for each time, come as
        // 7 (m_pos goes from -1 to 6), then 3 (m_pos 9), then 0 because no rows are left.
        int64_t first = m_pos + 1;
        int64_t n = std::min<int64_t>(static_cast<int64_t>(rowsWanted), static_cast<int64_t>(m_rows.size()) - first);
        // Deliver at most 7 rows per call, so the kit's loop over partial runs is exercised.
        n = std::min<int64_t>(n, 7);
        if (n <= 0) return 0;
        m_cells.resize(static_cast<size_t>(n));
        for (IBulkProcessor* p : processors) {
            uint16_t c = p->GetColumnNumber();
            // Each processor takes one column. m_cells is refilled for the next one, so a block's
            // cells are good only until Process returns.
            for (int64_t i = 0; i < n; ++i) m_cells[static_cast<size_t>(i)] = m_rows[static_cast<size_t>(first + i)][c]->AsCellRef();
            BulkColumnBlock block;
            block.rowCount = n;
            block.cells = m_cells.data();
            p->Process(block);
        }
        m_pos += n;
        return n;
    }

protected:
    bool MoveToNextRow() override {
        // Stops at one past the last row, so further calls keep returning false, and BulkFetch
        // then finds nothing left to deliver.
        if (m_pos < static_cast<int64_t>(m_rows.size())) ++m_pos;
        return m_pos < static_cast<int64_t>(m_rows.size());
    }
    void DoCloseCursor() override {}

private:
    DSIResultSetColumns m_columns;
    std::vector<SqlTypeMetadata*> m_metas;
    std::vector<std::vector<std::unique_ptr<SqlData>>> m_rows;
    std::vector<BulkCell> m_cells;
    int64_t m_pos = -1;
};

// A result with no columns and no rows, only a count, for commands such as UPDATE and INSERT.
// m_columns stays empty, and Move returns false from the first call.
class CountResult : public IResult {
public:
    explicit CountResult(int64_t n) : m_n(n) {}
    IColumns* GetSelectColumns() override { return &m_columns; }
    bool HasRowCount() override { return true; }
    int64_t GetRowCount() override { return m_n; }
    bool Move(DSIDirection, int64_t) override { return false; }
    bool RetrieveData(uint16_t, SqlData*, int64_t, int64_t) override { return false; }
    void CloseCursor() override {}

private:
    int64_t m_n;
    DSIResultSetColumns m_columns;
};

// ---- canned tables ------------------------------------------------------------------------------

const std::vector<ColumnSpec> kAllTypes = {
    {"c_int", SQL_INTEGER, 0, 0, 0},          {"c_bigint", SQL_BIGINT, 0, 0, 0},
    {"c_smallint", SQL_SMALLINT, 0, 0, 0},    {"c_tinyint", SQL_TINYINT, 0, 0, 0},
    {"c_bit", SQL_BIT, 0, 0, 0},              {"c_real", SQL_REAL, 0, 0, 0},
    {"c_double", SQL_DOUBLE, 0, 0, 0},        {"c_decimal", SQL_DECIMAL, 0, 12, 3},
    {"c_varchar", SQL_VARCHAR, 50, 0, 0},     {"c_wvarchar", SQL_WVARCHAR, 50, 0, 0},
    {"c_varbinary", SQL_VARBINARY, 50, 0, 0}, {"c_date", SQL_TYPE_DATE, 0, 0, 0},
    {"c_time", SQL_TYPE_TIME, 0, 0, 0},       {"c_timestamp", SQL_TYPE_TIMESTAMP, 0, 6, 0},
    {"c_iym", SQL_INTERVAL_YEAR_TO_MONTH, 9, 0, 0}, {"c_ids", SQL_INTERVAL_DAY_TO_SECOND, 9, 6, 0},
};

// One text per column of kAllTypes, in its order: an ordinary row, a row of NULLs, and a row of
// limits, negatives and empty strings, which differ from NULL. The c_wvarchar literal is split
// before "de" because those letters are hex digits and would otherwise be read as part of the
// escape before them.
const std::vector<std::vector<const char*>> kAllTypesRows = {
    {"42", "9000000000", "-7", "5", "1", "1.5", "2.25", "12345.678", "h\xC3\xA9llo", "w\xC3\xAF" "de \xE2\x9C\x93",
     "DEADBEEF", "2024-02-29", "13:45:30", "2024-02-29 13:45:30.123456", "1-02", "3 04:05:06.5"},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr, nullptr},
    {"-2147483648", "-9223372036854775808", "32767", "-128", "0", "-0.5", "1e300", "-0.001", "", "", "",
     "1970-01-01", "00:00:00", "1999-12-31 23:59:59", "-0-01", "-0 00:00:01"},
};

// Without intervals the last two columns are dropped by count, 16 becoming 14, so c_iym and c_ids
// have to stay at the end of kAllTypes.
std::unique_ptr<TableResult> AllTypes(bool withIntervals) {
    std::vector<ColumnSpec> specs = kAllTypes;
    size_t n = withIntervals ? specs.size() : specs.size() - 2;
    specs.resize(n);
    auto r = std::make_unique<TableResult>(specs);
    // row is a copy, since it is cut to the column count here; AddTextRow relies on it being no
    // longer than that.
    for (auto row : kAllTypesRows) {
        row.resize(n);
        r->AddTextRow(row);
    }
    return r;
}

// Makes numbered rows whose values follow from the row number: row 3 is 3, "name3", 4.5 and NULL,
// as every third note is NULL. A count of zero or less gives the four columns and no rows.
std::unique_ptr<TableResult> Rows(int64_t count) {
    auto r = std::make_unique<TableResult>(std::vector<ColumnSpec>{
        {"id", SQL_INTEGER, 0, 0, 0}, {"name", SQL_VARCHAR, 20, 0, 0}, {"amount", SQL_DOUBLE, 0, 0, 0},
        {"note", SQL_WVARCHAR, 20, 0, 0}});
    for (int64_t i = 1; i <= count; ++i) {
        std::string id = std::to_string(i), name = "name" + std::to_string(i), amount = std::to_string(i * 1.5);
        std::string note = "n\xC3\xB6te" + std::to_string(i);
        r->AddTextRow({id.c_str(), name.c_str(), amount.c_str(), i % 3 == 0 ? nullptr : note.c_str()});
    }
    return r;
}

std::unique_ptr<TableResult> Long(size_t n) {
    auto r = std::make_unique<TableResult>(std::vector<ColumnSpec>{
        {"c_text", SQL_VARCHAR, n, 0, 0}, {"c_wtext", SQL_WVARCHAR, n, 0, 0}, {"c_bin", SQL_VARBINARY, n, 0, 0}});
    std::string text, wide, hex;
    // The four characters take two, three, four and one bytes in UTF-8. The third needs a
    // surrogate pair in UTF-16, so n = 4 gives five units, and the length in units differs from n.
    const char* wideUnits[] = {"\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "z"};
    for (size_t i = 0; i < n; ++i) {
        // Each digit is its index modulo 10 and each binary byte its index modulo 256, which helps
        // to spot a shifted piece: with n = 300 the text ends in 9 and the bytes in 2B.
        text += static_cast<char>('0' + i % 10);
        wide += wideUnits[i % 4];
        char b[3];
        snprintf(b, sizeof b, "%02X", static_cast<unsigned>(i % 256));
        hex += b;
    }
    r->AddTextRow({text.c_str(), wide.c_str(), hex.c_str()});
    return r;
}

// Rows stored by INSERT INTO sink, as the canonical texts of the values (NULL kept).
std::mutex g_sinkMutex;
// Shared by the connections of the process and guarded by g_sinkMutex. In each pair, first is true
// for NULL, and second is then empty.
std::vector<std::vector<std::pair<bool, std::string>>> g_sink;

std::unique_ptr<TableResult> Sink() {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    size_t width = 0;
    // Rows may have different numbers of parameters, so the table is as wide as the widest and
    // shorter rows are filled with NULL: rows (a) and (b, c) read back as (a, NULL) and (b, c). An
    // empty sink gives a table without columns.
    for (const auto& row : g_sink) width = std::max(width, row.size());
    std::vector<ColumnSpec> specs;
    for (size_t i = 0; i < width; ++i) specs.push_back({"c" + std::to_string(i + 1), SQL_VARCHAR, 200, 0, 0});
    auto r = std::make_unique<TableResult>(specs);
    for (const auto& row : g_sink) {
        std::vector<const char*> texts;
        // These pointers reach into g_sink, which is why the lock is held until the table is
        // built.
        for (size_t i = 0; i < width; ++i) texts.push_back(i < row.size() && !row[i].first ? row[i].second.c_str() : nullptr);
        r->AddTextRow(texts);
    }
    return r;
}

// The restriction map the last catalog call handed to the engine.
std::mutex g_restrictMutex;
DSIMetadataRestrictions g_lastRestrictions;

std::unique_ptr<TableResult> LastRestrictions() {
    std::lock_guard<std::mutex> lock(g_restrictMutex);
    auto r = std::make_unique<TableResult>(std::vector<ColumnSpec>{{"key", SQL_INTEGER, 0, 0, 0}, {"value", SQL_WVARCHAR, 200, 0, 0}});
    for (const auto& kv : g_lastRestrictions) {
        std::string k = std::to_string(kv.first), v = kv.second.GetAsUTF8();
        r->AddTextRow({k.c_str(), v.c_str()});
    }
    return r;
}

// ---- the executor -------------------------------------------------------------------------------

class TestExecutor : public IQueryExecutor {
public:
    // The initialisers depend on the order in which the members are declared: m_upper and m_params
    // are computed from the trimmed m_sql, so m_sql has to come before them.
    explicit TestExecutor(std::string sql, bool direct) : m_sql(Trim(sql)), m_upper(Upper(m_sql)), m_params(CountMarkers(m_sql)) {
        // A prepared SELECT knows its columns before it runs.
        if (!direct) {
            // Build returns null for commands that only Execute handles, such as SELECT ECHO,
            // whose columns depend on the bound parameters; these have no result until they run.
            if (auto r = Build()) m_results.AddResult(std::move(r));
        }
    }

    // "SLEEP 500 200" gives 200 and "SLEEP 500" gives 0, as does a command that does not start
    // with SLEEP.
    long PrepareMillis() const { return StartsWith("SLEEP") ? std::stol(Arg(2, "0")) : 0; }

    // Sets a flag that the SLEEP loop in Execute polls; the other commands do not look at it. It
    // is atomic so that one thread can cancel while another is inside Execute. It stays set until
    // ClearCancel, without which a later SLEEP would stop at once.
    void CancelExecute() override { m_cancel.store(true); }
    void ClearCancel() override { m_cancel.store(false); }

    // The engine does not work out parameter types from the text, so each marker is described
    // alike, as a nullable input VARCHAR of length 100. Parameter numbers start at 1.
    void PopulateParameters(IImplParamDescriptor* ipd) override {
        for (uint16_t i = 1; i <= m_params; ++i) {
            ImplParamRecord* rec = ipd->RegisterParameter(i);
            rec->SetSqlType(SQL_VARCHAR);
            rec->SetParameterType(PARAMETER_TYPE_INPUT);
            rec->SetLength(100);
            rec->SetNullable(SQL_NULLABLE);
        }
    }

    void PushParamData(uint64_t set, ParameterSource* chunk) override {
        if (chunk->IsDefault()) {
            throw BadDefaultParamException(kTestComponent, "DefaultParamNotAllowed", static_cast<uint32_t>(set),
                                           chunk->GetParameterNumber());
        }
        // Keyed by parameter set and parameter number, the pair under which Execute and Text look
        // the value up. A second push for the same pair replaces the first.
        m_pushed[{set, chunk->GetParameterNumber()}] = CopyValue(*chunk->GetSqlData());
    }
    void FinalizePushedParamData() override {}

    SimbaDataResultContainer* GetResults() override { return &m_results; }
    uint16_t GetNumParams() override { return m_params; }

    // Picks the command by its leading words. Commands that wait, fail, warn, read parameters or
    // return several results are handled here; the rest go to Build, and text that Build does not
    // know ends in SQLSTATE 42000.
    void Execute(IWarningListener* warnings, IParameterSetIter* params, IParameterSetIter*,
                 IParameterSetStatusSet* statuses) override {
        // Drops what the constructor or an earlier run left, so a repeated execution does not pile
        // up results and reads the sink as it is now.
        m_results.Clear();
        if (StartsWith("SLEEP")) {
            long ms = std::stol(Arg(1, "1000"));
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            while (std::chrono::steady_clock::now() < until) {
                // Checked about every 5 ms, so a cancel ends the wait early with an exception
                // instead of a row count.
                if (m_cancel.load()) throw OperationCanceledException();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            m_results.AddResult(std::make_unique<CountResult>(0));
            return;
        }
        if (StartsWith("ERROR")) {
            std::string state = Arg(1, "HY000");
            // Searching from index 6 skips "ERROR " and finds the blank after the state: "ERROR
            // 42S02 no such table" gives the message "no such table", and "ERROR 42S02" alone
            // gives "failure".
            size_t msgAt = m_sql.find(' ', 6);
            std::string msg = msgAt == std::string::npos ? "failure" : m_sql.substr(msgAt + 1);
            throw ErrorException::WithSqlState(state.c_str(), kTestComponent, "TestEngineError", {simba_wstring(msg)});
        }
        if (StartsWith("WARN")) {
            warnings->PostWarning(ErrorException::WithSqlState("01000", kTestComponent, "TestEngineWarning", {"careful"}));
            m_results.AddResult(std::make_unique<CountResult>(1));
            return;
        }
        if (StartsWith("INSERT INTO SINK")) {
            int64_t count = 0;
            // params may be null, in which case no row is stored and the count is 0. Rows are
            // stored set by set, so if a later set throws, the earlier ones remain in the sink.
            while (params && params->MoveNext()) {
                std::vector<std::pair<bool, std::string>> row;
                for (ParameterSource* p : params->GetParameters()) row.push_back(Text(params->GetCurrentSetIndex(), *p));
                {
                    std::lock_guard<std::mutex> lock(g_sinkMutex);
                    g_sink.push_back(std::move(row));
                }
                statuses->SetStatus(params->GetCurrentSetIndex(), PARAM_SET_SUCCESS);
                ++count;
            }
            m_results.AddResult(std::make_unique<CountResult>(count));
            return;
        }
        if (StartsWith("SELECT ECHO")) {
            // One result per parameter set: the values as the kit converted them, typed as bound.
            while (params && params->MoveNext()) {
                auto r = std::make_unique<TableResult>();
                std::vector<std::unique_ptr<SqlData>> row;
                for (ParameterSource* p : params->GetParameters()) {
                    // AddColumn takes ownership of the metadata it gets, and this one belongs to
                    // the parameter, so a second description is made with the same type, length,
                    // precision and scale.
                    const SqlTypeMetadata& m = *p->GetMetadata();
                    auto copy = SqlTypeMetadataFactory::MakeNewSqlTypeMetadata(m.GetSqlType());
                    copy->SetLengthOrIntervalPrecision(m.GetLengthOrIntervalPrecision());
                    copy->SetPrecision(m.GetPrecision());
                    copy->SetScale(m.GetScale());
                    r->AddColumn("p" + std::to_string(p->GetParameterNumber()), std::move(copy));
                    // Pushed values come from the copies that PushParamData kept; the others are
                    // read from the parameter itself.
                    auto it = m_pushed.find({params->GetCurrentSetIndex(), p->GetParameterNumber()});
                    if (p->IsPushed() && it != m_pushed.end()) {
                        row.push_back(CopyValue(*it->second));
                    } else {
                        row.push_back(CopyValue(*p->GetSqlData()));
                    }
                }
                r->AddRow(std::move(row));
                m_results.AddResult(std::move(r));
                statuses->SetStatus(params->GetCurrentSetIndex(), PARAM_SET_SUCCESS);
            }
            // Without this a later execution could find the old values under the same set and
            // parameter numbers.
            m_pushed.clear();
            return;
        }
        if (StartsWith("MULTI")) {
            // Rows, a bare count and rows again, so that moving to the next result meets both
            // kinds.
            m_results.AddResult(Rows(2));
            m_results.AddResult(std::make_unique<CountResult>(5));
            m_results.AddResult(Rows(3));
            return;
        }
        if (auto r = Build()) {
            m_results.AddResult(std::move(r));
            return;
        }
        throw ErrorException::WithSqlState("42000", kTestComponent, "TestEngineUnknownCommand", {simba_wstring(m_sql)});
    }

private:
    // A plain prefix test on the upper-cased text: word must be in capitals, and a longer word
    // with the same beginning matches too. Blanks count exactly, so a command with two blanks
    // after SELECT is not recognised.
    bool StartsWith(const char* word) const { return m_upper.rfind(word, 0) == 0; }
    // Words are counted from 0 and keep their original case: in "SELECT ROWS 25", Arg(2) is "25".
    // With too few words the default is returned.
    std::string Arg(size_t i, const char* dflt) const {
        std::istringstream in(m_sql);
        std::string w;
        for (size_t k = 0; k <= i; ++k) {
            if (!(in >> w)) return dflt;
        }
        return w;
    }

    // Gives the pair form used by g_sink, with first true for NULL. Whether the parameter was
    // pushed is tested before anything else, and a pushed one with no stored value counts as NULL.
    std::pair<bool, std::string> Text(uint64_t set, ParameterSource& p) {
        if (p.IsPushed()) {
            auto it = m_pushed.find({set, p.GetParameterNumber()});
            if (it == m_pushed.end() || it->second->IsNull()) return {true, {}};
            return {false, TypeConverter::ConvertToString(*it->second)};
        }
        if (p.IsDefault()) {
            throw BadDefaultParamException(kTestComponent, "DefaultParamNotAllowed", static_cast<uint32_t>(set),
                                           p.GetParameterNumber());
        }
        if (p.IsNull()) return {true, {}};
        return {false, TypeConverter::ConvertToString(*p.GetSqlData())};
    }

    // The results of the SELECT-like commands, or null.
    std::unique_ptr<IResult> Build() {
        if (StartsWith("SELECT ALLTYPES")) return AllTypes(true);
        if (StartsWith("SELECT PYTYPES")) return AllTypes(false);
        if (StartsWith("SELECT ROWS")) return Rows(std::stoll(Arg(2, "10")));
        if (StartsWith("SELECT LONG")) return Long(static_cast<size_t>(std::stoul(Arg(2, "300"))));
        if (StartsWith("SELECT * FROM SINK")) return Sink();
        if (StartsWith("SELECT RESTRICTIONS")) return LastRestrictions();
        if (StartsWith("DELETE SINK")) {
            std::lock_guard<std::mutex> lock(g_sinkMutex);
            int64_t n = static_cast<int64_t>(g_sink.size());
            g_sink.clear();
            return std::make_unique<CountResult>(n);
        }
        // "UPDATE 7" reports 7 affected rows and changes nothing.
        if (StartsWith("UPDATE")) return std::make_unique<CountResult>(std::stoll(Arg(1, "0")));
        return nullptr;
    }

    std::string m_sql;
    std::string m_upper;
    uint16_t m_params;
    SimbaDataResultContainer m_results;
    std::atomic<bool> m_cancel{false};
    std::map<std::pair<uint64_t, uint16_t>, std::unique_ptr<SqlData>> m_pushed;
};

// ---- catalog ------------------------------------------------------------------------------------

struct MetaValue {
    // null wins over the other fields. Otherwise text chooses between s and n.
    bool null = true;
    bool text = false;
    std::string s;
    int64_t n = 0;
};
// These three build the cells of catalog rows. Null differs from leaving a tag out of a row:
// GetMetadata delivers NULL for the first and throws for the second.
MetaValue T(const std::string& s) { MetaValue v; v.null = false; v.text = true; v.s = s; return v; }
MetaValue N(int64_t n) { MetaValue v; v.null = false; v.n = n; return v; }
MetaValue Null() { return MetaValue(); }

// Serves catalog rows held as maps from column tag to value, so the order in which a row lists its
// columns does not matter. The restrictions are handed to the base class; the rows themselves are
// not filtered here.
class RowsSource : public DSIMetadataSource {
public:
    RowsSource(const DSIMetadataRestrictions& r, std::vector<std::map<int, MetaValue>> rows)
        : DSIMetadataSource(r), m_rows(std::move(rows)) {}
    void CloseCursor() override { m_pos = -1; }
    // Direction and count are ignored: each call steps one row forward, as far as one past the
    // last.
    bool Move(DSIDirection, int64_t) override {
        if (m_pos < static_cast<int>(m_rows.size())) ++m_pos;
        return m_pos < static_cast<int>(m_rows.size());
    }
    bool GetMetadata(DSIOutputMetadataColumnTag tag, SqlData* data, int64_t offset, int64_t maxSize) override {
        const auto& row = m_rows.at(static_cast<size_t>(m_pos));
        auto it = row.find(tag);
        if (it == row.end()) throw BadColumnException("InvalidColumnNum", {simba_wstring(std::to_string(static_cast<int>(tag)))});
        const MetaValue& v = it->second;
        if (v.null) {
            data->SetNull(true);
            return false;
        }
        if (v.text) return DSITypeUtilities::OutputWVarCharStringData(simba_wstring(v.s), data, offset, maxSize);
        // A number is written at the width of the target column, 16 bits for a smallint and 32
        // bits otherwise, so larger numbers cannot be represented here.
        if (data->GetType() == TDW_SQL_SSMALLINT) data->Set<int16_t>(static_cast<int16_t>(v.n));
        else data->Set<int32_t>(static_cast<int32_t>(v.n));
        return false;
    }

private:
    std::vector<std::map<int, MetaValue>> m_rows;
    int m_pos = -1;
};

struct CatalogTable {
    const char* schema;
    const char* name;
    const char* type;
    std::vector<ColumnSpec> columns;
};

// "orderXitems" differs from "order_items" only where the underscore stands. As a search pattern,
// order_items matches both, since _ stands for any one character; with the underscore escaped it
// matches one.
const std::vector<CatalogTable> kCatalog = {
    {"hr", "people", "TABLE", {{"id", SQL_BIGINT, 0, 0, 0}, {"name", SQL_WVARCHAR, 100, 0, 0}, {"hired", SQL_TYPE_DATE, 0, 0, 0}}},
    {"sales", "big_orders", "VIEW", {{"id", SQL_INTEGER, 0, 0, 0}, {"total", SQL_DECIMAL, 0, 10, 2}}},
    {"sales", "order_items", "TABLE", {{"order_id", SQL_INTEGER, 0, 0, 0}, {"sku", SQL_VARCHAR, 20, 0, 0}, {"qty", SQL_INTEGER, 0, 0, 0}}},
    {"sales", "orders", "TABLE",
     {{"id", SQL_INTEGER, 0, 0, 0}, {"customer", SQL_VARCHAR, 50, 0, 0}, {"total", SQL_DECIMAL, 0, 10, 2},
      {"placed", SQL_TYPE_TIMESTAMP, 0, 6, 0}}},
    {"sales", "orderXitems", "TABLE", {{"x", SQL_INTEGER, 0, 0, 0}}},
};

// One row per table, with no filtering. The catalog is NULL in each, which fits the empty list
// that MakeNewMetadataTable gives for catalogs.
std::vector<std::map<int, MetaValue>> TableRows() {
    std::vector<std::map<int, MetaValue>> rows;
    for (const auto& t : kCatalog) {
        rows.push_back({{DSI_CATALOG_NAME_COLUMN_TAG, Null()}, {DSI_SCHEMA_NAME_COLUMN_TAG, T(t.schema)},
                        {DSI_TABLE_NAME_COLUMN_TAG, T(t.name)}, {DSI_TABLE_TYPE_COLUMN_TAG, T(t.type)},
                        {DSI_REMARKS_COLUMN_TAG, Null()}});
    }
    return rows;
}

// Written out by hand rather than taken from kCatalog, so a table in a new schema needs a row here
// too.
std::vector<std::map<int, MetaValue>> SchemaRows() {
    return {{{DSI_CATALOG_NAME_COLUMN_TAG, Null()}, {DSI_SCHEMA_NAME_COLUMN_TAG, T("hr")}},
            {{DSI_CATALOG_NAME_COLUMN_TAG, Null()}, {DSI_SCHEMA_NAME_COLUMN_TAG, T("sales")}}};
}

std::vector<std::map<int, MetaValue>> ColumnRows() {
    std::vector<std::map<int, MetaValue>> rows;
    for (const auto& t : kCatalog) {
        // Ordinal positions start at 1 in each table: for hr.people, id is 1, name 2 and hired 3.
        int pos = 0;
        for (const auto& c : t.columns) {
            // The sizes come from the same MakeMeta that builds result columns, so a column is
            // described alike in both places.
            auto m = MakeMeta(c);
            bool chars = m->IsCharacterOrBinaryType();
            // A radix of 0 is shown as NULL; decimal digits are likewise NULL except for exact
            // numeric and date/time types.
            MetaValue radix = m->GetNumPrecRadix() ? N(m->GetNumPrecRadix()) : Null();
            MetaValue digits = (m->IsExactNumericType() || m->IsDateTimeType()) ? N(m->GetDecimalDigits()) : Null();
            rows.push_back({{DSI_CATALOG_NAME_COLUMN_TAG, Null()}, {DSI_SCHEMA_NAME_COLUMN_TAG, T(t.schema)},
                            {DSI_TABLE_NAME_COLUMN_TAG, T(t.name)}, {DSI_COLUMN_NAME_COLUMN_TAG, T(c.name)},
                            {DSI_DATA_TYPE_COLUMN_TAG, N(c.sqlType)}, {DSI_DATA_TYPE_NAME_COLUMN_TAG, T(TDWTypeName(m->GetTDWType()))},
                            {DSI_COLUMN_SIZE_COLUMN_TAG, N(static_cast<int64_t>(m->GetColumnSize()))},
                            {DSI_BUFFER_LENGTH_COLUMN_TAG, N(m->GetOctetLength())}, {DSI_DECIMAL_DIGITS_COLUMN_TAG, digits},
                            {DSI_NUM_PREC_RADIX_COLUMN_TAG, radix}, {DSI_NULLABLE_COLUMN_TAG, N(SQL_NULLABLE)},
                            {DSI_REMARKS_COLUMN_TAG, Null()}, {DSI_COLUMN_DEF_COLUMN_TAG, Null()},
                            {DSI_SQL_DATA_TYPE_COLUMN_TAG, N(m->GetVerboseType())},
                            {DSI_SQL_DATETIME_SUB_COLUMN_TAG, m->GetDatetimeIntervalCode() ? N(m->GetDatetimeIntervalCode()) : Null()},
                            {DSI_CHAR_OCTET_LENGTH_COLUMN_TAG, chars ? N(m->GetOctetLength()) : Null()},
                            {DSI_ORDINAL_POSITION_COLUMN_TAG, N(++pos)}, {DSI_IS_NULLABLE_COLUMN_TAG, T("YES")}});
        }
    }
    return rows;
}

std::vector<std::map<int, MetaValue>> TypeInfoRows(bool odbc3) {
    struct TI { const char* name; int16_t type; int32_t size; const char* prefix; };
    // ODBC 2 applications know dates and timestamps by the older codes 9 and 11, ODBC 3 ones by 91
    // and 93, so the reported code depends on the application's version.
    const int16_t date = static_cast<int16_t>(odbc3 ? SQL_TYPE_DATE : SQL_DATE);
    const int16_t timestamp = static_cast<int16_t>(odbc3 ? SQL_TYPE_TIMESTAMP : SQL_TIMESTAMP);
    // A null prefix means that literals are written bare. The suffix follows from the prefix: a
    // quote is closed by a quote, while 0x has no closing part and gets NULL.
    const TI types[] = {
        {"BIT", SQL_BIT, 1, nullptr},          {"BIGINT", SQL_BIGINT, 19, nullptr},
        {"VARBINARY", SQL_VARBINARY, 8000, "0x"}, {"DECIMAL", SQL_DECIMAL, 38, nullptr},
        {"INTEGER", SQL_INTEGER, 10, nullptr}, {"DOUBLE", SQL_DOUBLE, 15, nullptr},
        {"VARCHAR", SQL_VARCHAR, 8000, "'"},   {"DATE", date, 10, "'"},
        {"TIMESTAMP", timestamp, 26, "'"}, {"WVARCHAR", SQL_WVARCHAR, 4000, "'"},
    };
    std::vector<std::map<int, MetaValue>> rows;
    for (const auto& t : types) {
        auto m = SqlTypeMetadataFactory::MakeNewSqlTypeMetadata(t.type);
        rows.push_back({{DSI_DATA_TYPE_NAME_COLUMN_TAG, T(t.name)}, {DSI_DATA_TYPE_COLUMN_TAG, N(t.type)},
                        {DSI_COLUMN_SIZE_COLUMN_TAG, N(t.size)},
                        {DSI_LITERAL_PREFIX_COLUMN_TAG, t.prefix ? T(t.prefix) : Null()},
                        {DSI_LITERAL_SUFFIX_COLUMN_TAG, t.prefix && t.prefix[0] == '\'' ? T("'") : Null()},
                        {DSI_CREATE_PARAM_COLUMN_TAG, m->IsCharacterOrBinaryType() ? T("max length") : Null()},
                        {DSI_NULLABLE_COLUMN_TAG, N(SQL_NULLABLE)}, {DSI_CASE_SENSITIVE_COLUMN_TAG, N(m->IsCharacterType() ? 1 : 0)},
                        {DSI_SEARCHABLE_COLUMN_TAG, N(SQL_SEARCHABLE)},
                        {DSI_UNSIGNED_ATTRIBUTE_COLUMN_TAG, m->GetNumPrecRadix() ? N(0) : Null()},
                        {DSI_FIXED_PREC_SCALE_COLUMN_TAG, N(0)}, {DSI_AUTO_UNIQUE_COLUMN_TAG, Null()},
                        {DSI_LOCAL_TYPE_NAME_COLUMN_TAG, T(t.name)}, {DSI_MINIMUM_SCALE_COLUMN_TAG, Null()},
                        {DSI_MAXIMUM_SCALE_COLUMN_TAG, Null()}, {DSI_SQL_DATA_TYPE_COLUMN_TAG, N(m->GetVerboseType())},
                        {DSI_SQL_DATETIME_SUB_COLUMN_TAG, m->GetDatetimeIntervalCode() ? N(m->GetDatetimeIntervalCode()) : Null()},
                        {DSI_NUM_PREC_RADIX_COLUMN_TAG, m->GetNumPrecRadix() ? N(m->GetNumPrecRadix()) : Null()},
                        {DSI_INTERVAL_PRECISION_COLUMN_TAG, Null()}});
    }
    return rows;
}

class TestDataEngine : public DSIDataEngine {
public:
    explicit TestDataEngine(DSIStatement* s) : DSIDataEngine(s) {}
    std::unique_ptr<IQueryExecutor> Prepare(const simba_wstring& sql) override {
        auto executor = std::make_unique<TestExecutor>(sql.GetAsUTF8(), IsDirectExecute());
        // "SLEEP ms prepare-ms": the prepare takes prepare-ms first and cannot be cancelled, as a
        // prepare that asks the service would.
        std::this_thread::sleep_for(std::chrono::milliseconds(executor->PrepareMillis()));
        return executor;
    }
    std::unique_ptr<DSIMetadataSource> MakeNewMetadataTable(DSIMetadataTableID id, const DSIMetadataRestrictions& r) override {
        {
            // Saved for each metadata request, whatever its kind, so a following SELECT
            // RESTRICTIONS can show it. The inner scope frees the lock before the rows are built.
            std::lock_guard<std::mutex> lock(g_restrictMutex);
            g_lastRestrictions = r;
        }
        switch (id) {
            case DSI_TABLES_METADATA: return std::make_unique<RowsSource>(r, TableRows());
            case DSI_SCHEMA_ONLY_METADATA: return std::make_unique<RowsSource>(r, SchemaRows());
            case DSI_CATALOG_ONLY_METADATA: return std::make_unique<RowsSource>(r, std::vector<std::map<int, MetaValue>>{});
            case DSI_TABLETYPE_ONLY_METADATA: return std::make_unique<DSITableTypeOnlyMetadataSource>(r);
            case DSI_COLUMNS_METADATA: return std::make_unique<RowsSource>(r, ColumnRows());
            case DSI_TYPE_INFO_METADATA: return std::make_unique<RowsSource>(r, TypeInfoRows(IsODBC3()));
            // Kinds the engine has no data for give an empty result instead of an error.
            default: return std::make_unique<DSIEmptyMetadataSource>(r);
        }
    }
};

// Driver, environment, connection and statement each create the next one down, passing themselves
// as parent; the chain ends in TestDataEngine, where commands and catalog calls are handled.
class TestStatement : public DSIStatement {
public:
    explicit TestStatement(DSIConnection* c) : DSIStatement(c) {}
    DSIDataEngine* CreateDataEngine() override { return new TestDataEngine(this); }
};

class TestConnection : public DSIConnection {
public:
    explicit TestConnection(DSIEnvironment* env) : DSIConnection(env) {
        SetProperty(DSI_CONN_IDENTIFIER_QUOTE_CHAR, AttributeData::MakeWString("\""));
    }
    void Connect(const DSIConnSettingRequestMap&) override {}
    DSIStatement* CreateStatement() override { return new TestStatement(this); }
    void Disconnect() override {}
    // Points to a member, so the logger must not be used after the connection is gone.
    ILogger* GetLog() override { return &m_log; }
    void UpdateConnectionSettings(const DSIConnSettingRequestMap&, DSIConnSettingResponseMap&) override {}

private:
    NullLogger m_log;
};

class TestEnvironment : public DSIEnvironment {
public:
    explicit TestEnvironment(DSIDriver* d) : DSIEnvironment(d) {}
    DSIConnection* CreateConnection() override { return new TestConnection(this); }
};

class TestDriver : public DSIDriver {
public:
    TestDriver() {
        SetProperty(DSI_DRIVER_NAME, AttributeData::MakeWString("KelvaneTestEngine"));
        SetProperty(DSI_NATIVE_SQL_ON_PREPARE, AttributeData::MakeInt32(0));
        SetProperty(DSI_OMIT_PATTERN_RESTRICTIONS, AttributeData::MakeUInt32(0));
        // Read when the driver object is made, so the variable has to be set before that. Only the
        // exact text CP1252 selects 6; unset or other values give 0.
        const char* enc = getenv("KELVANE_TESTENGINE_ENCODING");
        SetProperty(DSI_DATABASE_CHAR_ENCODING, AttributeData::MakeInt16(enc && std::string(enc) == "CP1252" ? 6 : 0));
    }
    DSIEnvironment* CreateEnvironment() override { return new TestEnvironment(this); }
};

}  // namespace

Simba::DSI::DSIDriver* DriverFactory(void*& moduleHandle) {
    moduleHandle = nullptr;
    return new TestDriver();
}
