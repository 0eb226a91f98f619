// Exported catalog functions. Each turns its arguments into a CatalogCall: the restriction map the
// engine's row source receives and the filters the kit applies to the rows (ordinary arguments,
// pattern values and value lists as ODBC defines them; identifiers when SQL_ATTR_METADATA_ID is on).
#include <string>

#include "dsi/CatalogArgument.h"
#include "odbc/CallFunnel.h"
#include "odbc/Export.h"
#include "odbc/OutputString.h"
#include "odbc/Statement.h"
#include "odbc/StatementSupport.h"

using namespace Simba::ODBC;
using Simba::DSI::CatalogArgKind;
using namespace Simba::DSI;

namespace {

// Fills the filter slot of a catalog argument in place of a CatalogArgKind cast to int, for
// arguments that go to the engine but are not matched against the returned rows. Both share one
// int, so no CatalogArgKind may take this value.
constexpr int kNoFilter = -1;

// One argument as the application passed it (narrow or wide).
struct RawArg {
    // False when the application passed a null pointer, which is not the same as an empty string.
    // A null argument adds no restriction, while an empty string is present, is passed on as a
    // value, and can select an enumeration form in Tables.
    bool present;
    simba_wstring value;
};

// The null test comes first, so a null pointer counts as absent whatever its length says. Of the
// negative lengths only SQL_NTS (-3) passes; -1, for example, throws, and the call funnel turns
// that into a diagnostic on the statement.
RawArg Narrow(SQLCHAR* text, SQLSMALLINT length) {
    if (!text) return {false, {}};
    if (length < 0 && length != SQL_NTS) ThrowKit(KitError::InvalidBufferLength);
    return {true, InputNarrow(text, length)};
}

// Follows the same rules as Narrow. The length counts SQLWCHAR units, not bytes, and so goes to
// InputWide without conversion.
RawArg Wide(SQLWCHAR* text, SQLSMALLINT length) {
    if (!text) return {false, {}};
    if (length < 0 && length != SQL_NTS) ThrowKit(KitError::InvalidBufferLength);
    return {true, InputWide(text, length)};
}

// Collects the arguments of one catalog call and settles how each is read under the statement's
// SQL_ATTR_METADATA_ID. Add drops an absent argument or throws for it, so the list never holds an
// entry without a value from the application.
class CallBuilder {
public:
    // The metadata-id setting is read once here and holds for every later Add on this builder, so
    // one call cannot mix the two ways of reading its arguments.
    CallBuilder(Statement& s, DSIMetadataTableID id) : m_metadataId(s.IsMetadataIdOn()) { m_call.tableId = id; }

    // 'kind' is how the argument is read when SQL_ATTR_METADATA_ID is off; with it on, ordinary and
    // pattern arguments are identifiers and must not be null.
    CallBuilder& Add(int key, const RawArg& a, CatalogArgKind kind, DSIOutputMetadataColumnTag tag, bool filter = true) {
        // This must run before the absent test below: with metadata-id on, a null identifier is an
        // error and may not be dropped as "no restriction". As an example, a schema of "my_app"
        // added as Pattern becomes an Identifier here, so its underscore no longer acts as a
        // wildcard. Value lists skip this step and may stay null.
        if (m_metadataId && kind != CatalogArgKind::ValueList) {
            if (!a.present) ThrowKit(KitError::InvalidNullPointer);
            kind = CatalogArgKind::Identifier;
        }
        // With metadata-id off, or for a value list, null means unrestricted, so the call is left
        // without an entry for this key.
        if (!a.present) return *this;
        // 'kind' may have become Identifier above, so the filter must be taken from the local
        // variable after that step. With 'filter' false the engine still gets the value, but
        // kNoFilter replaces the kind.
        m_call.args.push_back({key, true, a.value, filter ? static_cast<int>(kind) : kNoFilter, tag});
        return *this;
    }
    // A null check that applies whether metadata-id is on or off, for arguments the function
    // cannot do without. It adds nothing to the call: the macros below use it on a temporary
    // builder and let Empty build the real call.
    CallBuilder& Require(const RawArg& a) {
        if (!a.present) ThrowKit(KitError::InvalidNullPointer);
        return *this;
    }
    // Gives a reference into the builder, so the builder must live until Statement::Catalog has
    // returned. Tables also uses it to append an entry directly.
    CatalogCall& Get() { return m_call; }

private:
    bool m_metadataId;
    CatalogCall m_call;
};

// Null does not count as empty: the enumeration forms need a real empty string.
bool IsEmpty(const RawArg& a) { return a.present && a.value.IsEmpty(); }
// True only when the whole value is the single character "%"; a pattern such as "%a" is an
// ordinary restriction.
bool IsAll(const RawArg& a) { return a.present && a.value == simba_wstring("%"); }

// Serves SQLTables and SQLTablesW. It first looks for the three enumeration forms and otherwise
// builds a normal table listing with up to four restrictions.
SQLRETURN Tables(Statement& s, RawArg cat, RawArg schema, RawArg table, RawArg type) {
    // The three enumeration forms list only catalogs, schemas or table types; their empty arguments are
    // part of the form, not restrictions.
    if (!s.IsMetadataIdOn()) {
        // The type argument is not looked at here, so "%" with an empty schema and table lists
        // catalogs even if the type is also "%". SQLTables("%", null, null) does not match,
        // because null is not empty, and becomes a normal listing with a catalog pattern.
        if (IsAll(cat) && IsEmpty(schema) && IsEmpty(table)) {
            CatalogCall call;
            call.tableId = DSI_CATALOG_ONLY_METADATA;
            return s.Catalog(call);
        }
        // The catalog must be present and empty here, so this form cannot overlap with the one
        // above, which needs "%" in that place.
        if (IsAll(schema) && IsEmpty(cat) && IsEmpty(table)) {
            CatalogCall call;
            call.tableId = DSI_SCHEMA_ONLY_METADATA;
            return s.Catalog(call);
        }
        // The only form in which all three names must be empty strings. The type has to be exactly
        // "%"; a list of types with empty names goes on to the normal listing.
        if (IsAll(type) && IsEmpty(cat) && IsEmpty(schema) && IsEmpty(table)) {
            CatalogCall call;
            call.tableId = DSI_TABLETYPE_ONLY_METADATA;
            return s.Catalog(call);
        }
    }
    // Reached by calls that match no enumeration form and by every call with metadata-id on. In
    // the second case "%" is read as an identifier, and a null catalog, schema or table throws in
    // Add.
    CallBuilder b(s, DSI_TABLES_METADATA);
    b.Add(DSI_RESTRICT_CATALOG, cat, CatalogArgKind::Pattern, DSI_CATALOG_NAME_COLUMN_TAG)
        .Add(DSI_RESTRICT_SCHEMA, schema, CatalogArgKind::Pattern, DSI_SCHEMA_NAME_COLUMN_TAG)
        .Add(DSI_RESTRICT_TABLE, table, CatalogArgKind::Pattern, DSI_TABLE_NAME_COLUMN_TAG);
    // The type is a value list such as 'TABLE','VIEW', not a name. It therefore keeps the
    // ValueList kind with metadata-id on, and null then still means all types, unlike the three
    // arguments before it.
    if (type.present) b.Get().args.push_back({DSI_RESTRICT_TABLE_TYPE, true, type.value, static_cast<int>(CatalogArgKind::ValueList), DSI_TABLE_TYPE_COLUMN_TAG});
    return s.Catalog(b.Get());
}

// Serves SQLColumns and SQLColumnsW. There are no enumeration forms here: each argument that is
// present becomes a restriction and a filter.
SQLRETURN Columns(Statement& s, RawArg cat, RawArg schema, RawArg table, RawArg column) {
    CallBuilder b(s, DSI_COLUMNS_METADATA);
    // ODBC takes the catalog of SQLColumns as an ordinary argument, not a pattern, so a "%" or "_"
    // in it is literal. SQLTables differs: its catalog is added as a Pattern.
    b.Add(DSI_RESTRICT_CATALOG, cat, CatalogArgKind::Ordinary, DSI_CATALOG_NAME_COLUMN_TAG)
        .Add(DSI_RESTRICT_SCHEMA, schema, CatalogArgKind::Pattern, DSI_SCHEMA_NAME_COLUMN_TAG)
        .Add(DSI_RESTRICT_TABLE, table, CatalogArgKind::Pattern, DSI_TABLE_NAME_COLUMN_TAG)
        .Add(DSI_RESTRICT_COLUMN, column, CatalogArgKind::Pattern, DSI_COLUMN_NAME_COLUMN_TAG);
    return s.Catalog(b.Get());
}

// Serves both SQLGetTypeInfo exports. The type travels twice, as a number in the call and as text
// among the restrictions, and both must come from the same argument. It needs no CallBuilder
// because metadata-id does not affect a number.
SQLRETURN TypeInfo(Statement& s, SQLSMALLINT dataType) {
    CatalogCall call;
    call.tableId = DSI_TYPE_INFO_METADATA;
    call.dataType = dataType;
    // SQL_VARCHAR, which is 12, is sent as "12". SQL_ALL_TYPES, which is 0, is sent as "0" too;
    // since that asks for every type, the text must not be matched literally against the rows,
    // hence kNoFilter.
    call.args.push_back({DSI_RESTRICT_DATA_TYPE, true, simba_wstring(std::to_string(dataType)), kNoFilter,
                         DSI_DATA_TYPE_COLUMN_TAG});
    return s.Catalog(call);
}

// Functions answered with an empty result of the right shape: the arguments are checked and passed to
// the engine as restrictions, nothing is filtered.
SQLRETURN Empty(Statement& s, DSIMetadataTableID id, std::initializer_list<std::pair<int, RawArg>> args) {
    // The id passed in selects the result's shape, so each caller must pair it with restriction
    // keys that belong to the same function.
    CallBuilder b(s, id);
    for (const auto& a : args) {
        // The present test keeps null arguments away from Add, which would throw for them when
        // metadata-id is on; they are simply left out. The same column tag is given for every key,
        // so it does not identify the argument's column. The final false stores kNoFilter.
        if (a.second.present) b.Add(a.first, a.second, CatalogArgKind::Ordinary, DSI_CATALOG_NAME_COLUMN_TAG, false);
    }
    return s.Catalog(b.Get());
}

// Binds the funnel to statement handles. The body runs only after the handle has been checked and
// locked, so text conversion and argument checks belong inside the lambda, where a throw becomes a
// diagnostic and SQL_ERROR.
template <class F>
SQLRETURN OnStatement(SQLHSTMT h, const char* name, F&& body) {
    return CallFunnel::Run<Statement>(h, name, std::forward<F>(body));
}

}  // namespace

// The narrow and wide exports differ only in the converter and in the name given to the funnel;
// everything after the conversion is shared in Tables.
KELVANE_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT h, SQLCHAR* cat, SQLSMALLINT catLen, SQLCHAR* schema,
                                           SQLSMALLINT schemaLen, SQLCHAR* table, SQLSMALLINT tableLen, SQLCHAR* type,
                                           SQLSMALLINT typeLen) {
    return OnStatement(h, "SQLTables", [&](Statement& s) {
        return Tables(s, Narrow(cat, catLen), Narrow(schema, schemaLen), Narrow(table, tableLen), Narrow(type, typeLen));
    });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLTablesW(SQLHSTMT h, SQLWCHAR* cat, SQLSMALLINT catLen, SQLWCHAR* schema,
                                            SQLSMALLINT schemaLen, SQLWCHAR* table, SQLSMALLINT tableLen, SQLWCHAR* type,
                                            SQLSMALLINT typeLen) {
    return OnStatement(h, "SQLTablesW", [&](Statement& s) {
        return Tables(s, Wide(cat, catLen), Wide(schema, schemaLen), Wide(table, tableLen), Wide(type, typeLen));
    });
}

// Conversion happens inside the lambda, so an invalid handle returns before any of the
// application's text is read.
KELVANE_EXPORT SQLRETURN SQL_API SQLColumns(SQLHSTMT h, SQLCHAR* cat, SQLSMALLINT catLen, SQLCHAR* schema,
                                            SQLSMALLINT schemaLen, SQLCHAR* table, SQLSMALLINT tableLen, SQLCHAR* column,
                                            SQLSMALLINT columnLen) {
    return OnStatement(h, "SQLColumns", [&](Statement& s) {
        return Columns(s, Narrow(cat, catLen), Narrow(schema, schemaLen), Narrow(table, tableLen), Narrow(column, columnLen));
    });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLColumnsW(SQLHSTMT h, SQLWCHAR* cat, SQLSMALLINT catLen, SQLWCHAR* schema,
                                             SQLSMALLINT schemaLen, SQLWCHAR* table, SQLSMALLINT tableLen,
                                             SQLWCHAR* column, SQLSMALLINT columnLen) {
    return OnStatement(h, "SQLColumnsW", [&](Statement& s) {
        return Columns(s, Wide(cat, catLen), Wide(schema, schemaLen), Wide(table, tableLen), Wide(column, columnLen));
    });
}

// There is no text to convert, so this export and its wide twin do the same work and differ only
// in the function name that the funnel traces and reports.
KELVANE_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT h, SQLSMALLINT dataType) {
    return OnStatement(h, "SQLGetTypeInfo", [&](Statement& s) { return TypeInfo(s, dataType); });
}

KELVANE_EXPORT SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT h, SQLSMALLINT dataType) {
    return OnStatement(h, "SQLGetTypeInfoW", [&](Statement& s) { return TypeInfo(s, dataType); });
}

// Generates a complete exported function for the calls that take catalog, schema and one object
// name. ID is fixed at each use, so the tests on it choose a variant: procedures use the procedure
// key and others the table key, and the name is required except for procedures and table
// privileges. The name is converted first so that it can be checked and then reused. Each line but
// the last must end in a backslash, and a // comment inside would swallow the rest of the body.
#define KELVANE_CAT3(NAME, ID, CHAR, CONV)                                                                            \
    KELVANE_EXPORT SQLRETURN SQL_API NAME(SQLHSTMT h, CHAR* a, SQLSMALLINT al, CHAR* b, SQLSMALLINT bl, CHAR* c,     \
                                          SQLSMALLINT cl) {                                                          \
        return OnStatement(h, #NAME, [&](Statement& s) {                                                             \
            RawArg table = CONV(c, cl);                                                                              \
            if (ID != DSI_PROCEDURES_METADATA && ID != DSI_TABLE_PRIVILEGES_METADATA) CallBuilder(s, ID).Require(table); \
            return Empty(s, ID, {{DSI_RESTRICT_CATALOG, CONV(a, al)}, {DSI_RESTRICT_SCHEMA, CONV(b, bl)},          \
                                 {ID == DSI_PROCEDURES_METADATA ? DSI_RESTRICT_PROCEDURE : DSI_RESTRICT_TABLE, table}}); \
        });                                                                                                          \
    }

// CHAR and CONV must match: SQLCHAR with Narrow, SQLWCHAR with Wide. With a null third argument
// SQLPrimaryKeys ends in SQL_ERROR through Require, while SQLProcedures goes on without a name
// restriction.
KELVANE_CAT3(SQLPrimaryKeys, DSI_PRIMARY_KEYS_METADATA, SQLCHAR, Narrow)
KELVANE_CAT3(SQLPrimaryKeysW, DSI_PRIMARY_KEYS_METADATA, SQLWCHAR, Wide)
KELVANE_CAT3(SQLProcedures, DSI_PROCEDURES_METADATA, SQLCHAR, Narrow)
KELVANE_CAT3(SQLProceduresW, DSI_PROCEDURES_METADATA, SQLWCHAR, Wide)
KELVANE_CAT3(SQLTablePrivileges, DSI_TABLE_PRIVILEGES_METADATA, SQLCHAR, Narrow)
KELVANE_CAT3(SQLTablePrivilegesW, DSI_TABLE_PRIVILEGES_METADATA, SQLWCHAR, Wide)

#define KELVANE_CAT4(NAME, ID, CHAR, CONV, KEY4)                                                                      \
    KELVANE_EXPORT SQLRETURN SQL_API NAME(SQLHSTMT h, CHAR* a, SQLSMALLINT al, CHAR* b, SQLSMALLINT bl, CHAR* c,     \
                                          SQLSMALLINT cl, CHAR* d, SQLSMALLINT dl) {                                 \
        return OnStatement(h, #NAME, [&](Statement& s) {                                                             \
            return Empty(s, ID, {{DSI_RESTRICT_CATALOG, CONV(a, al)}, {DSI_RESTRICT_SCHEMA, CONV(b, bl)},          \
                                 {ID == DSI_PROCEDURE_COLUMNS_METADATA ? DSI_RESTRICT_PROCEDURE : DSI_RESTRICT_TABLE, CONV(c, cl)}, \
                                 {KEY4, CONV(d, dl)}});                                                              \
        });                                                                                                          \
    }

KELVANE_CAT4(SQLProcedureColumns, DSI_PROCEDURE_COLUMNS_METADATA, SQLCHAR, Narrow, DSI_RESTRICT_COLUMN)
KELVANE_CAT4(SQLProcedureColumnsW, DSI_PROCEDURE_COLUMNS_METADATA, SQLWCHAR, Wide, DSI_RESTRICT_COLUMN)
KELVANE_CAT4(SQLColumnPrivileges, DSI_COLUMN_PRIVILEGES_METADATA, SQLCHAR, Narrow, DSI_RESTRICT_COLUMN)
KELVANE_CAT4(SQLColumnPrivilegesW, DSI_COLUMN_PRIVILEGES_METADATA, SQLWCHAR, Wide, DSI_RESTRICT_COLUMN)

#define KELVANE_STATS(NAME, CHAR, CONV)                                                                               \
    KELVANE_EXPORT SQLRETURN SQL_API NAME(SQLHSTMT h, CHAR* a, SQLSMALLINT al, CHAR* b, SQLSMALLINT bl, CHAR* c,     \
                                          SQLSMALLINT cl, SQLUSMALLINT unique, SQLUSMALLINT reserved) {              \
        return OnStatement(h, #NAME, [&](Statement& s) {                                                             \
            if (unique != SQL_INDEX_UNIQUE && unique != SQL_INDEX_ALL) ThrowKit(KitError::UniquenessOutOfRange);   \
            if (reserved != SQL_ENSURE && reserved != SQL_QUICK) ThrowKit(KitError::AccuracyOutOfRange);           \
            RawArg table = CONV(c, cl);                                                                              \
            CallBuilder(s, DSI_STATISTICS_METADATA).Require(table);                                                  \
            return Empty(s, DSI_STATISTICS_METADATA,                                                                 \
                         {{DSI_RESTRICT_CATALOG, CONV(a, al)}, {DSI_RESTRICT_SCHEMA, CONV(b, bl)}, {DSI_RESTRICT_TABLE, table}}); \
        });                                                                                                          \
    }

KELVANE_STATS(SQLStatistics, SQLCHAR, Narrow)
KELVANE_STATS(SQLStatisticsW, SQLWCHAR, Wide)

#define KELVANE_SPECIAL(NAME, CHAR, CONV)                                                                             \
    KELVANE_EXPORT SQLRETURN SQL_API NAME(SQLHSTMT h, SQLUSMALLINT idType, CHAR* a, SQLSMALLINT al, CHAR* b,         \
                                          SQLSMALLINT bl, CHAR* c, SQLSMALLINT cl, SQLUSMALLINT scope,               \
                                          SQLUSMALLINT nullable) {                                                   \
        return OnStatement(h, #NAME, [&](Statement& s) {                                                             \
            if (idType != SQL_BEST_ROWID && idType != SQL_ROWVER) ThrowKit(KitError::ColumnTypeOutOfRange);        \
            if (scope != SQL_SCOPE_CURROW && scope != SQL_SCOPE_TRANSACTION && scope != SQL_SCOPE_SESSION)           \
                ThrowKit(KitError::ScopeOutOfRange);                                                                \
            if (nullable != SQL_NO_NULLS && nullable != SQL_NULLABLE) ThrowKit(KitError::NullableOutOfRange);      \
            RawArg table = CONV(c, cl);                                                                              \
            CallBuilder(s, DSI_SPECIAL_COLUMNS_METADATA).Require(table);                                             \
            return Empty(s, DSI_SPECIAL_COLUMNS_METADATA,                                                            \
                         {{DSI_RESTRICT_CATALOG, CONV(a, al)}, {DSI_RESTRICT_SCHEMA, CONV(b, bl)}, {DSI_RESTRICT_TABLE, table}}); \
        });                                                                                                          \
    }

KELVANE_SPECIAL(SQLSpecialColumns, SQLCHAR, Narrow)
KELVANE_SPECIAL(SQLSpecialColumnsW, SQLWCHAR, Wide)

#define KELVANE_FK(NAME, CHAR, CONV)                                                                                  \
    KELVANE_EXPORT SQLRETURN SQL_API NAME(SQLHSTMT h, CHAR* a, SQLSMALLINT al, CHAR* b, SQLSMALLINT bl, CHAR* c,     \
                                          SQLSMALLINT cl, CHAR* d, SQLSMALLINT dl, CHAR* e, SQLSMALLINT el, CHAR* f, \
                                          SQLSMALLINT fl) {                                                          \
        return OnStatement(h, #NAME, [&](Statement& s) {                                                             \
            RawArg pk = CONV(c, cl), fk = CONV(f, fl);                                                               \
            if (!pk.present && !fk.present) ThrowKit(KitError::InvalidNullPointer);                                \
            return Empty(s, DSI_FOREIGN_KEYS_METADATA,                                                               \
                         {{DSI_RESTRICT_CATALOG, CONV(a, al)}, {DSI_RESTRICT_SCHEMA, CONV(b, bl)}, {DSI_RESTRICT_TABLE, pk}, \
                          {DSI_RESTRICT_FK_CATALOG, CONV(d, dl)}, {DSI_RESTRICT_FK_SCHEMA, CONV(e, el)}, {DSI_RESTRICT_FK_TABLE, fk}}); \
        });                                                                                                          \
    }

KELVANE_FK(SQLForeignKeys, SQLCHAR, Narrow)
KELVANE_FK(SQLForeignKeysW, SQLWCHAR, Wide)
