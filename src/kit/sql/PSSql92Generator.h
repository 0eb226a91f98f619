// Writes a SQL-92 parse tree back out as text. GenerateNode dispatches on the node's kind to one
// virtual operation per kind, so that a subclass can rewrite the nodes its engine needs in another
// form and leave the rest to this class. Every node reaches its operation through GenerateNode,
// wherever it stands in the tree (an identifier in a column reference, an alias or a CAST type
// goes through GenerateIdentifier).
//
// The text is SQL-92: keywords upper case, one blank between tokens, lists separated by a comma
// and a blank, every parenthesis the user wrote kept (PS_NT_PARENTHESIZED), so that no operator
// binds differently in the output than in the input.
#pragma once

#include "sql/PSParseTree.h"

namespace Simba {
namespace SQLEngine {

class PSSql92Generator {
public:
    // quoteIdentifiers: identifiers are written in double quotes (embedded quotes doubled);
    // otherwise as the user wrote them. keepParentheses: the user's parentheses are written.
    PSSql92Generator(bool quoteIdentifiers, bool keepParentheses);
    virtual ~PSSql92Generator();

    PSSql92Generator(const PSSql92Generator&) = delete;
    PSSql92Generator& operator=(const PSSql92Generator&) = delete;

    void SetParseTree(PSParseTree* tree) { m_tree = tree; }
    PSParseTree* GetParseTree() const { return m_tree; }

    // The text of a node and its subtree.
    simba_wstring GenerateNode(PSParseNode* node);

protected:
    // Statements and query structure.
    virtual simba_wstring GenerateStatement(PSParseNode* node);
    virtual simba_wstring GenerateQuerySpecification(PSParseNode* node);
    virtual simba_wstring GenerateSelectList(PSParseNode* node);
    virtual simba_wstring GenerateDerivedColumn(PSParseNode* node);
    virtual simba_wstring GenerateAllColumns(PSParseNode* node);
    virtual simba_wstring GenerateQualifiedAllColumns(PSParseNode* node);
    virtual simba_wstring GenerateFromClause(PSParseNode* node);
    // One table reference: a table name or derived table, its correlation name and column list.
    // The join writers call it for operands that are not joins.
    virtual simba_wstring GenerateTableReference(PSParseNode* node);
    virtual simba_wstring GenerateTableName(PSParseNode* node);
    virtual simba_wstring GenerateQualifier(PSParseNode* node);
    virtual simba_wstring GenerateColumnReference(PSParseNode* node);
    virtual simba_wstring GenerateDerivedTable(PSParseNode* node);
    virtual simba_wstring GenerateCrossJoin(PSParseNode* node);
    virtual simba_wstring GenerateInnerJoin(PSParseNode* node);
    virtual simba_wstring GenerateLeftOuterJoin(PSParseNode* node);
    virtual simba_wstring GenerateRightOuterJoin(PSParseNode* node);
    virtual simba_wstring GenerateFullOuterJoin(PSParseNode* node);
    virtual simba_wstring GenerateUsingClause(PSParseNode* node);
    virtual simba_wstring GenerateWhereClause(PSParseNode* node);
    virtual simba_wstring GenerateGroupByClause(PSParseNode* node);
    virtual simba_wstring GenerateHavingClause(PSParseNode* node);
    virtual simba_wstring GenerateOrderByClause(PSParseNode* node);
    virtual simba_wstring GenerateSortSpecification(PSParseNode* node);
    virtual simba_wstring GenerateUnion(PSParseNode* node);
    virtual simba_wstring GenerateUnionAll(PSParseNode* node);
    virtual simba_wstring GenerateExcept(PSParseNode* node);
    virtual simba_wstring GenerateIntersect(PSParseNode* node);
    virtual simba_wstring GenerateParenthesized(PSParseNode* node);
    virtual simba_wstring GenerateInsert(PSParseNode* node);
    virtual simba_wstring GenerateValues(PSParseNode* node);
    virtual simba_wstring GenerateUpdate(PSParseNode* node);
    virtual simba_wstring GenerateSetClause(PSParseNode* node);
    virtual simba_wstring GenerateDelete(PSParseNode* node);
    // Comma-separated lists (arguments, values, columns, grouping, SET, WHEN).
    virtual simba_wstring GenerateList(PSParseNode* node);

    // Value expressions and predicates.
    virtual simba_wstring GenerateScalarFn(PSParseNode* node);
    virtual simba_wstring GenerateCastFn(PSParseNode* node);
    virtual simba_wstring GenerateAggregateFn(PSParseNode* node);
    virtual simba_wstring GenerateNiladicFn(PSParseNode* node);
    virtual simba_wstring GenerateBinaryOperator(PSParseNode* node);
    virtual simba_wstring GenerateUnaryOperator(PSParseNode* node);
    virtual simba_wstring GenerateComparison(PSParseNode* node);
    virtual simba_wstring GenerateQuantifiedComparison(PSParseNode* node);
    virtual simba_wstring GenerateBetween(PSParseNode* node);
    virtual simba_wstring GenerateIn(PSParseNode* node);
    virtual simba_wstring GenerateLike(PSParseNode* node);
    virtual simba_wstring GenerateIsNull(PSParseNode* node);
    virtual simba_wstring GenerateExists(PSParseNode* node);
    virtual simba_wstring GenerateCase(PSParseNode* node);
    virtual simba_wstring GenerateWhen(PSParseNode* node);
    virtual simba_wstring GenerateCoalesce(PSParseNode* node);
    virtual simba_wstring GenerateNullIf(PSParseNode* node);
    virtual simba_wstring GenerateSubstring(PSParseNode* node);
    virtual simba_wstring GenerateTrim(PSParseNode* node);
    virtual simba_wstring GeneratePosition(PSParseNode* node);
    virtual simba_wstring GenerateExtract(PSParseNode* node);

    // Terminals.
    virtual simba_wstring GenerateIdentifier(PSParseNode* node);
    virtual simba_wstring GenerateLiteral(PSParseNode* node);
    virtual simba_wstring GenerateParameter(PSParseNode* node);
    virtual simba_wstring GenerateFlag(PSParseNode* node);
    virtual simba_wstring GenerateFunctionName(PSParseNode* node);
    virtual simba_wstring GenerateTsiInterval(PSParseNode* node);
    virtual simba_wstring GenerateIntervalLiteral(PSParseNode* node);

    // A character-string literal's text in quotes: SQL-92 doubles the quote character.
    virtual simba_wstring QuoteCharacterString(const simba_wstring& text);

    // The join writers' shared form: left + join word + right [+ " ON " + condition].
    simba_wstring GenerateJoin(PSParseNode* node, const char* joinWord);
    // "CAST(value AS type)" of a CAST parameter list (value, type, type parameters), with the type
    // written as given and the parameters, if any, in parentheses after it.
    simba_wstring GenerateCast(PSParseNode* args, const simba_wstring& type);
    // The set operations' shared form: left + word + right.
    simba_wstring GenerateSetOperation(PSParseNode* node, const char* word);
    // "INTERVAL 'text' QUALIFIER" with precisions as written; the qualifier of a literal type.
    static const char* IntervalQualifier(PSLiteralType type);

    // Append helpers: plain, with a following blank, a following dot, a following comma and blank.
    static void Append(simba_wstring& out, const simba_wstring& text) { out += text; }
    static void AppendWithSpace(simba_wstring& out, const simba_wstring& text);
    static void AppendWithDot(simba_wstring& out, const simba_wstring& text);
    static void AppendWithCommaSpace(simba_wstring& out, const simba_wstring& text);

    bool QuotesIdentifiers() const { return m_quoteIdentifiers; }

private:
    simba_wstring GenerateNonTerminal(PSParseNode* node);

    PSParseTree* m_tree = nullptr;
    bool m_quoteIdentifiers;
    bool m_keepParentheses;
};

}  // namespace SQLEngine
}  // namespace Simba
