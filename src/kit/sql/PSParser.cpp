// Hand-written lexer and recursive-descent parser for SQL-92 statements with the ODBC escape
// sequences. Every error, including nesting beyond the limit, raises an ErrorException: the
// native-SQL conversion passes a refused text through to the engine unchanged.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sql/PSParseTree.h"

namespace Simba {
namespace SQLEngine {

namespace {

using Node = std::unique_ptr<PSParseNode>;

// T_EOF closes the token list, and the parser relies on finding it there. Literals are told apart
// by kind already in the lexer, so the parser picks the literal type from the kind without looking
// at the text again.
enum TokKind { T_EOF, T_WORD, T_QIDENT, T_STRING, T_NSTRING, T_HEX, T_INT, T_DEC, T_APPROX, T_PARAM, T_PUNCT };

// A default token is the end token. Only words and punctuation fill upper; for quoted identifiers
// it stays empty, so a name such as "select" in quotes can't be mistaken for the keyword.
struct Token {
    TokKind kind = T_EOF;
    std::u16string text;  // unescaped content for strings and quoted identifiers
    std::string upper;    // words: ASCII upper case; punctuation: the operator
    // Offset in UTF-16 units from the start of the statement, counted from 0 and used in error
    // messages.
    std::size_t pos = 0;
};

// Being noreturn lets callers end a switch case or a branch with this call: no case falls through
// after it, and no variable is read unset.
[[noreturn]] void SyntaxError(std::size_t pos, const char* what) {
    throw Simba::Support::ErrorException(Simba::Support::DIAG_SYNTAX_ERROR, PS_COMPONENT_ID, "PSSyntaxError",
                                         {simba_wstring(std::to_string(pos)), simba_wstring(what)});
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// Every unit from 0x80 up counts as a letter. Names in other scripts therefore need no quotes, and
// both halves of a surrogate pair stay in the same word.
bool IsWordStart(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c >= 0x80;
}
bool IsWordPart(char16_t c) { return IsWordStart(c) || IsDigit(c) || c == u'$'; }
bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

// Builds the form used for keyword comparison, one char per UTF-16 unit. A plain cast would cut
// U+0141 down to 0x41 and make it look like "A"; mapping it to 0x7f keeps such a word from
// matching a keyword. The original spelling stays in Token::text.
std::string AsciiUpper(const std::u16string& s) {
    std::string out;
    out.reserve(s.size());
    for (char16_t c : s) {
        if (c >= u'a' && c <= u'z') out.push_back(static_cast<char>(c - u'a' + 'A'));
        else if (c < 0x80) out.push_back(static_cast<char>(c));
        else out.push_back('\x7f');  // never part of a keyword
    }
    return out;
}

// ASCII letters upper-cased, everything else kept.
std::u16string AsciiUpperText(std::u16string s) {
    for (char16_t& c : s)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return s;
}

// Splits the whole statement into tokens in one pass, with m_i as the only moving state. Each
// reader starts with m_i on the first character of its token and leaves it just past the last one.
// Any error throws, so no partial list is returned.
class Lexer {
public:
    explicit Lexer(const std::u16string& s) : m_s(s) {}

    // The returned list holds at least one token: for empty or all-blank input it is just T_EOF,
    // whose pos is the input length.
    std::vector<Token> Run() {
        std::vector<Token> out;
        for (;;) {
            SkipBlanksAndComments();
            Token t;
            t.pos = m_i;
            if (m_i >= m_s.size()) {
                out.push_back(t);
                return out;
            }
            char16_t c = m_s[m_i];
            char16_t n1 = m_i + 1 < m_s.size() ? m_s[m_i + 1] : 0;
            // The N'...' and X'...' tests must come before the word test, because N and X also
            // start words. The quote has to follow directly: N 'a' with a blank gives the word N
            // and then a plain string.
            if ((c == u'N' || c == u'n') && n1 == u'\'') {
                // Steps over the prefix letter so that Quoted finds m_i on the opening quote.
                ++m_i;
                t.kind = T_NSTRING;
                t.text = Quoted(u'\'');
            } else if ((c == u'X' || c == u'x') && n1 == u'\'') {
                ++m_i;
                t.kind = T_HEX;
                t.text = Quoted(u'\'');
                // Checks the unescaped content, so a doubled quote inside the literal shows up
                // here as one quote and is refused.
                for (char16_t h : t.text) {
                    bool hex = IsDigit(h) || (h >= u'a' && h <= u'f') || (h >= u'A' && h <= u'F');
                    if (!hex) SyntaxError(t.pos, "bad hexadecimal literal");
                }
            } else if (IsWordStart(c)) {
                std::size_t b = m_i;
                while (m_i < m_s.size() && IsWordPart(m_s[m_i])) ++m_i;
                t.kind = T_WORD;
                t.text = m_s.substr(b, m_i - b);
                t.upper = AsciiUpper(t.text);
            } else if (c == u'"' || c == u'`') {
                t.kind = T_QIDENT;
                t.text = Quoted(c);
                // An empty name is an error, while an empty character string is a valid value and
                // passes.
                if (t.text.empty()) SyntaxError(t.pos, "empty quoted identifier");
            } else if (c == u'\'') {
                t.kind = T_STRING;
                t.text = Quoted(u'\'');
            } else if (IsDigit(c) || (c == u'.' && IsDigit(n1))) {
                // A dot starts a number only when a digit follows: .5 comes here, but the dot in
                // t.a goes to Punct as a separator.
                Number(t);
            } else if (c == u'?') {
                ++m_i;
                t.kind = T_PARAM;
            } else {
                Punct(t);
            }
            out.push_back(std::move(t));
        }
    }

private:
    // Loops because blanks and comments can alternate in any number. On return m_i is at the start
    // of a token or at the end of the input.
    void SkipBlanksAndComments() {
        for (;;) {
            while (m_i < m_s.size() && IsBlank(m_s[m_i])) ++m_i;
            // A line comment stops at the newline, which the next round skips as a blank; at the
            // end of the input it simply ends. As a result two minus signs in a row never reach
            // the parser, so a double negation has to be written "- -5".
            if (m_i + 1 < m_s.size() && m_s[m_i] == u'-' && m_s[m_i + 1] == u'-') {
                while (m_i < m_s.size() && m_s[m_i] != u'\n') ++m_i;
                continue;
            }
            if (m_i + 1 < m_s.size() && m_s[m_i] == u'/' && m_s[m_i + 1] == u'*') {
                std::size_t end = m_s.find(u"*/", m_i + 2);
                if (end == std::u16string::npos) SyntaxError(m_i, "unterminated comment");
                m_i = end + 2;
                continue;
            }
            return;
        }
    }

    // Reads a section quoted by q; a doubled q stands for one.
    std::u16string Quoted(char16_t q) {
        // Kept for the error message, which points at the opening quote and not at the end of the
        // input, where the missing quote is noticed.
        std::size_t start = m_i;
        ++m_i;
        std::u16string out;
        for (;;) {
            if (m_i >= m_s.size()) SyntaxError(start, "unterminated quoted section");
            char16_t c = m_s[m_i++];
            if (c == q) {
                // For 'it''s' the quote after "it" is followed by another one, so a single quote
                // is stored and reading goes on; the last quote has no partner and ends the
                // section with it's. The bounds check covers a closing quote that is the last
                // character of the input.
                if (m_i < m_s.size() && m_s[m_i] == q) {
                    out.push_back(q);
                    ++m_i;
                    continue;
                }
                return out;
            }
            out.push_back(c);
        }
    }

    // Keeps the digits as written and only classifies them: 12 is T_INT, 12.5, .5 and 1. are
    // T_DEC, and 1e5 or 1.5E-3 are T_APPROX. A sign is not part of the token; ParseFactor deals
    // with it.
    void Number(Token& t) {
        std::size_t b = m_i;
        bool dot = false;
        while (m_i < m_s.size() && IsDigit(m_s[m_i])) ++m_i;
        if (m_i < m_s.size() && m_s[m_i] == u'.') {
            dot = true;
            ++m_i;
            while (m_i < m_s.size() && IsDigit(m_s[m_i])) ++m_i;
        }
        t.kind = dot ? T_DEC : T_INT;
        if (m_i < m_s.size() && (m_s[m_i] == u'e' || m_s[m_i] == u'E')) {
            // Looks ahead with j and moves m_i only when at least one exponent digit is there. In
            // "1e" the e is given back, so the tokens are the integer 1 and the word e.
            std::size_t j = m_i + 1;
            if (j < m_s.size() && (m_s[j] == u'+' || m_s[j] == u'-')) ++j;
            if (j < m_s.size() && IsDigit(m_s[j])) {
                while (j < m_s.size() && IsDigit(m_s[j])) ++j;
                m_i = j;
                t.kind = T_APPROX;
            }
        }
        t.text = m_s.substr(b, m_i - b);
    }

    void Punct(Token& t) {
        static const char* const kTwo[] = {"||", "<>", "!=", "<=", ">="};
        t.kind = T_PUNCT;
        char16_t c = m_s[m_i];
        char16_t n1 = m_i + 1 < m_s.size() ? m_s[m_i + 1] : 0;
        // Two-character operators are tried first; otherwise "<=" would come out as "<" and "=".
        for (const char* op : kTwo) {
            if (c == static_cast<char16_t>(op[0]) && n1 == static_cast<char16_t>(op[1])) {
                t.upper = op;
                m_i += 2;
                return;
            }
        }
        static const char kOne[] = "(),.;*+-/=<>{}";
        // strchr also finds the terminating zero of kOne, so a NUL character in the input has to
        // be excluded explicitly. The range test comes before the cast, which would otherwise drop
        // the high byte.
        if (c < 0x80 && c != 0 && std::strchr(kOne, static_cast<char>(c)) != nullptr) {
            t.upper = std::string(1, static_cast<char>(c));
            ++m_i;
            return;
        }
        SyntaxError(m_i, "unexpected character");
    }

    // Only a reference: the text must outlive the Lexer.
    const std::u16string& m_s;
    std::size_t m_i = 0;
};

// Words that cannot be plain identifiers because they shape the statement.
const std::unordered_set<std::string>& ReservedWords() {
    static const std::unordered_set<std::string> k = {
        "ALL",    "AND",    "ANY",    "AS",     "ASC",      "BETWEEN", "BY",     "CASE",   "CAST",
        "CROSS",  "DEFAULT", "DELETE", "DESC",  "DISTINCT", "ELSE",    "END",    "ESCAPE", "EXCEPT",
        "EXISTS", "FALSE",  "FROM",   "FULL",   "GROUP",    "HAVING",  "IN",     "INNER",  "INSERT",
        "INTERSECT", "INTO", "IS",    "JOIN",   "LEFT",     "LIKE",    "NATURAL", "NOT",   "NULL",
        "ON",     "OR",     "ORDER",  "OUTER",  "RIGHT",    "SELECT",  "SET",    "SOME",   "THEN",
        "TRUE",   "UNION",  "UNKNOWN", "UPDATE", "USING",   "VALUES",  "WHEN",   "WHERE",
    };
    return k;
}

simba_wstring W(const std::u16string& s) { return simba_wstring(s); }

// Recursive descent over the token list, one method per grammar level, each returning a finished
// node and leaving m_p on the first token it didn't use. Operator precedence follows from which
// method calls which: condition, AND, NOT, predicate, sum, term, factor, primary. An optional part
// that is absent becomes a null node and not a null pointer, so child positions stay fixed.
class Parser {
public:
    explicit Parser(std::vector<Token> toks) : m_t(std::move(toks)) {}

    // INSERT, UPDATE and DELETE return their own node as the root, while a query is wrapped in
    // PS_NT_STATEMENT together with its ORDER BY or a null node.
    Node ParseStatement() {
        Node stmt;
        if (IsWord("INSERT")) stmt = ParseInsert();
        else if (IsWord("UPDATE")) stmt = ParseUpdate();
        else if (IsWord("DELETE")) stmt = ParseDelete();
        else {
            Node q = ParseQueryExpression();
            Node order = PSParseNode::MakeNull();
            // ORDER BY is accepted only here, after the whole query expression, so it applies to
            // the result of a UNION and not to its last SELECT. Inside a subquery it is a syntax
            // error.
            if (IsWord("ORDER")) order = ParseOrderBy();
            stmt = Make(PS_NT_STATEMENT, std::move(q), std::move(order));
        }
        // A single closing semicolon is allowed and dropped; a second one, or a second statement,
        // is refused below.
        if (IsPunct(";")) Next();
        if (Peek().kind != T_EOF) SyntaxError(Peek().pos, "unexpected text after the statement");
        return stmt;
    }

private:
    // ---- token helpers -------------------------------------------------------------------------
    const Token& Peek(std::size_t k = 0) const {
        std::size_t i = m_p + k;
        return i < m_t.size() ? m_t[i] : m_t.back();
    }
    // Never moves past the closing T_EOF. The reference stays valid after further calls because
    // the token vector isn't changed once the parser is built; many methods keep using a token
    // after stepping over it.
    const Token& Next() {
        const Token& t = Peek();
        if (m_p < m_t.size() - 1) ++m_p;
        return t;
    }
    bool IsPunct(const char* p, std::size_t k = 0) const {
        const Token& t = Peek(k);
        return t.kind == T_PUNCT && t.upper == p;
    }
    // w must be given in upper case, as it is compared with the upper-cased form. The kind test
    // leaves out quoted identifiers and string literals.
    bool IsWord(const char* w, std::size_t k = 0) const {
        const Token& t = Peek(k);
        return t.kind == T_WORD && t.upper == w;
    }
    // Consumes the token only on a match, so a caller can try one alternative after another
    // without restoring the position.
    bool AcceptWord(const char* w) {
        if (!IsWord(w)) return false;
        Next();
        return true;
    }
    bool AcceptPunct(const char* p) {
        if (!IsPunct(p)) return false;
        Next();
        return true;
    }
    void ExpectPunct(const char* p) {
        if (!AcceptPunct(p)) SyntaxError(Peek().pos, "punctuation expected");
    }
    void ExpectWord(const char* w) {
        if (!AcceptWord(w)) SyntaxError(Peek().pos, "keyword expected");
    }
    bool IsReserved(const Token& t) const { return t.kind == T_WORD && ReservedWords().count(t.upper) != 0; }
    // True for a name that can stand alone, such as an alias. Callers also use it to find out
    // whether an alias without AS follows at all.
    bool IsIdentifier(std::size_t k = 0) const {
        const Token& t = Peek(k);
        return t.kind == T_QIDENT || (t.kind == T_WORD && !IsReserved(t));
    }
    // Hands on whether the name was quoted, since the text itself no longer has its quotes.
    Node ParseIdentifier() {
        if (!IsIdentifier()) SyntaxError(Peek().pos, "identifier expected");
        const Token& t = Next();
        return PSParseNode::MakeIdentifier(W(t.text), t.kind == T_QIDENT);
    }
    // A part of a dotted name (schema.table, table.column ...). No keyword stands right before or
    // after a ".", so there any word is a name: engines allow reserved words such as DEFAULT (Hive's
    // default schema) or USER as schema, table and column names.
    bool IsNamePart(std::size_t k, bool afterDot) const {
        const Token& t = Peek(k);
        if (t.kind == T_QIDENT) return true;
        if (t.kind != T_WORD) return false;
        return afterDot || IsPunct(".", k + 1) || !IsReserved(t);
    }
    Node ParseNamePart(bool afterDot) {
        if (!IsNamePart(0, afterDot)) SyntaxError(Peek().pos, "identifier expected");
        const Token& t = Next();
        return PSParseNode::MakeIdentifier(W(t.text), t.kind == T_QIDENT);
    }

    static Node Make(PSNonTerminalType type) { return PSParseNode::MakeNonTerminal(type); }
    template <typename... Rest>
    static Node Make(PSNonTerminalType type, Node first, Rest&&... rest) {
        Node n = PSParseNode::MakeNonTerminal(type);
        n->AddChild(std::move(first));
        (n->AddChild(std::move(rest)), ...);
        return n;
    }
    // Stands for an omitted clause or option; test it with IsNull(), not by comparing the pointer.
    static Node Null() { return PSParseNode::MakeNull(); }
    static Node NotFlagOrNull(bool negated) {
        return negated ? PSParseNode::MakeFlag(PS_FLAG_NOT, "NOT") : PSParseNode::MakeNull();
    }

    // Bounds recursion so that deeply nested input is refused rather than exhausting the stack.
    struct DepthGuard {
        explicit DepthGuard(Parser& p) : m_p(p) {
            // If this throws, the destructor doesn't run and the count stays one too high. That
            // has no effect, as nothing in the parser catches the exception and the parse ends
            // there.
            if (++m_p.m_depth > PSParseTree::MAX_NESTING_DEPTH) SyntaxError(m_p.Peek().pos, "nested too deeply");
        }
        ~DepthGuard() { --m_p.m_depth; }
        // The enclosing parser, not the token index that has the same name in Parser.
        Parser& m_p;
    };

    // Position k onwards: skips opening parentheses and tells whether a SELECT follows.
    bool SelectAfterParens(std::size_t k) const {
        while (IsPunct("(", k)) ++k;
        return IsWord("SELECT", k);
    }

    // ---- queries -------------------------------------------------------------------------------
    Node ParseQueryExpression() {
        DepthGuard g(*this);
        Node left = ParseQueryTerm();
        for (;;) {
            PSNonTerminalType type;
            if (AcceptWord("UNION")) {
                // DISTINCT is the default for set operations, so the word is consumed and leaves
                // no trace: UNION and UNION DISTINCT give the same node type.
                type = AcceptWord("ALL") ? PS_NT_UNION_ALL : (AcceptWord("DISTINCT"), PS_NT_UNION);
            } else if (AcceptWord("EXCEPT")) {
                type = AcceptWord("ALL") ? PS_NT_EXCEPT_ALL : (AcceptWord("DISTINCT"), PS_NT_EXCEPT);
            } else {
                return left;
            }
            Node right = ParseQueryTerm();
            left = Make(type, std::move(left), std::move(right));
        }
    }

    Node ParseQueryTerm() {
        Node left = ParseQueryPrimary();
        while (AcceptWord("INTERSECT")) {
            PSNonTerminalType type = AcceptWord("ALL") ? PS_NT_INTERSECT_ALL : (AcceptWord("DISTINCT"), PS_NT_INTERSECT);
            Node right = ParseQueryPrimary();
            left = Make(type, std::move(left), std::move(right));
        }
        return left;
    }

    Node ParseQueryPrimary() {
        if (AcceptPunct("(")) {
            Node q = ParseQueryExpression();
            ExpectPunct(")");
            // The parentheses get a node of their own, so the written grouping is still visible in
            // the tree.
            return Make(PS_NT_PARENTHESIZED, std::move(q));
        }
        return ParseQuerySpecification();
    }

    // Clauses are accepted only in this fixed order, and each is optional except the select list.
    // "SELECT 1" without FROM is valid, and so is HAVING without GROUP BY. A clause in the wrong
    // place isn't consumed here and is refused by the caller.
    Node ParseQuerySpecification() {
        ExpectWord("SELECT");
        Node quant = Null();
        if (AcceptWord("DISTINCT")) quant = PSParseNode::MakeFlag(PS_FLAG_DISTINCT, "DISTINCT");
        else if (AcceptWord("ALL")) quant = PSParseNode::MakeFlag(PS_FLAG_ALL, "ALL");
        Node list = ParseSelectList();
        Node from = Null();
        if (AcceptWord("FROM")) {
            from = Make(PS_NT_FROM_CLAUSE);
            do {
                from->AddChild(ParseTableReference());
            } while (AcceptPunct(","));
        }
        Node where = Null();
        if (AcceptWord("WHERE")) where = Make(PS_NT_WHERE_CLAUSE, ParseCondition());
        Node group = Null();
        if (AcceptWord("GROUP")) {
            ExpectWord("BY");
            Node items = Make(PS_NT_GROUPING_LIST);
            do {
                items->AddChild(ParseValueExpression());
            } while (AcceptPunct(","));
            group = Make(PS_NT_GROUP_BY_CLAUSE, std::move(items));
        }
        Node having = Null();
        if (AcceptWord("HAVING")) having = Make(PS_NT_HAVING_CLAUSE, ParseCondition());
        // Always seven children: quantifier, a null node, select list, FROM, WHERE, GROUP BY,
        // HAVING. Omitted clauses are null nodes, so the positions don't shift.
        return Make(PS_NT_QUERY_SPECIFICATION, std::move(quant), Null(), std::move(list), std::move(from),
                    std::move(where), std::move(group), std::move(having));
    }

    Node ParseSelectList() {
        Node list = Make(PS_NT_SELECT_LIST);
        // A bare star has to be the whole list. In "SELECT *, a" the list ends after the star, and
        // the comma is then refused by the callers.
        if (AcceptPunct("*")) {
            list->AddChild(Make(PS_NT_ALL_COLUMNS));
            return list;
        }
        do {
            list->AddChild(ParseSelectItem());
        } while (AcceptPunct(","));
        return list;
    }

    // Looks ahead for the qualified star before consuming anything, because "t.a" and "t.*" begin
    // alike. If no star is found, m_p hasn't moved and the item is parsed as an expression from
    // its first token.
    Node ParseSelectItem() {
        // t.*, s.t.*, c.s.t.*
        std::size_t k = 0;
        while (IsNamePart(k, k > 0) && IsPunct(".", k + 1)) {
            if (IsPunct("*", k + 2)) {
                // Each name and its dot are two tokens, so k is 0 for t.*, 2 for s.t.* and 4 for
                // c.s.t.*, giving 1, 2 and 3 parts. Four parts give k = 6 and are refused as a bad
                // table name.
                Node table = ParseTableNameParts((k + 2) / 2);
                ExpectPunct(".");
                ExpectPunct("*");
                return Make(PS_NT_QUALIFIED_ALL_COLUMNS, std::move(table));
            }
            k += 2;
        }
        // A full condition is allowed as a select item; for a plain value ParseCondition just
        // returns the value's node.
        Node expr = ParseCondition();
        Node alias = Null();
        if (AcceptWord("AS")) alias = ParseIdentifier();
        else if (IsIdentifier()) alias = ParseIdentifier();
        return Make(PS_NT_DERIVED_COLUMN, std::move(expr), std::move(alias));
    }

    // A table name of 1 to 3 dotted parts.
    Node ParseTableNameParts(std::size_t parts) {
        if (parts < 1 || parts > 3) SyntaxError(Peek().pos, "bad table name");
        std::vector<Node> ids;
        ids.push_back(ParseNamePart(false));
        for (std::size_t i = 1; i < parts; ++i) {
            ExpectPunct(".");
            ids.push_back(ParseNamePart(true));
        }
        return TableNameFromParts(ids);
    }

    // Expects one to three parts and moves them out of ids. The last part is the table name; two
    // parts give a qualifier with a null first child, three parts fill both of its children, and
    // one part leaves the qualifier itself null.
    static Node TableNameFromParts(std::vector<Node>& ids) {
        Node qualifier = Null();
        if (ids.size() == 2) qualifier = Make(PS_NT_QUALIFIER, Null(), std::move(ids[0]));
        else if (ids.size() == 3) qualifier = Make(PS_NT_QUALIFIER, std::move(ids[0]), std::move(ids[1]));
        return Make(PS_NT_TABLE_NAME, std::move(qualifier), std::move(ids.back()));
    }

    // Takes at most three parts. A further dot is left in place for the caller, which doesn't
    // expect one there.
    Node ParseTableName() {
        std::vector<Node> ids;
        ids.push_back(ParseNamePart(false));
        while (ids.size() < 3 && AcceptPunct(".")) ids.push_back(ParseNamePart(true));
        return TableNameFromParts(ids);
    }

    // ---- FROM ----------------------------------------------------------------------------------
    Node ParseTableReference() {
        DepthGuard g(*this);
        Node left = ParseTablePrimary();
        for (;;) {
            // Caught before the join keywords so that the message names the real reason. The word
            // is reserved, so it can't have been taken as an alias of the table before it.
            if (IsWord("NATURAL")) SyntaxError(Peek().pos, "NATURAL JOIN is not supported");
            PSNonTerminalType type;
            if (AcceptWord("CROSS")) {
                ExpectWord("JOIN");
                Node right = ParseTablePrimary();
                left = Make(PS_NT_CROSS_JOIN, std::move(left), std::move(right), Null());
                continue;
            }
            if (AcceptWord("JOIN")) {
                type = PS_NT_INNER_JOIN;
            } else {
                if (AcceptWord("INNER")) type = PS_NT_INNER_JOIN;
                else if (AcceptWord("LEFT")) type = PS_NT_LEFT_OUTER_JOIN;
                else if (AcceptWord("RIGHT")) type = PS_NT_OUTER_JOIN;
                else if (AcceptWord("FULL")) type = PS_NT_FULL_OUTER_JOIN;
                else return left;
                // OUTER is optional and adds nothing to the tree. It isn't skipped after INNER, so
                // INNER OUTER JOIN fails at the next line.
                if (type != PS_NT_INNER_JOIN) AcceptWord("OUTER");
                ExpectWord("JOIN");
            }
            // The right side is a table primary, not another join, so the ON that follows belongs
            // to this join. "a JOIN b JOIN c ON x ON y" is therefore refused; the inner join has
            // to be put in parentheses.
            Node right = ParseTablePrimary();
            Node cond;
            if (AcceptWord("ON")) {
                cond = ParseCondition();
            } else if (AcceptWord("USING")) {
                ExpectPunct("(");
                // The USING columns take the condition's place in the join node, so readers have
                // to check the type of the third child.
                cond = Make(PS_NT_USING_CLAUSE);
                do {
                    cond->AddChild(ParseIdentifier());
                } while (AcceptPunct(","));
                ExpectPunct(")");
            } else {
                SyntaxError(Peek().pos, "ON expected");
            }
            left = Make(type, std::move(left), std::move(right), std::move(cond));
        }
    }

    Node ParseTablePrimary() {
        DepthGuard g(*this);
        // ODBC outer join escape. The braces are dropped and the join inside is returned as if
        // written plainly.
        if (IsPunct("{") && IsWord("OJ", 1)) {
            Next();
            Next();
            Node j = ParseTableReference();
            ExpectPunct("}");
            return j;
        }
        if (IsPunct("(")) {
            if (SelectAfterParens(1)) {
                Next();
                Node q = ParseQueryExpression();
                ExpectPunct(")");
                Node dt = Make(PS_NT_DERIVED_TABLE, std::move(q));
                return FinishTableReference(std::move(dt));
            }
            Next();
            Node inner = ParseTableReference();
            ExpectPunct(")");
            // A parenthesized join takes no alias, unlike a derived table, so it doesn't go
            // through FinishTableReference.
            return Make(PS_NT_PARENTHESIZED, std::move(inner));
        }
        return FinishTableReference(ParseTableName());
    }

    // Adds the alias and column names that may follow a table name or derived table. Children are
    // the primary, the alias and the column list, the last two being null nodes when absent.
    Node FinishTableReference(Node primary) {
        Node alias = Null();
        Node cols = Null();
        if (AcceptWord("AS")) alias = ParseIdentifier();
        else if (IsIdentifier()) alias = ParseIdentifier();
        // A column list counts only after an alias. Without one the parenthesis is left for the
        // caller.
        if (!alias->IsNull() && AcceptPunct("(")) {
            cols = Make(PS_NT_COLUMN_LIST);
            do {
                cols->AddChild(ParseIdentifier());
            } while (AcceptPunct(","));
            ExpectPunct(")");
        }
        return Make(PS_NT_TABLE_REFERENCE, std::move(primary), std::move(alias), std::move(cols));
    }

    // ---- ORDER BY ------------------------------------------------------------------------------
    Node ParseOrderBy() {
        ExpectWord("ORDER");
        ExpectWord("BY");
        Node order = Make(PS_NT_ORDER_BY_CLAUSE);
        do {
            Node key = ParseValueExpression();
            // A key without a direction still gets PS_FLAG_ASC, so the second child is always a
            // flag and never a null node.
            Node flag;
            if (AcceptWord("ASC")) flag = PSParseNode::MakeFlag(PS_FLAG_ASC, "ASC");
            else if (AcceptWord("DESC")) flag = PSParseNode::MakeFlag(PS_FLAG_DESC, "DESC");
            else flag = PSParseNode::MakeFlag(PS_FLAG_ASC, "");
            order->AddChild(Make(PS_NT_SORT_SPECIFICATION, std::move(key), std::move(flag)));
        } while (AcceptPunct(","));
        return order;
    }

    // ---- INSERT, UPDATE, DELETE ----------------------------------------------------------------
    Node ParseInsert() {
        ExpectWord("INSERT");
        ExpectWord("INTO");
        Node table = ParseTableName();
        Node cols = Null();
        // A parenthesis after the table name can open a column list or a query. "(a, b) VALUES
        // ..." is a list, while "(SELECT ..." is left untouched for ParseQueryExpression below.
        if (IsPunct("(") && !SelectAfterParens(1)) {
            Next();
            cols = Make(PS_NT_COLUMN_LIST);
            do {
                cols->AddChild(ParseIdentifier());
            } while (AcceptPunct(","));
            ExpectPunct(")");
        }
        Node source;
        if (AcceptWord("VALUES")) {
            source = Make(PS_NT_VALUES);
            do {
                ExpectPunct("(");
                Node row = Make(PS_NT_VALUE_LIST);
                do {
                    // DEFAULT is tested before the expression parser, which would refuse it as a
                    // reserved word. It can only be a whole value, not part of an expression.
                    if (AcceptWord("DEFAULT")) row->AddChild(Make(PS_NT_DEFAULT));
                    else row->AddChild(ParseCondition());
                } while (AcceptPunct(","));
                ExpectPunct(")");
                source->AddChild(std::move(row));
            } while (AcceptPunct(","));
        } else if (AcceptWord("DEFAULT")) {
            // INSERT INTO t DEFAULT VALUES has no rows to list, and a null node as the third child
            // stands for it.
            ExpectWord("VALUES");
            source = Null();
        } else {
            source = ParseQueryExpression();
        }
        return Make(PS_NT_INSERT, std::move(table), std::move(cols), std::move(source));
    }

    Node ParseUpdate() {
        ExpectWord("UPDATE");
        Node table = ParseTableName();
        ExpectWord("SET");
        Node sets = Make(PS_NT_SET_LIST);
        do {
            // The target is a single name without a table qualifier.
            Node col = ParseIdentifier();
            ExpectPunct("=");
            // The first "=" has already been consumed as the assignment, so "SET a = b = c"
            // assigns the result of the comparison b = c to a.
            Node value = AcceptWord("DEFAULT") ? Make(PS_NT_DEFAULT) : ParseCondition();
            sets->AddChild(Make(PS_NT_SET_CLAUSE, std::move(col), std::move(value)));
        } while (AcceptPunct(","));
        Node where = Null();
        if (AcceptWord("WHERE")) where = Make(PS_NT_WHERE_CLAUSE, ParseCondition());
        return Make(PS_NT_UPDATE, std::move(table), std::move(sets), std::move(where));
    }

    Node ParseDelete() {
        ExpectWord("DELETE");
        ExpectWord("FROM");
        Node table = ParseTableName();
        Node where = Null();
        if (AcceptWord("WHERE")) where = Make(PS_NT_WHERE_CLAUSE, ParseCondition());
        return Make(PS_NT_DELETE, std::move(table), std::move(where));
    }

    // ---- search conditions ---------------------------------------------------------------------
    // AND and OR chains are flat: one node with every operand as a child.
    Node ParseCondition() {
        DepthGuard g(*this);
        Node first = ParseAnd();
        if (!IsWord("OR")) return first;
        Node n = Make(PS_NT_OR, std::move(first));
        while (AcceptWord("OR")) n->AddChild(ParseAnd());
        return n;
    }

    Node ParseAnd() {
        Node first = ParseNot();
        if (!IsWord("AND")) return first;
        Node n = Make(PS_NT_AND, std::move(first));
        while (AcceptWord("AND")) n->AddChild(ParseNot());
        return n;
    }

    // NOT applies to the whole predicate after it: "NOT a = b AND c" becomes AND(NOT(a = b), c).
    // The guard is needed because a run of NOTs recurses here directly.
    Node ParseNot() {
        DepthGuard g(*this);
        if (AcceptWord("NOT")) return Make(PS_NT_NOT, ParseNot());
        return ParsePredicate();
    }

    static bool IsComparison(const Token& t) {
        return t.kind == T_PUNCT && (t.upper == "=" || t.upper == "<>" || t.upper == "!=" || t.upper == "<" ||
                                     t.upper == ">" || t.upper == "<=" || t.upper == ">=");
    }

    // Reads a value and then at most one predicate operator. Without an operator the value itself
    // is returned, and this is how plain values pass through ParseCondition. A second comparison,
    // as in "WHERE a = b = c", is left over and refused by the callers.
    Node ParsePredicate() {
        if (IsWord("EXISTS")) {
            Next();
            return Make(PS_NT_EXISTS, ParseSubquery());
        }
        Node left = ParseValueExpression();
        if (IsComparison(Peek())) {
            std::string op = Next().upper;
            // Both spellings of "not equal" are stored as "<>", so readers of the tree meet just
            // one.
            if (op == "!=") op = "<>";
            Node opNode = PSParseNode::MakeFlag(PS_FLAG_COMPARISON_OP, simba_wstring(op));
            // After a comparison operator these words have to be followed by a subquery in
            // parentheses; a value list is refused.
            if (IsWord("ALL") || IsWord("ANY") || IsWord("SOME")) {
                const Token& q = Next();
                PSFlagValue f = q.upper == "ALL" ? PS_FLAG_ALL : (q.upper == "ANY" ? PS_FLAG_ANY : PS_FLAG_SOME);
                Node quant = PSParseNode::MakeFlag(f, simba_wstring(q.upper));
                return Make(PS_NT_QUANTIFIED_COMPARISON, std::move(left), std::move(opNode), std::move(quant),
                            ParseSubquery());
            }
            return Make(PS_NT_COMPARISON, std::move(left), std::move(opNode), ParseValueExpression());
        }
        if (IsWord("IS")) {
            Next();
            bool neg = AcceptWord("NOT");
            // IS is followed only by NULL or NOT NULL; forms such as IS TRUE are refused.
            ExpectWord("NULL");
            return Make(PS_NT_IS_NULL, std::move(left), NotFlagOrNull(neg));
        }
        bool neg = false;
        // Looks one token further before taking NOT, so it is consumed only when it belongs to one
        // of these three predicates.
        if (IsWord("NOT") && (IsWord("BETWEEN", 1) || IsWord("IN", 1) || IsWord("LIKE", 1))) {
            Next();
            neg = true;
        }
        if (AcceptWord("BETWEEN")) {
            // The bounds are value expressions, which don't consume AND. In "a BETWEEN 1 AND 2 AND
            // b" the first AND is taken here and the second by ParseAnd, giving AND(BETWEEN(a, 1,
            // 2), b).
            Node low = ParseValueExpression();
            ExpectWord("AND");
            Node high = ParseValueExpression();
            return Make(PS_NT_BETWEEN, std::move(left), NotFlagOrNull(neg), std::move(low), std::move(high));
        }
        if (AcceptWord("IN")) {
            Node list;
            if (IsPunct("(") && SelectAfterParens(1)) {
                list = ParseSubquery();
            } else {
                ExpectPunct("(");
                list = Make(PS_NT_VALUE_LIST);
                do {
                    list->AddChild(ParseValueExpression());
                } while (AcceptPunct(","));
                ExpectPunct(")");
            }
            return Make(PS_NT_IN, std::move(left), NotFlagOrNull(neg), std::move(list));
        }
        if (AcceptWord("LIKE")) {
            Node pattern = ParseValueExpression();
            Node esc = Null();
            if (AcceptWord("ESCAPE")) {
                // The plain ESCAPE clause and the ODBC form in braces fill the same fourth child,
                // so the tree doesn't show which one was written.
                esc = ParseValueExpression();
            } else if (IsPunct("{") && IsWord("ESCAPE", 1)) {
                Next();
                Next();
                esc = ParseValueExpression();
                ExpectPunct("}");
            }
            return Make(PS_NT_LIKE, std::move(left), NotFlagOrNull(neg), std::move(pattern), std::move(esc));
        }
        if (neg) SyntaxError(Peek().pos, "predicate expected after NOT");
        return left;
    }

    // "(" query expression ")" as written.
    Node ParseSubquery() {
        ExpectPunct("(");
        Node q = ParseQueryExpression();
        ExpectPunct(")");
        return Make(PS_NT_PARENTHESIZED, std::move(q));
    }

    // ---- value expressions ---------------------------------------------------------------------
    Node ParseValueExpression() {
        Node left = ParseTerm();
        for (;;) {
            PSNonTerminalType type;
            if (IsPunct("+")) type = PS_NT_ADD;
            else if (IsPunct("-")) type = PS_NT_SUBTRACT;
            else if (IsPunct("||")) type = PS_NT_CONCAT;
            else return left;
            Next();
            Node right = ParseTerm();
            left = Make(type, std::move(left), std::move(right));
        }
    }

    Node ParseTerm() {
        Node left = ParseFactor();
        for (;;) {
            PSNonTerminalType type;
            if (IsPunct("*")) type = PS_NT_MULTIPLY;
            else if (IsPunct("/")) type = PS_NT_DIVIDE;
            else return left;
            Next();
            Node right = ParseFactor();
            left = Make(type, std::move(left), std::move(right));
        }
    }

    // A sign binds tighter than "*", so "-a * b" becomes MULTIPLY(NEGATE(a), b). Number literals
    // are unsigned, so -5 is a NEGATE node over the literal 5.
    Node ParseFactor() {
        DepthGuard g(*this);
        if (AcceptPunct("-")) return Make(PS_NT_NEGATE, ParseFactor());
        if (AcceptPunct("+")) return Make(PS_NT_UNARY_PLUS, ParseFactor());
        return ParsePrimary();
    }

    // The order of the tests matters: a word before a dot is a name, then come the fixed literals
    // and CASE, then typed literals, function calls, functions without parentheses and, last,
    // column names. A test moved up could take words that a later one is meant for.
    Node ParsePrimary() {
        DepthGuard g(*this);
        // t stays valid after Next(), so its text and upper form can still be read once the token
        // is consumed.
        const Token& t = Peek();
        switch (t.kind) {
            case T_EOF:
                SyntaxError(t.pos, "unexpected end of statement");
            case T_STRING:
                Next();
                return PSParseNode::MakeLiteral(PS_LITERAL_CHARSTR, W(t.text));
            case T_NSTRING:
                Next();
                return PSParseNode::MakeLiteral(PS_LITERAL_NATIONAL_CHARSTR, W(t.text));
            case T_HEX:
                Next();
                return PSParseNode::MakeLiteral(PS_LITERAL_HEXSTR, W(t.text));
            case T_INT:
                Next();
                return PSParseNode::MakeLiteral(PS_LITERAL_USINT, W(t.text));
            case T_DEC:
                Next();
                return PSParseNode::MakeLiteral(PS_LITERAL_DECIMAL, W(t.text));
            case T_APPROX:
                Next();
                return PSParseNode::MakeLiteral(PS_LITERAL_APPROXNUM, W(t.text));
            case T_PARAM:
                Next();
                return std::make_unique<PSParseNode>(PS_DT_PARAMETER, simba_wstring("?"));
            case T_PUNCT:
                if (t.upper == "(") {
                    // Only the very next token is checked, not a run of parentheses. In "((SELECT
                    // 1) + 2)" the outer pair thus goes to ParseCondition, which meets the
                    // subquery as the first operand of the sum.
                    if (IsWord("SELECT", 1)) return ParseSubquery();
                    Next();
                    Node inner = ParseCondition();
                    ExpectPunct(")");
                    return Make(PS_NT_PARENTHESIZED, std::move(inner));
                }
                if (t.upper == "{") return ParseEscape();
                SyntaxError(t.pos, "value expected");
            case T_QIDENT:
                return ParseColumnReference();
            case T_WORD:
                break;
        }
        const std::string& u = t.upper;
        // A word before "." qualifies a name, whatever the word.
        if (IsPunct(".", 1)) return ParseColumnReference();
        if (u == "NULL") {
            Next();
            return PSParseNode::MakeLiteral(PS_LITERAL_NULL, "NULL");
        }
        if (u == "TRUE" || u == "FALSE" || u == "UNKNOWN") {
            Next();
            return PSParseNode::MakeLiteral(PS_LITERAL_BOOLEAN, simba_wstring(u));
        }
        if (u == "CASE") return ParseCase();
        // DATE, TIME and TIMESTAMP aren't reserved. Only a string right after them makes a
        // literal; otherwise DATE(x) is a function call and a lone DATE is a column.
        if ((u == "DATE" || u == "TIME" || u == "TIMESTAMP") && Peek(1).kind == T_STRING) {
            Next();
            const Token& s = Next();
            PSLiteralType lt = u == "DATE" ? PS_LITERAL_DATE : (u == "TIME" ? PS_LITERAL_TIME : PS_LITERAL_TIMESTAMP);
            return PSParseNode::MakeLiteral(lt, W(s.text));
        }
        if (u == "INTERVAL" && (Peek(1).kind == T_STRING || IsPunct("+", 1) || IsPunct("-", 1))) {
            return ParseIntervalLiteral();
        }
        // Any word before "(" names a function here, keywords included (LEFT, RIGHT, INSERT ...):
        // the keywords that open other constructs were taken above or by the callers.
        if (IsPunct("(", 1)) return ParseFunctionCall(false);
        static const char* const kNiladic[] = {"CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP",
                                               "LOCALTIME",    "LOCALTIMESTAMP", "CURRENT_USER",
                                               "SESSION_USER", "SYSTEM_USER",  "USER"};
        // These functions are written without parentheses. The same word before "(" was already
        // taken as a function call above, and one before a dot as a name. The spelling of the text
        // is kept.
        for (const char* n : kNiladic) {
            if (u == n) {
                Next();
                Node f = Make(PS_NT_NILADIC_FN);
                f->SetStringValue(W(t.text));
                return f;
            }
        }
        // A reserved word that got this far is refused by ParseNamePart; any other word is a
        // column.
        return ParseColumnReference();
    }

    // Up to four parts: in c.s.t.a the last is the column and the three before it form the table
    // name. A fifth part is refused.
    Node ParseColumnReference() {
        std::vector<Node> ids;
        ids.push_back(ParseNamePart(false));
        while (AcceptPunct(".")) {
            if (ids.size() == 4) SyntaxError(Peek().pos, "too many name parts");
            ids.push_back(ParseNamePart(true));
        }
        Node column = std::move(ids.back());
        // The column has just been moved out of the last element. The empty pointer has to go
        // before TableNameFromParts, which goes by the size and takes the last element as the
        // table.
        ids.pop_back();
        Node table = Null();
        if (!ids.empty()) table = TableNameFromParts(ids);
        return Make(PS_NT_COLUMN_REFERENCE, std::move(table), std::move(column));
    }

    Node ParseCase() {
        ExpectWord("CASE");
        Node operand = Null();
        // An operand before the first WHEN makes this the simple form, "CASE x WHEN 1 THEN ...",
        // whose WHEN parts are values to compare with it. Without an operand they are conditions.
        if (!IsWord("WHEN")) operand = ParseValueExpression();
        Node whens = Make(PS_NT_WHEN_LIST);
        while (AcceptWord("WHEN")) {
            Node cond = operand->IsNull() ? ParseCondition() : ParseValueExpression();
            ExpectWord("THEN");
            Node result = ParseCondition();
            whens->AddChild(Make(PS_NT_WHEN, std::move(cond), std::move(result)));
        }
        // CASE with only an ELSE is refused, so the WHEN list in the tree is never empty.
        if (whens->GetChildCount() == 0) SyntaxError(Peek().pos, "WHEN expected");
        Node elseNode = Null();
        if (AcceptWord("ELSE")) elseNode = ParseCondition();
        ExpectWord("END");
        return Make(PS_NT_CASE, std::move(operand), std::move(whens), std::move(elseNode));
    }

    // INTERVAL [+|-] 'text' qualifier
    Node ParseIntervalLiteral() {
        ExpectWordAny();  // INTERVAL
        std::u16string sign;
        if (AcceptPunct("-")) sign.push_back(u'-');
        else AcceptPunct("+");
        if (Peek().kind != T_STRING) SyntaxError(Peek().pos, "interval text expected");
        // A minus written outside the quotes is moved into the text: -'5' is stored as -5. A plus
        // is dropped.
        std::u16string text = sign + Next().text;
        static const char* const kFields[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
        // The fields are listed from largest to smallest, so comparing two indexes tells which
        // unit is finer. The numbers 0 to 5 used below are positions in kFields, and kSingle has
        // to keep the same order.
        auto fieldIndex = [&](const Token& tok) {
            for (int i = 0; i < 6; ++i)
                if (tok.kind == T_WORD && tok.upper == kFields[i]) return i;
            return -1;
        };
        int start = fieldIndex(Peek());
        if (start < 0) SyntaxError(Peek().pos, "interval field expected");
        Next();
        // A precision that isn't written is passed on as 0.
        int leading = 0, fractional = 0;
        if (AcceptPunct("(")) {
            leading = ParseSmallInt();
            // Only SECOND takes two numbers: SECOND(2, 3) means leading 2 and fractional 3.
            if (start == 5 && AcceptPunct(",")) fractional = ParseSmallInt();
            ExpectPunct(")");
        }
        int end = -1;
        if (AcceptWord("TO")) {
            end = fieldIndex(Peek());
            // Also catches a word that is no field, because its index -1 is below any start. The
            // end has to be a finer unit than the start, so DAY TO DAY and HOUR TO DAY are
            // refused.
            if (end <= start) SyntaxError(Peek().pos, "bad interval qualifier");
            Next();
            if (end == 5 && AcceptPunct("(")) {
                fractional = ParseSmallInt();
                ExpectPunct(")");
            }
        }
        // YEAR..MONTH or DAY..SECOND only.
        if (end >= 0 && ((start <= 1) != (end <= 1))) SyntaxError(Peek().pos, "bad interval qualifier");
        static const PSLiteralType kSingle[] = {PS_LITERAL_INTERVAL_YEAR, PS_LITERAL_INTERVAL_MONTH,
                                                PS_LITERAL_INTERVAL_DAY,  PS_LITERAL_INTERVAL_HOUR,
                                                PS_LITERAL_INTERVAL_MINUTE, PS_LITERAL_INTERVAL_SECOND};
        PSLiteralType lt = kSingle[start];
        if (end >= 0) {
            if (start == 0) lt = PS_LITERAL_INTERVAL_YEAR_TO_MONTH;
            else if (start == 2) lt = end == 3 ? PS_LITERAL_INTERVAL_DAY_TO_HOUR
                                    : end == 4 ? PS_LITERAL_INTERVAL_DAY_TO_MINUTE
                                               : PS_LITERAL_INTERVAL_DAY_TO_SECOND;
            else if (start == 3) lt = end == 4 ? PS_LITERAL_INTERVAL_HOUR_TO_MINUTE : PS_LITERAL_INTERVAL_HOUR_TO_SECOND;
            else if (start == 4) lt = PS_LITERAL_INTERVAL_MINUTE_TO_SECOND;
            else SyntaxError(Peek().pos, "bad interval qualifier");
        }
        Node lit = PSParseNode::MakeLiteral(lt, W(text));
        lit->SetPrecisions(leading, fractional);
        return lit;
    }

    void ExpectWordAny() {
        if (Peek().kind != T_WORD) SyntaxError(Peek().pos, "keyword expected");
        Next();
    }

    // The limit of four digits keeps the value at 9999 or less, so the sum can't overflow an int.
    // T_INT tokens hold digits only; "12" gives 1 and then 1 * 10 + 2 = 12.
    int ParseSmallInt() {
        const Token& t = Peek();
        if (t.kind != T_INT || t.text.size() > 4) SyntaxError(t.pos, "small integer expected");
        Next();
        int v = 0;
        for (char16_t c : t.text) v = v * 10 + (c - u'0');
        return v;
    }

    // ---- ODBC escapes --------------------------------------------------------------------------
    Node ParseEscape() {
        ExpectPunct("{");
        const Token& kw = Peek();
        if (kw.kind != T_WORD) SyntaxError(kw.pos, "escape keyword expected");
        Node out;
        if (kw.upper == "FN") {
            Next();
            // The parenthesis is required, so {fn CURRENT_DATE} without one is refused.
            if (Peek().kind != T_WORD || !IsPunct("(", 1)) SyntaxError(Peek().pos, "function expected");
            // Words that open another construct where a bare call would stand (SELECT DISTINCT(a),
            // x = ANY(...), NULL(...)) name no scalar function: a call under such a name could not be
            // written back as plain SQL without changing what it means.
            static const std::unordered_set<std::string> kNotFunctions = {
                "ALL", "ANY", "CASE", "DISTINCT", "EXISTS", "FALSE", "NULL", "SELECT", "SOME", "TRUE", "UNIQUE", "UNKNOWN"};
            if (kNotFunctions.count(Peek().upper) != 0) SyntaxError(Peek().pos, "function expected");
            out = ParseFunctionCall(true);
        } else if (kw.upper == "D" || kw.upper == "T" || kw.upper == "TS") {
            Next();
            if (Peek().kind != T_STRING) SyntaxError(Peek().pos, "literal text expected");
            PSLiteralType lt = kw.upper == "D" ? PS_LITERAL_DATE : (kw.upper == "T" ? PS_LITERAL_TIME : PS_LITERAL_TIMESTAMP);
            out = PSParseNode::MakeLiteral(lt, W(Next().text));
        } else if (kw.upper == "INTERVAL") {
            out = ParseIntervalLiteral();
        } else {
            SyntaxError(kw.pos, "unsupported escape");
        }
        ExpectPunct("}");
        return out;
    }

    // name "(" ... ")" at a word followed by "(". inEscape: inside {fn}, where any word names a
    // function (LEFT, INSERT, CHAR, USER ...).
    Node ParseFunctionCall(bool inEscape) {
        DepthGuard g(*this);
        const Token& nameTok = Next();
        // Special forms are chosen by the upper-cased name, while an ordinary function keeps the
        // spelling of the source in its node.
        const std::string u = nameTok.upper;
        simba_wstring name = W(nameTok.text);
        ExpectPunct("(");
        // From here on the opening parenthesis is consumed, and each Finish method has to consume
        // the closing one.
        if (u == "CAST") return FinishCast(std::move(name));
        if (u == "CONVERT") return FinishConvert();
        if (u == "COUNT" || u == "SUM" || u == "AVG" || u == "MIN" || u == "MAX") return FinishAggregate(u);
        if (u == "COALESCE" || u == "NULLIF") {
            Node args = ParseArguments();
            // NULLIF takes exactly two arguments and COALESCE at least one.
            if (args->GetChildCount() < (u == "NULLIF" ? 2u : 1u) || (u == "NULLIF" && args->GetChildCount() != 2))
                SyntaxError(Peek().pos, "wrong number of arguments");
            return Make(u == "NULLIF" ? PS_NT_NULLIF : PS_NT_COALESCE, std::move(args));
        }
        if (u == "EXTRACT") {
            const Token& f = Peek();
            static const char* const kFields[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND",
                                                  "TIMEZONE_HOUR", "TIMEZONE_MINUTE"};
            bool ok = false;
            for (const char* k : kFields) ok = ok || (f.kind == T_WORD && f.upper == k);
            if (!ok) SyntaxError(f.pos, "datetime field expected");
            Next();
            // f still refers to the field word, although Next() has moved on.
            Node field = PSParseNode::MakeFlag(PS_FLAG_DATETIME_FIELD, simba_wstring(f.upper));
            ExpectWord("FROM");
            Node v = ParseValueExpression();
            ExpectPunct(")");
            return Make(PS_NT_EXTRACT, std::move(field), std::move(v));
        }
        if (u == "TRIM") return FinishTrim();
        if (u == "SUBSTRING" || u == "POSITION") {
            // The SQL-92 keyword forms; the comma forms are ordinary functions.
            std::size_t save = m_p;
            // Has to be a value expression: ParseCondition would take "a IN b" in POSITION(a IN b)
            // as an IN predicate.
            Node first = ParseValueExpression();
            if (u == "SUBSTRING" && AcceptWord("FROM")) {
                Node start = ParseValueExpression();
                Node len = Null();
                if (AcceptWord("FOR")) len = ParseValueExpression();
                ExpectPunct(")");
                return Make(PS_NT_SUBSTRING, std::move(first), std::move(start), std::move(len));
            }
            if (u == "POSITION" && AcceptWord("IN")) {
                Node hay = ParseValueExpression();
                ExpectPunct(")");
                return Make(PS_NT_POSITION, std::move(first), std::move(hay));
            }
            // No keyword followed, so this is the comma form. The first argument is dropped and
            // read again by ParseArguments, which unlike the call above also accepts conditions.
            // The depth count needs no reset because the guards have already released their
            // levels.
            m_p = save;
        }
        Node args;
        // The unit keyword is stored in upper case under a type of its own. Left to
        // ParseArguments, SQL_TSI_DAY would become a column reference. With any other first
        // argument the call is treated as an ordinary function.
        if ((u == "TIMESTAMPADD" || u == "TIMESTAMPDIFF") && Peek().kind == T_WORD &&
            Peek().upper.compare(0, 8, "SQL_TSI_") == 0) {
            args = Make(PS_NT_PARAMETER_LIST);
            args->AddChild(std::make_unique<PSParseNode>(PS_DT_INTERVAL_DATATYPE, W(AsciiUpperText(Next().text))));
            while (AcceptPunct(",")) args->AddChild(ParseCondition());
            ExpectPunct(")");
        } else {
            args = ParseArguments();
        }
        (void)inEscape;
        Node fnName = std::make_unique<PSParseNode>(PS_DT_SCALARORAGGRFN, name);
        return Make(PS_NT_SCALAR_FN, std::move(fnName), std::move(args));
    }

    // After "(": arguments up to and including ")".
    Node ParseArguments() {
        Node args = Make(PS_NT_PARAMETER_LIST);
        if (AcceptPunct(")")) return args;
        do {
            args->AddChild(ParseCondition());
        } while (AcceptPunct(","));
        ExpectPunct(")");
        return args;
    }

    Node FinishAggregate(const std::string& u) {
        PSNonTerminalType type = u == "COUNT" ? PS_NT_COUNT
                               : u == "SUM"   ? PS_NT_SUM
                               : u == "AVG"   ? PS_NT_AVG
                               : u == "MIN"   ? PS_NT_MIN
                                              : PS_NT_MAX;
        // Only COUNT accepts the star; SUM(*) is refused as a missing value. The star takes the
        // argument's place behind a null quantifier, so an aggregate always has two children.
        if (type == PS_NT_COUNT && AcceptPunct("*")) {
            ExpectPunct(")");
            return Make(type, Null(), Make(PS_NT_ALL_COLUMNS));
        }
        Node quant = Null();
        if (AcceptWord("DISTINCT")) quant = PSParseNode::MakeFlag(PS_FLAG_DISTINCT, "DISTINCT");
        else if (AcceptWord("ALL")) quant = PSParseNode::MakeFlag(PS_FLAG_ALL, "ALL");
        Node arg = ParseValueExpression();
        ExpectPunct(")");
        return Make(type, std::move(quant), std::move(arg));
    }

    // Accepts TRIM(x), TRIM('a' FROM x), TRIM(LEADING FROM x) and TRIM(LEADING 'a' FROM x). The
    // children are the side, the character and the value; the first two are null nodes when not
    // written.
    Node FinishTrim() {
        Node spec = Null();
        if (IsWord("BOTH") || IsWord("LEADING") || IsWord("TRAILING")) {
            const Token& s = Next();
            PSFlagValue f = s.upper == "BOTH" ? PS_FLAG_BOTH : (s.upper == "LEADING" ? PS_FLAG_LEADING : PS_FLAG_TRAILING);
            spec = PSParseNode::MakeFlag(f, simba_wstring(s.upper));
        }
        Node ch = Null();
        Node value;
        if (!spec->IsNull() && AcceptWord("FROM")) {
            value = ParseValueExpression();
        } else {
            // Whether this is the character or the value is known only from the next word: with
            // FROM it was the character, without FROM the value.
            Node first = ParseValueExpression();
            if (AcceptWord("FROM")) {
                ch = std::move(first);
                value = ParseValueExpression();
            } else {
                // Once a side is given, FROM is required, so TRIM(LEADING x) is refused.
                if (!spec->IsNull()) SyntaxError(Peek().pos, "FROM expected");
                value = std::move(first);
            }
        }
        ExpectPunct(")");
        return Make(PS_NT_TRIM, std::move(spec), std::move(ch), std::move(value));
    }

    // A data type: one or more words, then optional parameters.
    void ParseTypeInto(PSParseNode& args) {
        if (Peek().kind != T_WORD && Peek().kind != T_QIDENT) SyntaxError(Peek().pos, "type name expected");
        const Token& first = Next();
        std::u16string text = first.text;
        bool quoted = first.kind == T_QIDENT;
        // Multi-word names: DOUBLE PRECISION, CHARACTER VARYING, TIMESTAMP WITH TIME ZONE, INTERVAL DAY TO SECOND.
        while (!quoted && Peek().kind == T_WORD && !IsPunct("(") &&
               (Peek().upper == "PRECISION" || Peek().upper == "VARYING" || Peek().upper == "WITH" ||
                Peek().upper == "WITHOUT" || Peek().upper == "TIME" || Peek().upper == "ZONE" ||
                Peek().upper == "CHARACTER" || Peek().upper == "CHAR" || Peek().upper == "YEAR" ||
                Peek().upper == "MONTH" || Peek().upper == "DAY" || Peek().upper == "HOUR" ||
                Peek().upper == "MINUTE" || Peek().upper == "SECOND" || Peek().upper == "TO")) {
            // The words are joined with one blank each, whatever blanks or comments stood between
            // them in the source. A quoted type name is complete in itself and takes no further
            // words.
            text += u" ";
            text += Next().text;
        }
        Node type = PSParseNode::MakeIdentifier(W(text), quoted);
        // Marks the identifier as a type, since otherwise it would look like any other name among
        // the arguments.
        type->SetTypeName(true);
        args.AddChild(std::move(type));
        if (AcceptPunct("(")) {
            do {
                const Token& p = Peek();
                if (p.kind != T_INT) SyntaxError(p.pos, "type parameter expected");
                args.AddChild(PSParseNode::MakeLiteral(PS_LITERAL_USINT, W(Next().text)));
            } while (AcceptPunct(","));
            ExpectPunct(")");
        }
    }

    Node FinishCast(simba_wstring name) {
        Node args = Make(PS_NT_PARAMETER_LIST);
        args->AddChild(ParseCondition());
        ExpectWord("AS");
        ParseTypeInto(*args);
        ExpectPunct(")");
        Node fnName = std::make_unique<PSParseNode>(PS_DT_SCALARORAGGRFN, simba_wstring("CAST"));
        (void)name;
        return Make(PS_NT_CAST_FN, std::move(fnName), std::move(args));
    }

    // CONVERT(value, SQL_type): a CAST to the ODBC type keyword.
    Node FinishConvert() {
        Node args = Make(PS_NT_PARAMETER_LIST);
        args->AddChild(ParseCondition());
        ExpectPunct(",");
        ParseTypeInto(*args);
        ExpectPunct(")");
        Node fnName = std::make_unique<PSParseNode>(PS_DT_SCALARORAGGRFN, simba_wstring("CAST"));
        return Make(PS_NT_CAST_FN, std::move(fnName), std::move(args));
    }

    // Never changed after construction, because references to its tokens are held throughout. It
    // must end with T_EOF, which Lexer::Run ensures.
    std::vector<Token> m_t;
    // Index of the current token, always below m_t.size(). Only Next() moves it forward, and
    // ParseFunctionCall sets it back once.
    std::size_t m_p = 0;
    // Number of DepthGuard objects alive at the moment.
    int m_depth = 0;
};

}  // namespace

PSParseTree::PSParseTree(const simba_wstring& sql) {
    // The Lexer keeps only a reference to the text, so it is created and run in a single
    // expression: even a temporary string lives until the expression ends. The tokens own copies
    // of their text and need neither afterwards.
    std::vector<Token> toks = Lexer(sql.GetU16()).Run();
    Parser parser(std::move(toks));
    // Reached only if the whole text was read. An error leaves through the constructor, so no tree
    // object exists for a refused statement.
    m_root = parser.ParseStatement();
}

}  // namespace SQLEngine
}  // namespace Simba
