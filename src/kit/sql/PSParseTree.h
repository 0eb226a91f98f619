// The SQL-92 parse tree: node kinds, the child positions generators rely on, and the tree that
// owns the nodes. The parser (PSParser.h) builds it; PSSql92Generator and its subclasses write it
// back out as text.
//
// Contract of the non-terminals (child positions are 0-based; an absent optional part is a node of
// data type PS_DT_NULL, never a missing child):
//   PS_NT_STATEMENT                 0 query expression, 1 ORDER BY part (PS_NT_ORDER_BY_CLAUSE or null)
//   PS_NT_QUERY_SPECIFICATION       0 set quantifier (flag ALL/DISTINCT or null), 1 reserved (null),
//                                   2 select list, 3 FROM part, 4 WHERE part, 5 GROUP BY part, 6 HAVING part
//   PS_NT_SELECT_LIST               the select items: PS_NT_DERIVED_COLUMN, PS_NT_ALL_COLUMNS,
//                                   PS_NT_QUALIFIED_ALL_COLUMNS
//   PS_NT_DERIVED_COLUMN            0 value expression, 1 alias identifier or null
//   PS_NT_QUALIFIED_ALL_COLUMNS     0 table name or correlation name (PS_NT_TABLE_NAME) (t.*)
//   PS_NT_FROM_CLAUSE               the table references
//   PS_NT_TABLE_REFERENCE           0 table name or derived table, 1 correlation name or null,
//                                   2 derived column list (PS_NT_COLUMN_LIST) or null
//   PS_NT_TABLE_NAME                0 qualifier (PS_NT_QUALIFIER or null), 1 table identifier
//   PS_NT_QUALIFIER                 0 catalog identifier or null, 1 schema identifier
//   PS_NT_COLUMN_REFERENCE          0 table name (PS_NT_TABLE_NAME) or null, 1 column identifier
//   joins (CROSS, INNER, LEFT/RIGHT/FULL OUTER)
//                                   0 left operand, 1 right operand, 2 condition (search condition,
//                                   PS_NT_USING_CLAUSE, or null for CROSS JOIN)
//   PS_NT_WHERE_CLAUSE, PS_NT_HAVING_CLAUSE
//                                   0 search condition
//   PS_NT_GROUP_BY_CLAUSE           0 PS_NT_GROUPING_LIST (the grouping expressions)
//   PS_NT_ORDER_BY_CLAUSE           the sort items
//   PS_NT_SORT_SPECIFICATION        0 sort key, last child the ordering flag (PS_FLAG_ASC or
//                                   PS_FLAG_DESC; its text is "ASC"/"DESC" when written, empty when not)
//   set operations (UNION, UNION ALL, EXCEPT [ALL], INTERSECT [ALL])
//                                   0 left query, 1 right query
//   PS_NT_PARENTHESIZED             0 the expression, query or table reference the user put in
//                                   parentheses; kept so that nothing binds differently
//   PS_NT_DERIVED_TABLE             0 query expression (written in parentheses)
//   PS_NT_SCALAR_FN                 0 function name (data type PS_DT_SCALARORAGGRFN),
//                                   1 argument list (PS_NT_PARAMETER_LIST, possibly empty) or null
//                                   when written without parentheses
//   PS_NT_CAST_FN                   a function named "CAST": 0 name node "CAST" (PS_DT_SCALARORAGGRFN),
//                                   1 PS_NT_PARAMETER_LIST: value, type name (an identifier node with
//                                   IsTypeName() true), then the type's parameters (literals)
//   PS_NT_TSI_INTERVAL keywords     terminals of data type PS_DT_INTERVAL_DATATYPE whose text is the
//                                   keyword as "SQL_TSI_DAY", first argument of TIMESTAMPADD/TIMESTAMPDIFF
//   interval literals               terminals of data type PS_DT_INTERVAL_LITERAL: text is the quoted
//                                   value (without quotes, sign included), literal type 10..22 the
//                                   qualifier; leading and fractional precision are kept in the node
//   aggregates (AVG, COUNT, MAX, MIN, SUM)
//                                   0 set quantifier (flag or null), 1 argument (PS_NT_ALL_COLUMNS for
//                                   COUNT(*))
//   binary operators                0 left, 1 right (arithmetic, ||, AND, OR)
//   PS_NT_COMPARISON                0 left, 1 operator flag (text "=", "<>", ...), 2 right
//   PS_NT_QUANTIFIED_COMPARISON     0 left, 1 operator flag, 2 quantifier flag (ALL/ANY/SOME), 3 subquery
//   PS_NT_BETWEEN                   0 value, 1 NOT flag or null, 2 low, 3 high
//   PS_NT_IN                        0 value, 1 NOT flag or null, 2 PS_NT_VALUE_LIST or subquery
//   PS_NT_LIKE                      0 value, 1 NOT flag or null, 2 pattern, 3 escape or null
//   PS_NT_IS_NULL                   0 value, 1 NOT flag or null
//   PS_NT_EXISTS                    0 subquery
//   PS_NT_NOT, PS_NT_NEGATE, PS_NT_UNARY_PLUS
//                                   0 operand
//   PS_NT_CASE                      0 case operand or null, 1 PS_NT_WHEN_LIST, 2 ELSE result or null
//   PS_NT_WHEN                      0 condition or value, 1 result
//   PS_NT_COALESCE, PS_NT_NULLIF    0 PS_NT_PARAMETER_LIST
//   PS_NT_SUBSTRING                 0 value, 1 start, 2 length or null
//   PS_NT_TRIM                      0 trim specification flag or null, 1 trim character or null, 2 value
//   PS_NT_POSITION                  0 needle, 1 haystack
//   PS_NT_EXTRACT                   0 field flag (text "YEAR", ...), 1 value
//   PS_NT_NILADIC_FN                terminal-like non-terminal without children; its text is the
//                                   keyword (CURRENT_DATE, CURRENT_USER, USER ...)
//   PS_NT_INSERT                    0 table name, 1 column list or null, 2 source (PS_NT_VALUES,
//                                   a query expression, or null for DEFAULT VALUES)
//   PS_NT_VALUES                    the rows, each a PS_NT_VALUE_LIST
//   PS_NT_UPDATE                    0 table name, 1 PS_NT_SET_LIST of PS_NT_SET_CLAUSE (0 column, 1 value
//                                   or PS_NT_DEFAULT), 2 WHERE part or null
//   PS_NT_DELETE                    0 table name, 1 WHERE part or null
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/ErrorException.h"
#include "base/simba_wstring.h"

namespace Simba {
namespace SQLEngine {

// Component id of the SQL engine's errors (parser, parse tree, generator).
constexpr int PS_COMPONENT_ID = 3;

// Data type of a node (GetNodeType).
enum PSDataType : int {
    PS_DT_NONTERMINAL = 0,
    PS_DT_IDENTIFIER = 1,
    PS_DT_NULL = 2,             // an absent optional part
    PS_DT_FLAG = 3,
    PS_DT_SCALARORAGGRFN = 4,   // the name of a scalar function
    PS_DT_LITERAL = 5,
    PS_DT_PARAMETER = 6,        // a ? marker
    PS_DT_INTERVAL_LITERAL = 7,
    PS_DT_INTERVAL_DATATYPE = 8, // an SQL_TSI_* interval keyword
};

// Types of non-terminal nodes (GetNonTerminalType).
enum PSNonTerminalType : int {
    PS_NT_NONE = 0,
    PS_NT_ADD = 1,
    PS_NT_ALL_COLUMNS = 2,
    PS_NT_AND = 3,
    PS_NT_AVG = 5,
    PS_NT_BETWEEN = 8,
    PS_NT_CASE = 10,
    PS_NT_CAST_FN = 12,
    PS_NT_COALESCE = 14,
    PS_NT_COLUMN_LIST = 15,
    PS_NT_COLUMN_REFERENCE = 16,
    PS_NT_COMPARISON = 17,
    PS_NT_CONCAT = 18,
    PS_NT_COUNT = 20,
    PS_NT_CROSS_JOIN = 25,
    PS_NT_DEFAULT = 27,
    PS_NT_DELETE = 28,
    PS_NT_DERIVED_COLUMN = 32,
    PS_NT_DERIVED_TABLE = 33,
    PS_NT_DIVIDE = 34,
    PS_NT_EXCEPT = 36,
    PS_NT_EXCEPT_ALL = 37,
    PS_NT_EXISTS = 38,
    PS_NT_EXTRACT = 39,
    PS_NT_FROM_CLAUSE = 41,
    PS_NT_FULL_OUTER_JOIN = 43,
    PS_NT_GROUP_BY_CLAUSE = 45,
    PS_NT_GROUPING_LIST = 46,
    PS_NT_HAVING_CLAUSE = 48,
    PS_NT_IN = 50,
    PS_NT_INNER_JOIN = 56,
    PS_NT_INSERT = 58,
    PS_NT_INTERSECT = 60,
    PS_NT_INTERSECT_ALL = 61,
    PS_NT_IS_NULL = 62,
    PS_NT_LEFT_OUTER_JOIN = 64,
    PS_NT_LIKE = 66,
    PS_NT_MAX = 70,
    PS_NT_MIN = 75,
    PS_NT_MULTIPLY = 78,
    PS_NT_NEGATE = 80,
    PS_NT_NILADIC_FN = 82,
    PS_NT_NOT = 84,
    PS_NT_NULLIF = 86,
    PS_NT_OR = 90,
    PS_NT_ORDER_BY_CLAUSE = 92,
    PS_NT_PARAMETER_LIST = 95,
    PS_NT_PARENTHESIZED = 96,
    PS_NT_POSITION = 98,
    PS_NT_QUALIFIED_ALL_COLUMNS = 100,
    PS_NT_QUALIFIER = 101,
    PS_NT_QUANTIFIED_COMPARISON = 102,
    PS_NT_QUERY_SPECIFICATION = 104,
    PS_NT_OUTER_JOIN = 106,  // RIGHT OUTER JOIN
    PS_NT_SCALAR_FN = 110,
    PS_NT_SELECT_LIST = 112,
    PS_NT_SET_CLAUSE = 114,
    PS_NT_SET_LIST = 115,
    PS_NT_SORT_SPECIFICATION = 118,
    PS_NT_STATEMENT = 120,
    PS_NT_SUBSTRING = 122,
    PS_NT_SUBTRACT = 124,
    PS_NT_SUM = 129,
    PS_NT_TABLE_NAME = 132,
    PS_NT_TABLE_REFERENCE = 134,
    PS_NT_TRIM = 136,
    PS_NT_UNARY_PLUS = 138,
    PS_NT_UNION = 142,
    PS_NT_UNION_ALL = 143,
    PS_NT_UPDATE = 145,
    PS_NT_USING_CLAUSE = 147,
    PS_NT_VALUE_LIST = 149,
    PS_NT_VALUES = 150,
    PS_NT_WHEN = 152,
    PS_NT_WHEN_LIST = 153,
    PS_NT_WHERE_CLAUSE = 155,
};

// Values of flag nodes (GetFlagValue).
enum PSFlagValue : int {
    PS_FLAG_NONE = 0,
    PS_FLAG_ALL = 1,
    PS_FLAG_DISTINCT = 2,
    PS_FLAG_ANY = 3,
    PS_FLAG_SOME = 4,
    PS_FLAG_ASC = 5,
    PS_FLAG_DESC = 6,
    PS_FLAG_NOT = 7,
    PS_FLAG_BOTH = 8,
    PS_FLAG_LEADING = 9,
    PS_FLAG_TRAILING = 10,
    PS_FLAG_COMPARISON_OP = 11,  // text is the operator
    PS_FLAG_DATETIME_FIELD = 12, // text is the field (YEAR ... SECOND)
};

// Kinds of literal (GetLiteralType). 10 to 22 are the interval literals, by qualifier.
enum PSLiteralType : int {
    PS_LITERAL_NONE = 0,
    PS_LITERAL_APPROXNUM = 1,   // 1.5E3
    PS_LITERAL_CHARSTR = 2,     // 'text' (node text unescaped)
    PS_LITERAL_DATE = 3,        // DATE '...' or {d '...'}
    PS_LITERAL_DECIMAL = 4,     // 1.5
    PS_LITERAL_TIME = 5,
    PS_LITERAL_TIMESTAMP = 6,
    PS_LITERAL_USINT = 7,       // 15
    PS_LITERAL_HEXSTR = 8,      // X'0F'
    PS_LITERAL_NATIONAL_CHARSTR = 9,
    PS_LITERAL_INTERVAL_YEAR = 10,
    PS_LITERAL_INTERVAL_YEAR_TO_MONTH = 11,
    PS_LITERAL_INTERVAL_MONTH = 12,
    PS_LITERAL_INTERVAL_DAY = 13,
    PS_LITERAL_INTERVAL_DAY_TO_HOUR = 14,
    PS_LITERAL_INTERVAL_DAY_TO_MINUTE = 15,
    PS_LITERAL_INTERVAL_DAY_TO_SECOND = 16,
    PS_LITERAL_INTERVAL_HOUR = 17,
    PS_LITERAL_INTERVAL_HOUR_TO_MINUTE = 18,
    PS_LITERAL_INTERVAL_HOUR_TO_SECOND = 19,
    PS_LITERAL_INTERVAL_MINUTE = 20,
    PS_LITERAL_INTERVAL_MINUTE_TO_SECOND = 21,
    PS_LITERAL_INTERVAL_SECOND = 22,
    PS_LITERAL_BOOLEAN = 23,    // TRUE, FALSE, UNKNOWN
    PS_LITERAL_NULL = 24,       // the NULL keyword as a value
};

// A parse-tree error raised by the tree, the parser or a generator. All are ErrorExceptions.
class SEInvalidArgumentException : public Simba::Support::ErrorException {
public:
    explicit SEInvalidArgumentException(std::vector<simba_wstring> params)
        : ErrorException(Simba::Support::DIAG_GENERAL_ERROR, PS_COMPONENT_ID, "InvalidArgument", std::move(params)) {}
};

class SEInvalidParseTreeException : public Simba::Support::ErrorException {
public:
    explicit SEInvalidParseTreeException(std::vector<simba_wstring> params)
        : ErrorException(Simba::Support::DIAG_GENERAL_ERROR, PS_COMPONENT_ID, "InvalidParseTree", std::move(params)) {}
};

// A node of the tree. Terminals carry a text (identifier name, literal text, flag text, function
// name); non-terminals carry a type and children. Every accessor checks its arguments and raises
// SEInvalidParseTreeException rather than reading out of range.
class PSParseNode {
public:
    PSParseNode(PSDataType dataType, simba_wstring text = simba_wstring());
    static std::unique_ptr<PSParseNode> MakeNull();
    static std::unique_ptr<PSParseNode> MakeNonTerminal(PSNonTerminalType type);
    static std::unique_ptr<PSParseNode> MakeFlag(PSFlagValue flag, simba_wstring text);
    static std::unique_ptr<PSParseNode> MakeLiteral(PSLiteralType type, simba_wstring text);
    static std::unique_ptr<PSParseNode> MakeIdentifier(simba_wstring name, bool quoted);

    PSDataType GetNodeType() const { return m_dataType; }
    bool IsNull() const { return m_dataType == PS_DT_NULL; }
    bool IsNonTerminal() const { return m_dataType == PS_DT_NONTERMINAL; }
    // Raises SEInvalidParseTreeException for a terminal.
    PSNonTerminalType GetNonTerminalType() const;
    PSParseNode* GetAsNonTerminalParseNode();
    // True when the node is a non-terminal of the given type.
    bool Is(PSNonTerminalType type) const { return m_dataType == PS_DT_NONTERMINAL && m_ntType == type; }

    std::size_t GetChildCount() const { return m_children.size(); }
    PSParseNode* GetChild(std::size_t index) const;
    // Replaces the child at index; the old child is destroyed.
    void SetChild(std::size_t index, std::unique_ptr<PSParseNode> child);
    void AddChild(std::unique_ptr<PSParseNode> child);

    PSFlagValue GetFlagValue() const { return m_flag; }
    PSLiteralType GetLiteralType() const { return m_literalType; }
    const simba_wstring& GetStringValue() const { return m_text; }
    void SetStringValue(const simba_wstring& text) { m_text = text; }

    // Identifiers: whether the user quoted the name, and whether it names a data type (CAST).
    bool IsQuoted() const { return m_quoted; }
    bool IsTypeName() const { return m_typeName; }
    void SetTypeName(bool typeName) { m_typeName = typeName; }

    // Interval literals: leading and fractional precision as written, 0 when absent.
    int GetLeadingPrecision() const { return m_leadingPrecision; }
    int GetFractionalPrecision() const { return m_fractionalPrecision; }
    void SetPrecisions(int leading, int fractional) {
        m_leadingPrecision = leading;
        m_fractionalPrecision = fractional;
    }

    // Height of the subtree (1 for a terminal); the parser bounds it so generation stays shallow.
    int GetHeight() const { return m_height; }

private:
    PSDataType m_dataType;
    PSNonTerminalType m_ntType = PS_NT_NONE;
    PSFlagValue m_flag = PS_FLAG_NONE;
    PSLiteralType m_literalType = PS_LITERAL_NONE;
    simba_wstring m_text;
    bool m_quoted = false;
    bool m_typeName = false;
    int m_leadingPrecision = 0;
    int m_fractionalPrecision = 0;
    int m_height = 1;
    std::vector<std::unique_ptr<PSParseNode>> m_children;
};

// The parse of one statement. Construction parses the text; any text the parser cannot read
// raises an ErrorException (and only that).
class PSParseTree {
public:
    // Deepest nesting of the input, and height of the tree, that the parser accepts.
    static constexpr int MAX_NESTING_DEPTH = 200;
    static constexpr int MAX_TREE_HEIGHT = 1000;

    explicit PSParseTree(const simba_wstring& sql);
    explicit PSParseTree(std::unique_ptr<PSParseNode> root) : m_root(std::move(root)) {}

    PSParseNode* GetRoot() const { return m_root.get(); }

private:
    std::unique_ptr<PSParseNode> m_root;
};

}  // namespace SQLEngine
}  // namespace Simba
