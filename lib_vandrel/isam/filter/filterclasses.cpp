// The filter tree: node construction, the walk of *AND/*OR chains, and range folding. The SQL each node
// renders is in filtersql.cpp.

#include "lib_vandrel/isam/filter/filterclasses.h"

#include <strings.h>

#include <algorithm>

namespace vandrel {

namespace {

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace

void FoldRangeRelations(tRelationList &list) {
    // Each pass marks its own operator alone; the counterpart gets its mark when the outer loop
    // reaches it. QTY *GE 5 *AND QTY *LE 5 thus becomes QTY = 5 AND QTY = 5.
    for (size_t r = 0; r < list.size(); ++r) {
        const tRelationRef &ref = list[r];
        for (size_t s = 0; s < list.size(); ++s) {
            const tRelationRef &other = list[s];
            if (r == s)
                continue;
            // Nodes without a text of their own cannot be told apart by it: %SST(A 1 2) and %SST(B
            // 1 2) both give an empty text and would pass for the same operand.
            std::string_view name = ref.Left->GetText();
            if (name.empty() || !EqualNoCase(name, other.Left->GetText()) ||
                ref.Value->GetText() != other.Value->GetText())
                continue;
            if ((ref.Operator->IsGE() && other.Operator->IsLE()) ||
                (ref.Operator->IsLE() && other.Operator->IsGE()))
                ref.Operator->SetFolded();
        }
    }
}

tFLTMain::tFLTMain(tISAMFile *file, tFilterNodePtr child) : tFilterElement(file), m_child(std::move(child)) {
    SetDepthOver(m_child.get());
}

// The marks are set on the operator nodes of the tree, so this has to run before rendering for the
// equalities to reach the SQL.
void tFLTMain::CollectRelations(tRelationList &list) {
    m_child->CollectRelations(list);
    FoldRangeRelations(list);
}

tFLTLogical::tFLTLogical(tISAMFile *file, tFilterNodePtr left, tFilterNodePtr right, const char *sql)
    : tFilterElement(file), m_left(std::move(left)), m_right(std::move(right)), m_sql(sql) {
    // With operands of depth 1, a *AND (b *AND c) has depth 2 however long the chain grows, while
    // a *AND (b *OR c) has 3.
    SetDepthOver(m_left.get());
    // A link of the same chain is walked, not recursed into.
    if (Next() != nullptr)
        m_depth = std::max(m_depth, m_right->GetDepth());
    else
        SetDepthOver(m_right.get());
}

// Left to the members, deletion would nest one destructor call per link. Each link gives up its
// right child before the assignment to rest deletes it, so its own destructor finds nothing to
// walk.
tFLTLogical::~tFLTLogical() {
    tFilterNodePtr rest = std::move(m_right);
    while (auto *link = dynamic_cast<tFLTLogical *>(rest.get())) {
        if (link->m_sql != m_sql)
            break;
        tFilterNodePtr next = std::move(link->m_right);
        rest = std::move(next);
    }
}

// The kind is compared by the address of the SQL literal, not by its characters, so the nodes of
// one kind must share one literal.
tFLTLogical *tFLTLogical::Next() const {
    auto *link = dynamic_cast<tFLTLogical *>(m_right.get());
    return link != nullptr && link->m_sql == m_sql ? link : nullptr;
}

// Serves *AND chains alone: in x *GE 5 *OR x *LE 5 either side suffices, and folding that to x = 5
// would lose rows. For a *AND (b *AND c) the loop visits a, then b, and takes c as the right side
// of the last link.
void tFLTLogical::CollectOperands(tRelationList &list) {
    const tFLTLogical *link = this;
    for (;;) {
        link->m_left->CollectRelations(list);
        const tFLTLogical *next = link->Next();
        if (next == nullptr) {
            link->m_right->CollectRelations(list);
            return;
        }
        link = next;
    }
}

tFLTRelation::tFLTRelation(tISAMFile *file, tFilterNodePtr left, tFilterNodePtr op, tFilterNodePtr right)
    : tFilterElement(file), m_left(std::move(left)), m_operator(std::move(op)), m_right(std::move(right)) {
    SetDepthOver(m_left.get());
    SetDepthOver(m_right.get());
}

// The constant has to stand on the right, so 5 *LE X is not recorded; nor is a bound in
// parentheses or under a sign node, which do not report themselves as constants.
void tFLTRelation::CollectRelations(tRelationList &list) {
    if ((m_operator->IsGE() || m_operator->IsLE()) && m_right->IsConstant())
        list.push_back({m_left.get(), m_operator.get(), m_right.get()});
}

bool tFLTRelation::IsTranslatable() const {
    return m_left->IsTranslatable() && m_right->IsTranslatable();
}

tFLTLogicalNot::tFLTLogicalNot(tISAMFile *file, tFilterNodePtr child)
    : tFilterElement(file), m_child(std::move(child)) {
    SetDepthOver(m_child.get());
}

tFLTSignOper::tFLTSignOper(tISAMFile *file, tFilterNodePtr sign, tFilterNodePtr operand)
    : tFilterElement(file), m_sign(std::move(sign)), m_operand(std::move(operand)) {
    SetDepthOver(m_operand.get());
}

tFLTMathOp::tFLTMathOp(tISAMFile *file, tFilterNodePtr left, tFilterNodePtr op, tFilterNodePtr right,
                       tFilterNodePtr sign)
    : tNotSupported(file), m_left(std::move(left)), m_operator(std::move(op)), m_right(std::move(right)),
      m_sign(std::move(sign)) {
    SetDepthOver(m_left.get());
    SetDepthOver(m_right.get());
}

tFLTReal::tFLTReal(tISAMFile *file, std::string_view integerPart, std::string_view fraction)
    : tFilterElement(file), m_text(integerPart) {
    m_text += ".";
    m_text.Append(tString(fraction));
}

tFLTNumber::tFLTNumber(tISAMFile *file, std::string_view text) : tFilterElement(file), m_text(text) {}

tFLTString::tFLTString(tISAMFile *file, std::string_view text) : tFilterElement(file), m_text(text) {}

tFLTIdent::tFLTIdent(tISAMFile *file, std::string_view name) : tFilterElement(file), m_name(name) {}

tFLTNested::tFLTNested(tISAMFile *file, tFilterNodePtr child)
    : tFilterElement(file), m_child(std::move(child)) {
    SetDepthOver(m_child.get());
}

tFLTSubs::tFLTSubs(tISAMFile *file, tFilterNodePtr text, tFilterNodePtr start, tFilterNodePtr length)
    : tFilterElement(file), m_text(std::move(text)), m_start(std::move(start)), m_length(std::move(length)) {
    SetDepthOver(m_text.get());
    SetDepthOver(m_start.get());
    SetDepthOver(m_length.get());
}

tFLTFunction::tFLTFunction(tISAMFile *file, std::string_view name, std::unique_ptr<tFLTParam> arguments)
    : tFilterElement(file), m_name(name), m_arguments(std::move(arguments)) {
    SetDepthOver(m_arguments.get());
}

// Defaulted here because the unique_ptr needs the complete tFLTParam to delete it, and the header
// has only declared that type where this class stands.
tFLTFunction::~tFLTFunction() = default;

bool tFLTFunction::IsTranslatable() const {
    return m_arguments == nullptr || m_arguments->IsTranslatable();
}

bool tFLTFunction::IsBoolean() const {
    return m_name.CompareNoCase("EMPTY") == 0;
}

tFLTParam::tFLTParam(tISAMFile *file, tFilterNodePtr first, tFilterNodePtr rest, bool hasRest)
    : tFilterElement(file), m_first(std::move(first)), m_rest(std::move(rest)), m_hasRest(hasRest) {
    SetDepthOver(m_first.get());
    SetDepthOver(m_rest.get());
}

bool tFLTParam::IsTranslatable() const {
    if (m_first == nullptr || !m_first->IsTranslatable())
        return false;
    // m_rest is null both in f(x) and in f(x, ); m_hasRest tells them apart, so that the second is
    // refused.
    return !m_hasRest || (m_rest != nullptr && m_rest->IsTranslatable());
}

} // namespace vandrel
