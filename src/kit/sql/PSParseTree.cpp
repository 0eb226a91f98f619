/*
 * Builds and links the nodes of the SQL parse tree. The factories set data type and text through
 * the constructor, then fill in the field their kind needs, if any. A node owns its children, and
 * a parent reads a child's height only when the child is attached, so subtrees have to be complete
 * before they are linked. A wrong node kind, a bad index, a null child or too much height raises
 * SEInvalidParseTreeException.
 */
#include "sql/PSParseTree.h"

#include <string>

namespace Simba {
namespace SQLEngine {

namespace {
[[noreturn]] void ThrowBadTree(const char* what) {
    throw SEInvalidParseTreeException({simba_wstring("PSParseNode"), simba_wstring(what)});
}
}  // namespace

PSParseNode::PSParseNode(PSDataType dataType, simba_wstring text) : m_dataType(dataType), m_text(std::move(text)) {}

std::unique_ptr<PSParseNode> PSParseNode::MakeNull() { return std::make_unique<PSParseNode>(PS_DT_NULL); }

std::unique_ptr<PSParseNode> PSParseNode::MakeNonTerminal(PSNonTerminalType type) {
    auto n = std::make_unique<PSParseNode>(PS_DT_NONTERMINAL);
    n->m_ntType = type;
    return n;
}

std::unique_ptr<PSParseNode> PSParseNode::MakeFlag(PSFlagValue flag, simba_wstring text) {
    auto n = std::make_unique<PSParseNode>(PS_DT_FLAG, std::move(text));
    n->m_flag = flag;
    return n;
}

std::unique_ptr<PSParseNode> PSParseNode::MakeLiteral(PSLiteralType type, simba_wstring text) {
    // The range test relies on the interval types being contiguous, 10 to 22:
    // PS_LITERAL_INTERVAL_DAY_TO_SECOND (16) gives PS_DT_INTERVAL_LITERAL, while
    // PS_LITERAL_BOOLEAN (23) gives PS_DT_LITERAL.
    auto n = std::make_unique<PSParseNode>(type >= PS_LITERAL_INTERVAL_YEAR && type <= PS_LITERAL_INTERVAL_SECOND
                                               ? PS_DT_INTERVAL_LITERAL
                                               : PS_DT_LITERAL,
                                           std::move(text));
    n->m_literalType = type;
    return n;
}

std::unique_ptr<PSParseNode> PSParseNode::MakeIdentifier(simba_wstring name, bool quoted) {
    auto n = std::make_unique<PSParseNode>(PS_DT_IDENTIFIER, std::move(name));
    n->m_quoted = quoted;
    return n;
}

PSNonTerminalType PSParseNode::GetNonTerminalType() const {
    if (m_dataType != PS_DT_NONTERMINAL) ThrowBadTree("not a non-terminal");
    return m_ntType;
}

PSParseNode* PSParseNode::GetAsNonTerminalParseNode() {
    if (m_dataType != PS_DT_NONTERMINAL) ThrowBadTree("not a non-terminal");
    return this;
}

PSParseNode* PSParseNode::GetChild(std::size_t index) const {
    if (index >= m_children.size()) ThrowBadTree("child index out of range");
    return m_children[index].get();
}

void PSParseNode::SetChild(std::size_t index, std::unique_ptr<PSParseNode> child) {
    if (index >= m_children.size()) ThrowBadTree("child index out of range");
    // An absent part has to be a MakeNull node, so callers of GetChild need no null test.
    if (!child) ThrowBadTree("null child");
    m_children[index] = std::move(child);
    if (m_children[index]->m_height + 1 > m_height) m_height = m_children[index]->m_height + 1;
    if (m_height > PSParseTree::MAX_TREE_HEIGHT) ThrowBadTree("statement nested too deeply");
}

void PSParseNode::AddChild(std::unique_ptr<PSParseNode> child) {
    if (!child) ThrowBadTree("null child");
    if (child->m_height + 1 > m_height) m_height = child->m_height + 1;
    // A child of height 999 still fits, giving 1000; one of height 1000 would give 1001 and is
    // refused before it is linked.
    if (m_height > PSParseTree::MAX_TREE_HEIGHT) ThrowBadTree("statement nested too deeply");
    m_children.push_back(std::move(child));
}

}  // namespace SQLEngine
}  // namespace Simba
