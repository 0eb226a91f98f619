/*
 * Turns a SQL parse tree back into SQL-92 text. GenerateNode picks a method by node type and
 * passes nonterminals to GenerateNonTerminal; the method chosen there finds its operands at fixed
 * child positions and calls GenerateNode on them, so the text is built from the leaves up. An
 * absent optional part is a null node, not a null pointer, and is tested with IsNull before its
 * keyword or brackets are written. The methods depend on no state beyond the two constructor
 * flags. A node kind without a case ends in an exception instead of partial text.
 */
#include "sql/PSSql92Generator.h"

#include <string>

namespace Simba {
namespace SQLEngine {

namespace {
// Wraps a literal so that + joins strings; two bare char pointers cannot be added.
simba_wstring S(const char* text) { return simba_wstring(text); }

// Children joined by sep.
template <typename Gen>
simba_wstring Join(PSParseNode* node, const char* sep, Gen&& gen) {
    simba_wstring out;
    const simba_wstring s(sep);
    for (std::size_t i = 0; i < node->GetChildCount(); ++i) {
        // The separator goes in front of every child but the first, so no children gives an empty
        // string and one child gives no separator. A child whose text is empty still gets its
        // separator.
        if (i > 0) out += s;
        out += gen(node->GetChild(i));
    }
    return out;
}
}  // namespace

// quoteIdentifiers puts quotes round names even where the user wrote none, type names excepted;
// without it only names the user quoted get them. keepParentheses decides whether
// GenerateParenthesized writes its brackets or just the inner text.
PSSql92Generator::PSSql92Generator(bool quoteIdentifiers, bool keepParentheses)
    : m_quoteIdentifiers(quoteIdentifiers), m_keepParentheses(keepParentheses) {}

PSSql92Generator::~PSSql92Generator() = default;

// Adds to out in place and leaves a trailing space, so the caller must have more text to write
// after it.
void PSSql92Generator::AppendWithSpace(simba_wstring& out, const simba_wstring& text) {
    out += text;
    out += S(" ");
}

void PSSql92Generator::AppendWithDot(simba_wstring& out, const simba_wstring& text) {
    out += text;
    out += S(".");
}

void PSSql92Generator::AppendWithCommaSpace(simba_wstring& out, const simba_wstring& text) {
    out += text;
    out += S(", ");
}

// Entry point and recursion step for the whole tree. A null pointer is an error, while a
// PS_DT_NULL node is a legal empty slot and yields an empty string. That lets a caller such as
// GenerateSortSpecification test the text instead of the node.
simba_wstring PSSql92Generator::GenerateNode(PSParseNode* node) {
    if (node == nullptr) throw SEInvalidParseTreeException({S("PSSql92Generator"), S("null node")});
    switch (node->GetNodeType()) {
        case PS_DT_NONTERMINAL: return GenerateNonTerminal(node);
        case PS_DT_IDENTIFIER: return GenerateIdentifier(node);
        case PS_DT_NULL: return simba_wstring();
        case PS_DT_FLAG: return GenerateFlag(node);
        case PS_DT_SCALARORAGGRFN: return GenerateFunctionName(node);
        case PS_DT_LITERAL: return GenerateLiteral(node);
        case PS_DT_PARAMETER: return GenerateParameter(node);
        case PS_DT_INTERVAL_LITERAL: return GenerateIntervalLiteral(node);
        case PS_DT_INTERVAL_DATATYPE: return GenerateTsiInterval(node);
    }
    throw SEInvalidParseTreeException({S("PSSql92Generator"), S("unknown node type")});
}

// Second dispatch step, on the nonterminal type. A new type needs a case here, and if it shares a
// method with others, that method must tell them apart as well.
simba_wstring PSSql92Generator::GenerateNonTerminal(PSParseNode* node) {
    switch (node->GetNonTerminalType()) {
        case PS_NT_STATEMENT: return GenerateStatement(node);
        case PS_NT_QUERY_SPECIFICATION: return GenerateQuerySpecification(node);
        case PS_NT_SELECT_LIST: return GenerateSelectList(node);
        case PS_NT_DERIVED_COLUMN: return GenerateDerivedColumn(node);
        case PS_NT_ALL_COLUMNS: return GenerateAllColumns(node);
        case PS_NT_QUALIFIED_ALL_COLUMNS: return GenerateQualifiedAllColumns(node);
        case PS_NT_FROM_CLAUSE: return GenerateFromClause(node);
        case PS_NT_TABLE_REFERENCE: return GenerateTableReference(node);
        case PS_NT_TABLE_NAME: return GenerateTableName(node);
        case PS_NT_QUALIFIER: return GenerateQualifier(node);
        case PS_NT_COLUMN_REFERENCE: return GenerateColumnReference(node);
        case PS_NT_DERIVED_TABLE: return GenerateDerivedTable(node);
        case PS_NT_CROSS_JOIN: return GenerateCrossJoin(node);
        case PS_NT_INNER_JOIN: return GenerateInnerJoin(node);
        case PS_NT_LEFT_OUTER_JOIN: return GenerateLeftOuterJoin(node);
        // PS_NT_OUTER_JOIN is the right outer join, despite its shorter name.
        case PS_NT_OUTER_JOIN: return GenerateRightOuterJoin(node);
        case PS_NT_FULL_OUTER_JOIN: return GenerateFullOuterJoin(node);
        case PS_NT_USING_CLAUSE: return GenerateUsingClause(node);
        case PS_NT_WHERE_CLAUSE: return GenerateWhereClause(node);
        case PS_NT_GROUP_BY_CLAUSE: return GenerateGroupByClause(node);
        case PS_NT_HAVING_CLAUSE: return GenerateHavingClause(node);
        case PS_NT_ORDER_BY_CLAUSE: return GenerateOrderByClause(node);
        case PS_NT_SORT_SPECIFICATION: return GenerateSortSpecification(node);
        case PS_NT_UNION: return GenerateUnion(node);
        case PS_NT_UNION_ALL: return GenerateUnionAll(node);
        // The ALL and plain forms share one method, which looks at the node type again to choose
        // the word.
        case PS_NT_EXCEPT:
        case PS_NT_EXCEPT_ALL: return GenerateExcept(node);
        case PS_NT_INTERSECT:
        case PS_NT_INTERSECT_ALL: return GenerateIntersect(node);
        case PS_NT_PARENTHESIZED: return GenerateParenthesized(node);
        case PS_NT_INSERT: return GenerateInsert(node);
        case PS_NT_VALUES: return GenerateValues(node);
        case PS_NT_UPDATE: return GenerateUpdate(node);
        case PS_NT_SET_CLAUSE: return GenerateSetClause(node);
        case PS_NT_DELETE: return GenerateDelete(node);
        case PS_NT_DEFAULT: return S("DEFAULT");
        // These lists come out without brackets; the parent adds them where its syntax wants them,
        // as GenerateInsert and GenerateScalarFn do.
        case PS_NT_PARAMETER_LIST:
        case PS_NT_VALUE_LIST:
        case PS_NT_COLUMN_LIST:
        case PS_NT_GROUPING_LIST:
        case PS_NT_SET_LIST:
        case PS_NT_WHEN_LIST: return GenerateList(node);
        case PS_NT_SCALAR_FN: return GenerateScalarFn(node);
        case PS_NT_CAST_FN: return GenerateCastFn(node);
        case PS_NT_AVG:
        case PS_NT_COUNT:
        case PS_NT_MAX:
        case PS_NT_MIN:
        case PS_NT_SUM: return GenerateAggregateFn(node);
        case PS_NT_NILADIC_FN: return GenerateNiladicFn(node);
        case PS_NT_ADD:
        case PS_NT_SUBTRACT:
        case PS_NT_MULTIPLY:
        case PS_NT_DIVIDE:
        case PS_NT_CONCAT:
        case PS_NT_AND:
        case PS_NT_OR: return GenerateBinaryOperator(node);
        case PS_NT_NOT:
        case PS_NT_NEGATE:
        case PS_NT_UNARY_PLUS: return GenerateUnaryOperator(node);
        case PS_NT_COMPARISON: return GenerateComparison(node);
        case PS_NT_QUANTIFIED_COMPARISON: return GenerateQuantifiedComparison(node);
        case PS_NT_BETWEEN: return GenerateBetween(node);
        case PS_NT_IN: return GenerateIn(node);
        case PS_NT_LIKE: return GenerateLike(node);
        case PS_NT_IS_NULL: return GenerateIsNull(node);
        case PS_NT_EXISTS: return GenerateExists(node);
        case PS_NT_CASE: return GenerateCase(node);
        case PS_NT_WHEN: return GenerateWhen(node);
        case PS_NT_COALESCE: return GenerateCoalesce(node);
        case PS_NT_NULLIF: return GenerateNullIf(node);
        case PS_NT_SUBSTRING: return GenerateSubstring(node);
        case PS_NT_TRIM: return GenerateTrim(node);
        case PS_NT_POSITION: return GeneratePosition(node);
        case PS_NT_EXTRACT: return GenerateExtract(node);
        default: break;
    }
    throw SEInvalidParseTreeException({S("PSSql92Generator"), S("unknown non-terminal")});
}

// ---- statements and queries ---------------------------------------------------------------------

simba_wstring PSSql92Generator::GenerateStatement(PSParseNode* node) {
    // Child 0 is the statement body. Child 1 is an optional tail that writes its own keyword, so
    // only a space is put between them.
    simba_wstring out = GenerateNode(node->GetChild(0));
    if (!node->GetChild(1)->IsNull()) out += S(" ") + GenerateNode(node->GetChild(1));
    return out;
}

// Clauses are written in child order, which has to match the order SQL demands. Child 0 is an
// optional word after SELECT, child 2 the select list, child 3 the FROM list and children 4 to 6
// the optional clauses after it.
simba_wstring PSSql92Generator::GenerateQuerySpecification(PSParseNode* node) {
    simba_wstring out = S("SELECT ");
    if (!node->GetChild(0)->IsNull()) AppendWithSpace(out, GenerateNode(node->GetChild(0)));
    out += GenerateNode(node->GetChild(2));
    // FROM is written here because GenerateFromClause returns just the comma-separated tables. The
    // WHERE, GROUP BY and HAVING methods write their own keywords, so the loop below adds only a
    // space.
    if (!node->GetChild(3)->IsNull()) out += S(" FROM ") + GenerateNode(node->GetChild(3));
    for (std::size_t i = 4; i <= 6; ++i) {
        if (!node->GetChild(i)->IsNull()) out += S(" ") + GenerateNode(node->GetChild(i));
    }
    return out;
}

simba_wstring PSSql92Generator::GenerateSelectList(PSParseNode* node) {
    return Join(node, ", ", [this](PSParseNode* c) { return GenerateNode(c); });
}

simba_wstring PSSql92Generator::GenerateDerivedColumn(PSParseNode* node) {
    simba_wstring out = GenerateNode(node->GetChild(0));
    if (!node->GetChild(1)->IsNull()) out += S(" AS ") + GenerateNode(node->GetChild(1));
    return out;
}

simba_wstring PSSql92Generator::GenerateAllColumns(PSParseNode*) { return S("*"); }

// Gives "t.*": the dot comes from AppendWithDot and the star follows it directly.
simba_wstring PSSql92Generator::GenerateQualifiedAllColumns(PSParseNode* node) {
    simba_wstring out;
    AppendWithDot(out, GenerateNode(node->GetChild(0)));
    out += S("*");
    return out;
}

simba_wstring PSSql92Generator::GenerateFromClause(PSParseNode* node) {
    return Join(node, ", ", [this](PSParseNode* c) { return GenerateNode(c); });
}

simba_wstring PSSql92Generator::GenerateTableReference(PSParseNode* node) {
    simba_wstring out = GenerateNode(node->GetChild(0));
    // The column list is looked at only when there is an alias, since SQL allows it only after
    // one. With alias x and columns a and b the result is "t AS x (a, b)".
    if (!node->GetChild(1)->IsNull()) {
        out += S(" AS ") + GenerateNode(node->GetChild(1));
        if (!node->GetChild(2)->IsNull()) out += S(" (") + GenerateNode(node->GetChild(2)) + S(")");
    }
    return out;
}

simba_wstring PSSql92Generator::GenerateTableName(PSParseNode* node) {
    simba_wstring out;
    if (!node->GetChild(0)->IsNull()) AppendWithDot(out, GenerateNode(node->GetChild(0)));
    out += GenerateNode(node->GetChild(1));
    return out;
}

// When child 0 is itself a qualifier, the recursion writes the outer name first. A qualifier s
// inside c gives "c.s", and GenerateTableName then adds a dot and the table, giving "c.s.t". No
// dot is written when child 0 is null.
simba_wstring PSSql92Generator::GenerateQualifier(PSParseNode* node) {
    simba_wstring out;
    if (!node->GetChild(0)->IsNull()) AppendWithDot(out, GenerateNode(node->GetChild(0)));
    out += GenerateNode(node->GetChild(1));
    return out;
}

simba_wstring PSSql92Generator::GenerateColumnReference(PSParseNode* node) {
    simba_wstring out;
    if (!node->GetChild(0)->IsNull()) AppendWithDot(out, GenerateNode(node->GetChild(0)));
    out += GenerateNode(node->GetChild(1));
    return out;
}

// The brackets belong to the derived table itself, so they are written whatever m_keepParentheses
// says.
simba_wstring PSSql92Generator::GenerateDerivedTable(PSParseNode* node) {
    return S("(") + GenerateNode(node->GetChild(0)) + S(")");
}

// Common body of the five join kinds. joinWord must bring its own spaces on both sides, as nothing
// is added around it. Child 0 is the left side, child 1 the right and child 2 the condition or a
// null node.
simba_wstring PSSql92Generator::GenerateJoin(PSParseNode* node, const char* joinWord) {
    // The left side needs no brackets: joins group from the left, so "a JOIN b ON .. JOIN c ON .."
    // already reads as (a JOIN b) JOIN c.
    simba_wstring out = GenerateNode(node->GetChild(0));
    out += S(joinWord);
    // A join on the right (from a nested {oj}) keeps its own grouping.
    PSParseNode* right = node->GetChild(1);
    // Without brackets, a JOIN (b JOIN c) would regroup as (a JOIN b) JOIN c, which can change the
    // result of outer joins. A new join type must be added to this test as well as to the
    // dispatch.
    bool rightJoin = right->Is(PS_NT_CROSS_JOIN) || right->Is(PS_NT_INNER_JOIN) || right->Is(PS_NT_LEFT_OUTER_JOIN) ||
                     right->Is(PS_NT_OUTER_JOIN) || right->Is(PS_NT_FULL_OUTER_JOIN);
    out += rightJoin ? S("(") + GenerateNode(right) + S(")") : GenerateNode(right);
    PSParseNode* cond = node->GetChild(2);
    if (!cond->IsNull()) {
        // A USING clause writes its own keyword; any other condition is a plain expression and
        // needs ON in front. A null node, as a cross join would have, adds nothing.
        if (cond->Is(PS_NT_USING_CLAUSE)) out += S(" ") + GenerateNode(cond);
        else out += S(" ON ") + GenerateNode(cond);
    }
    return out;
}

simba_wstring PSSql92Generator::GenerateCrossJoin(PSParseNode* node) { return GenerateJoin(node, " CROSS JOIN "); }
simba_wstring PSSql92Generator::GenerateInnerJoin(PSParseNode* node) { return GenerateJoin(node, " INNER JOIN "); }
simba_wstring PSSql92Generator::GenerateLeftOuterJoin(PSParseNode* node) {
    return GenerateJoin(node, " LEFT OUTER JOIN ");
}
simba_wstring PSSql92Generator::GenerateRightOuterJoin(PSParseNode* node) {
    return GenerateJoin(node, " RIGHT OUTER JOIN ");
}
simba_wstring PSSql92Generator::GenerateFullOuterJoin(PSParseNode* node) {
    return GenerateJoin(node, " FULL OUTER JOIN ");
}

// Takes its columns as direct children, not through a list node, so it joins them and adds the
// brackets itself.
simba_wstring PSSql92Generator::GenerateUsingClause(PSParseNode* node) {
    return S("USING (") + Join(node, ", ", [this](PSParseNode* c) { return GenerateNode(c); }) + S(")");
}

simba_wstring PSSql92Generator::GenerateWhereClause(PSParseNode* node) {
    return S("WHERE ") + GenerateNode(node->GetChild(0));
}

// Child 0 holds all the grouping expressions; when it is a PS_NT_GROUPING_LIST, GenerateList
// supplies the commas.
simba_wstring PSSql92Generator::GenerateGroupByClause(PSParseNode* node) {
    return S("GROUP BY ") + GenerateNode(node->GetChild(0));
}

simba_wstring PSSql92Generator::GenerateHavingClause(PSParseNode* node) {
    return S("HAVING ") + GenerateNode(node->GetChild(0));
}

simba_wstring PSSql92Generator::GenerateOrderByClause(PSParseNode* node) {
    return S("ORDER BY ") + Join(node, ", ", [this](PSParseNode* c) { return GenerateNode(c); });
}

simba_wstring PSSql92Generator::GenerateSortSpecification(PSParseNode* node) {
    simba_wstring out = GenerateNode(node->GetChild(0));
    // The direction flag is read from the last child, whatever the child count. A null node there
    // gives empty text, and then neither the flag nor a space is written.
    simba_wstring flag = GenerateNode(node->GetChild(node->GetChildCount() - 1));
    if (!flag.IsEmpty()) out += S(" ") + flag;
    return out;
}

// word carries its own spaces. Neither operand is bracketed here, so brackets show up only where
// an operand node writes its own.
simba_wstring PSSql92Generator::GenerateSetOperation(PSParseNode* node, const char* word) {
    return GenerateNode(node->GetChild(0)) + S(word) + GenerateNode(node->GetChild(1));
}

simba_wstring PSSql92Generator::GenerateUnion(PSParseNode* node) { return GenerateSetOperation(node, " UNION "); }
simba_wstring PSSql92Generator::GenerateUnionAll(PSParseNode* node) {
    return GenerateSetOperation(node, " UNION ALL ");
}
simba_wstring PSSql92Generator::GenerateExcept(PSParseNode* node) {
    return GenerateSetOperation(node, node->Is(PS_NT_EXCEPT_ALL) ? " EXCEPT ALL " : " EXCEPT ");
}
simba_wstring PSSql92Generator::GenerateIntersect(PSParseNode* node) {
    return GenerateSetOperation(node, node->Is(PS_NT_INTERSECT_ALL) ? " INTERSECT ALL " : " INTERSECT ");
}

// The node marks brackets present in the tree. Operators and set operations add none of their own,
// so with m_keepParentheses off the grouping this node stands for is absent from the text.
simba_wstring PSSql92Generator::GenerateParenthesized(PSParseNode* node) {
    simba_wstring inner = GenerateNode(node->GetChild(0));
    if (!m_keepParentheses) return inner;
    return S("(") + inner + S(")");
}

simba_wstring PSSql92Generator::GenerateInsert(PSParseNode* node) {
    simba_wstring out = S("INSERT INTO ") + GenerateNode(node->GetChild(0));
    // The list node gives only "a, b"; the brackets round the column names are added here.
    if (!node->GetChild(1)->IsNull()) out += S(" (") + GenerateNode(node->GetChild(1)) + S(")");
    // A null source means no values at all, written as DEFAULT VALUES. Otherwise child 2 is the
    // source and writes its own leading keyword, as GenerateValues does.
    if (node->GetChild(2)->IsNull()) out += S(" DEFAULT VALUES");
    else out += S(" ") + GenerateNode(node->GetChild(2));
    return out;
}

// Each child is one row and gets its own brackets, so two rows come out as "VALUES (1, 2), (3,
// 4)". The row's own list node writes only the commas.
simba_wstring PSSql92Generator::GenerateValues(PSParseNode* node) {
    return S("VALUES ") +
           Join(node, ", ", [this](PSParseNode* row) { return S("(") + GenerateNode(row) + S(")"); });
}

// Child 1 is the assignment list. SET is written here once; GenerateSetClause gives just "column =
// value" for an entry.
simba_wstring PSSql92Generator::GenerateUpdate(PSParseNode* node) {
    simba_wstring out = S("UPDATE ") + GenerateNode(node->GetChild(0)) + S(" SET ") + GenerateNode(node->GetChild(1));
    if (!node->GetChild(2)->IsNull()) out += S(" ") + GenerateNode(node->GetChild(2));
    return out;
}

simba_wstring PSSql92Generator::GenerateSetClause(PSParseNode* node) {
    return GenerateNode(node->GetChild(0)) + S(" = ") + GenerateNode(node->GetChild(1));
}

simba_wstring PSSql92Generator::GenerateDelete(PSParseNode* node) {
    simba_wstring out = S("DELETE FROM ") + GenerateNode(node->GetChild(0));
    if (!node->GetChild(1)->IsNull()) out += S(" ") + GenerateNode(node->GetChild(1));
    return out;
}

// WHEN branches are parted by a space because CASE takes no commas between them; the other lists
// use a comma. Brackets are left to the caller.
simba_wstring PSSql92Generator::GenerateList(PSParseNode* node) {
    const char* sep = node->Is(PS_NT_WHEN_LIST) ? " " : ", ";
    return Join(node, sep, [this](PSParseNode* c) { return GenerateNode(c); });
}

// ---- value expressions ----------------------------------------------------------------------------

simba_wstring PSSql92Generator::GenerateScalarFn(PSParseNode* node) {
    // NOT as a function stays in its escape: written bare, "NOT(x) = 1" would parse again as
    // NOT (x = 1). It takes exactly one argument.
    if (node->GetChild(0)->GetStringValue().IsEqual(S("NOT"), false)) {
        PSParseNode* args = node->GetChildCount() > 1 ? node->GetChild(1) : nullptr;
        // The count is checked before child 0 is used below. This is an argument error, not a
        // parse tree error: the tree is well formed, but the call has the wrong number of
        // arguments.
        if (args == nullptr || args->IsNull() || args->GetChildCount() != 1)
            throw SEInvalidArgumentException({S("PSSql92Generator"), S("NOT takes one argument")});
        return S("{fn NOT(") + GenerateNode(args->GetChild(0)) + S(")}");
    }
    simba_wstring out = GenerateNode(node->GetChild(0));
    // A missing or null argument node gives the bare name, while an empty argument list still
    // gives brackets: "F" against "F()".
    if (node->GetChildCount() > 1 && !node->GetChild(1)->IsNull())
        out += S("(") + GenerateNode(node->GetChild(1)) + S(")");
    return out;
}

// The CAST arguments sit in a parameter list: the value, the type, then any type parameters. The
// check guarantees the two children that this method and GenerateCast read without testing.
simba_wstring PSSql92Generator::GenerateCastFn(PSParseNode* node) {
    PSParseNode* args = node->GetChild(1);
    if (!args->Is(PS_NT_PARAMETER_LIST) || args->GetChildCount() < 2)
        throw SEInvalidParseTreeException({S("PSSql92Generator"), S("CAST needs a value and a type")});
    return GenerateCast(args, GenerateNode(args->GetChild(1)));
}

// Takes the type as ready text, so the caller decides its spelling; child 1 of args is not read
// here. Children from 2 on become the type's parameters: value v, type DECIMAL, 10 and 2 give
// "CAST(v AS DECIMAL(10, 2))".
simba_wstring PSSql92Generator::GenerateCast(PSParseNode* args, const simba_wstring& type) {
    simba_wstring out = S("CAST(") + GenerateNode(args->GetChild(0)) + S(" AS ") + type;
    // With just a value and a type, no inner brackets are written, so "DATE" does not turn into
    // "DATE()".
    if (args->GetChildCount() > 2) {
        out += S("(");
        for (std::size_t i = 2; i < args->GetChildCount(); ++i) {
            if (i > 2) out += S(", ");
            out += GenerateNode(args->GetChild(i));
        }
        out += S(")");
    }
    return out + S(")");
}

simba_wstring PSSql92Generator::GenerateAggregateFn(PSParseNode* node) {
    // COUNT is the starting value and has no case below. Any other aggregate sent here without a
    // case would be written as COUNT.
    const char* name = "COUNT";
    switch (node->GetNonTerminalType()) {
        case PS_NT_AVG: name = "AVG"; break;
        case PS_NT_MAX: name = "MAX"; break;
        case PS_NT_MIN: name = "MIN"; break;
        case PS_NT_SUM: name = "SUM"; break;
        default: break;
    }
    simba_wstring out = S(name) + S("(");
    // Child 0 is an optional word before the argument, so a DISTINCT there gives "COUNT(DISTINCT
    // x)".
    if (!node->GetChild(0)->IsNull()) AppendWithSpace(out, GenerateNode(node->GetChild(0)));
    return out + GenerateNode(node->GetChild(1)) + S(")");
}

// These functions are written without brackets, not even empty ones, so the stored name is the
// whole text.
simba_wstring PSSql92Generator::GenerateNiladicFn(PSParseNode* node) { return node->GetStringValue(); }

simba_wstring PSSql92Generator::GenerateBinaryOperator(PSParseNode* node) {
    // The plus sign stands for PS_NT_ADD, which has no case below; a new operator sent here needs
    // its own case or it will be written as a plus.
    const char* op = " + ";
    switch (node->GetNonTerminalType()) {
        case PS_NT_SUBTRACT: op = " - "; break;
        case PS_NT_MULTIPLY: op = " * "; break;
        case PS_NT_DIVIDE: op = " / "; break;
        case PS_NT_CONCAT: op = " || "; break;
        case PS_NT_AND: op = " AND "; break;
        case PS_NT_OR: op = " OR "; break;
        default: break;
    }
    // Joins however many children there are, so an AND node with three gives "a AND b AND c".
    // Operands get no brackets for precedence; those come from parenthesized nodes in the tree.
    return Join(node, op, [this](PSParseNode* c) { return GenerateNode(c); });
}

simba_wstring PSSql92Generator::GenerateUnaryOperator(PSParseNode* node) {
    simba_wstring operand = GenerateNode(node->GetChild(0));
    if (node->Is(PS_NT_NOT)) return S("NOT ") + operand;
    const char* sign = node->Is(PS_NT_NEGATE) ? "-" : "+";
    // "- -x", never "--x", which would start a comment.
    bool signed_ = !operand.IsEmpty() && (operand[0] == u'-' || operand[0] == u'+');
    return S(sign) + (signed_ ? S(" ") : simba_wstring()) + operand;
}

// The operator is child 1, a node of its own between the two operands, so its text comes from the
// tree and not from a table here.
simba_wstring PSSql92Generator::GenerateComparison(PSParseNode* node) {
    return GenerateNode(node->GetChild(0)) + S(" ") + GenerateNode(node->GetChild(1)) + S(" ") +
           GenerateNode(node->GetChild(2));
}

// Like GenerateComparison, with one more word, child 2, between the operator and the right side in
// child 3.
simba_wstring PSSql92Generator::GenerateQuantifiedComparison(PSParseNode* node) {
    return GenerateNode(node->GetChild(0)) + S(" ") + GenerateNode(node->GetChild(1)) + S(" ") +
           GenerateNode(node->GetChild(2)) + S(" ") + GenerateNode(node->GetChild(3));
}

namespace {
// Returns the gap between an operand and its keyword, spaces included, so callers add none. The
// flag's text is ignored; being non-null is what means NOT. BETWEEN, IN and LIKE share it.
simba_wstring NotPart(PSParseNode* flag) { return flag->IsNull() ? simba_wstring(" ") : simba_wstring(" NOT "); }
}  // namespace

simba_wstring PSSql92Generator::GenerateBetween(PSParseNode* node) {
    // The AND here is part of BETWEEN and divides the low bound in child 2 from the high bound in
    // child 3.
    return GenerateNode(node->GetChild(0)) + NotPart(node->GetChild(1)) + S("BETWEEN ") +
           GenerateNode(node->GetChild(2)) + S(" AND ") + GenerateNode(node->GetChild(3));
}

simba_wstring PSSql92Generator::GenerateIn(PSParseNode* node) {
    PSParseNode* list = node->GetChild(2);
    simba_wstring rhs = GenerateNode(list);
    // A value list comes back as "1, 2" and needs brackets here. Any other right side is written
    // as it stands, so it must bring its own.
    if (list->Is(PS_NT_VALUE_LIST)) rhs = S("(") + rhs + S(")");
    return GenerateNode(node->GetChild(0)) + NotPart(node->GetChild(1)) + S("IN ") + rhs;
}

simba_wstring PSSql92Generator::GenerateLike(PSParseNode* node) {
    simba_wstring out = GenerateNode(node->GetChild(0)) + NotPart(node->GetChild(1)) + S("LIKE ") +
                        GenerateNode(node->GetChild(2));
    // ESCAPE is written only when the tree has an escape character, as SQL-92 gives LIKE no
    // default one.
    if (!node->GetChild(3)->IsNull()) out += S(" ESCAPE ") + GenerateNode(node->GetChild(3));
    return out;
}

simba_wstring PSSql92Generator::GenerateIsNull(PSParseNode* node) {
    // NotPart does not fit here, because NOT goes after IS and not before the keyword.
    return GenerateNode(node->GetChild(0)) + S(node->GetChild(1)->IsNull() ? " IS NULL" : " IS NOT NULL");
}

simba_wstring PSSql92Generator::GenerateExists(PSParseNode* node) {
    // Adds no brackets, so the child has to write the ones round the subquery.
    return S("EXISTS ") + GenerateNode(node->GetChild(0));
}

simba_wstring PSSql92Generator::GenerateCase(PSParseNode* node) {
    simba_wstring out = S("CASE ");
    // A non-null child 0 is the operand of the simple form, "CASE x WHEN 1 ..."; without it the
    // result is the searched form, "CASE WHEN x = 1 ...".
    if (!node->GetChild(0)->IsNull()) AppendWithSpace(out, GenerateNode(node->GetChild(0)));
    out += GenerateNode(node->GetChild(1));
    // GenerateList leaves no space after the last WHEN branch, so both ELSE and END carry a
    // leading one.
    if (!node->GetChild(2)->IsNull()) out += S(" ELSE ") + GenerateNode(node->GetChild(2));
    return out + S(" END");
}

simba_wstring PSSql92Generator::GenerateWhen(PSParseNode* node) {
    return S("WHEN ") + GenerateNode(node->GetChild(0)) + S(" THEN ") + GenerateNode(node->GetChild(1));
}

simba_wstring PSSql92Generator::GenerateCoalesce(PSParseNode* node) {
    // Child 0 holds all the arguments, and the commas between them come from its own text.
    // GenerateNullIf works the same way.
    return S("COALESCE(") + GenerateNode(node->GetChild(0)) + S(")");
}

simba_wstring PSSql92Generator::GenerateNullIf(PSParseNode* node) {
    return S("NULLIF(") + GenerateNode(node->GetChild(0)) + S(")");
}

// SUBSTRING(v FROM s FOR n) is written in the argument form both engines read.
simba_wstring PSSql92Generator::GenerateSubstring(PSParseNode* node) {
    simba_wstring out = S("SUBSTRING(") + GenerateNode(node->GetChild(0)) + S(", ") + GenerateNode(node->GetChild(1));
    // The length is optional: start 2 and length 3 give "SUBSTRING(v, 2, 3)", a null length gives
    // "SUBSTRING(v, 2)".
    if (!node->GetChild(2)->IsNull()) out += S(", ") + GenerateNode(node->GetChild(2));
    return out + S(")");
}

simba_wstring PSSql92Generator::GenerateTrim(PSParseNode* node) {
    simba_wstring out = S("TRIM(");
    bool hasSpec = !node->GetChild(0)->IsNull();
    bool hasChar = !node->GetChild(1)->IsNull();
    if (hasSpec) AppendWithSpace(out, GenerateNode(node->GetChild(0)));
    if (hasChar) AppendWithSpace(out, GenerateNode(node->GetChild(1)));
    // FROM is needed as soon as either part is there, and is wrong when both are missing. The
    // forms are "TRIM(x)", "TRIM(LEADING FROM x)", "TRIM('a' FROM x)" and "TRIM(BOTH 'a' FROM x)".
    if (hasSpec || hasChar) out += S("FROM ");
    return out + GenerateNode(node->GetChild(2)) + S(")");
}

simba_wstring PSSql92Generator::GeneratePosition(PSParseNode* node) {
    // IN here divides the two arguments and has nothing to do with the IN predicate.
    return S("POSITION(") + GenerateNode(node->GetChild(0)) + S(" IN ") + GenerateNode(node->GetChild(1)) + S(")");
}

simba_wstring PSSql92Generator::GenerateExtract(PSParseNode* node) {
    return S("EXTRACT(") + GenerateNode(node->GetChild(0)) + S(" FROM ") + GenerateNode(node->GetChild(1)) + S(")");
}

// ---- terminals ------------------------------------------------------------------------------------

simba_wstring PSSql92Generator::GenerateIdentifier(PSParseNode* node) {
    const simba_wstring& name = node->GetStringValue();
    // Type names are written bare unless the user quoted them.
    if (node->IsTypeName() ? !node->IsQuoted() : (!m_quoteIdentifiers && !node->IsQuoted())) return name;
    std::u16string out = u"\"";
    for (char16_t c : name.GetU16()) {
        out.push_back(c);
        // A quote inside the name is doubled so that it does not end the identifier: the three
        // characters a"b become "a""b".
        if (c == u'"') out.push_back(c);
    }
    out.push_back(u'"');
    return simba_wstring(std::move(out));
}

// Expects the text without its outer quotes and doubles each single quote inside, so O'Neil
// becomes 'O''Neil'. Text that was already escaped would be doubled again. Empty text gives ''.
simba_wstring PSSql92Generator::QuoteCharacterString(const simba_wstring& text) {
    std::u16string out = u"'";
    for (char16_t c : text.GetU16()) {
        out.push_back(c);
        if (c == u'\'') out.push_back(c);
    }
    out.push_back(u'\'');
    return simba_wstring(std::move(out));
}

simba_wstring PSSql92Generator::GenerateLiteral(PSParseNode* node) {
    const simba_wstring& text = node->GetStringValue();
    // The stored value lacks its prefix and quotes, so both are put back by literal type. Types
    // without a case are written exactly as stored.
    switch (node->GetLiteralType()) {
        case PS_LITERAL_CHARSTR: return QuoteCharacterString(text);
        case PS_LITERAL_NATIONAL_CHARSTR: return S("N") + QuoteCharacterString(text);
        case PS_LITERAL_HEXSTR: return S("X'") + text + S("'");
        case PS_LITERAL_DATE: return S("DATE ") + QuoteCharacterString(text);
        case PS_LITERAL_TIME: return S("TIME ") + QuoteCharacterString(text);
        case PS_LITERAL_TIMESTAMP: return S("TIMESTAMP ") + QuoteCharacterString(text);
        default: return text;
    }
}

// The marker has no name or number, so parameters bind by their order in the text. A method that
// writes its children in another order would also change which value goes to which marker.
simba_wstring PSSql92Generator::GenerateParameter(PSParseNode*) { return S("?"); }
simba_wstring PSSql92Generator::GenerateFlag(PSParseNode* node) { return node->GetStringValue(); }
simba_wstring PSSql92Generator::GenerateFunctionName(PSParseNode* node) { return node->GetStringValue(); }
simba_wstring PSSql92Generator::GenerateTsiInterval(PSParseNode* node) { return node->GetStringValue(); }

// Gives the qualifier words for an interval type, or nullptr for any other literal type, which
// GenerateIntervalLiteral turns into an exception. That method splits the result at its spaces, so
// entries must keep the form "X" or "X TO Y".
const char* PSSql92Generator::IntervalQualifier(PSLiteralType type) {
    switch (type) {
        case PS_LITERAL_INTERVAL_YEAR: return "YEAR";
        case PS_LITERAL_INTERVAL_YEAR_TO_MONTH: return "YEAR TO MONTH";
        case PS_LITERAL_INTERVAL_MONTH: return "MONTH";
        case PS_LITERAL_INTERVAL_DAY: return "DAY";
        case PS_LITERAL_INTERVAL_DAY_TO_HOUR: return "DAY TO HOUR";
        case PS_LITERAL_INTERVAL_DAY_TO_MINUTE: return "DAY TO MINUTE";
        case PS_LITERAL_INTERVAL_DAY_TO_SECOND: return "DAY TO SECOND";
        case PS_LITERAL_INTERVAL_HOUR: return "HOUR";
        case PS_LITERAL_INTERVAL_HOUR_TO_MINUTE: return "HOUR TO MINUTE";
        case PS_LITERAL_INTERVAL_HOUR_TO_SECOND: return "HOUR TO SECOND";
        case PS_LITERAL_INTERVAL_MINUTE: return "MINUTE";
        case PS_LITERAL_INTERVAL_MINUTE_TO_SECOND: return "MINUTE TO SECOND";
        case PS_LITERAL_INTERVAL_SECOND: return "SECOND";
        default: return nullptr;
    }
}

// INTERVAL 'text' with the qualifier and the precisions as the user wrote them.
simba_wstring PSSql92Generator::GenerateIntervalLiteral(PSParseNode* node) {
    const char* q = IntervalQualifier(node->GetLiteralType());
    if (q == nullptr) throw SEInvalidParseTreeException({S("PSSql92Generator"), S("bad interval literal")});
    std::string qual(q);
    // For "DAY TO SECOND" start is "DAY" and end is "SECOND", the word after the last space. For a
    // single field such as "YEAR", find returns npos, so substr takes the whole word and end stays
    // empty.
    std::string start = qual.substr(0, qual.find(' '));
    std::string end = qual.find(" TO ") == std::string::npos ? std::string() : qual.substr(qual.rfind(' ') + 1);
    int lead = node->GetLeadingPrecision();
    int frac = node->GetFractionalPrecision();
    std::string text = start;
    // The leading precision belongs to the first field, so it goes before TO. A value of zero or
    // less means none is written.
    if (lead > 0) {
        text += "(" + std::to_string(lead);
        // A lone SECOND puts both precisions in one pair of brackets: 2 and 3 give "SECOND(2, 3)".
        if (end.empty() && start == "SECOND" && frac > 0) text += ", " + std::to_string(frac);
        text += ")";
    }
    if (!end.empty()) {
        text += " TO " + end;
        // In a range, the fractional precision follows the closing SECOND instead: DAY TO SECOND
        // with 3 and 2 gives "DAY(3) TO SECOND(2)". Ranges ending in another field have no
        // fraction to write.
        if (end == "SECOND" && frac > 0) text += "(" + std::to_string(frac) + ")";
    }
    return S("INTERVAL ") + QuoteCharacterString(node->GetStringValue()) + S(" ") + simba_wstring(text);
}

}  // namespace SQLEngine
}  // namespace Simba
