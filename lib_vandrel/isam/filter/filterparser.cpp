/*
 * Turns the tokens into a tree by recursive descent with one token of look-ahead, held in
 * m_current. Parse loads the first token, then control runs down from conditions through
 * relations, sums and terms to factors, which start again at the top for parentheses and call
 * arguments. The parsing functions hand their node to the caller; null means failure with m_failed
 * set, except for an empty call argument. Two checks share kMaxDepth: tNesting counts the parser's
 * recursion, and Checked measures built nodes, which the loops can stack up without recursing.
 */
#include "lib_vandrel/isam/filter/filterparser.h"

#include <vector>

namespace vandrel {

namespace {

bool IsRelOp(tFilterToken t) {
    return t == FLT_EQ || t == FLT_NE || t == FLT_LT || t == FLT_LE || t == FLT_GT || t == FLT_GE ||
           t == FLT_CT;
}

bool IsAddOp(tFilterToken t) {
    return t == FLT_PLUS || t == FLT_CAT || t == FLT_MINUS;
}

bool IsMulOp(tFilterToken t) {
    return t == FLT_STAR || t == FLT_SLASH || t == FLT_PERCENT || t == FLT_POWER;
}

bool IsSign(tFilterToken t) {
    return t == FLT_PLUS || t == FLT_MINUS;
}

// Expects a token that IsRelOp accepts. Whatever has no case becomes a tFLTCT, so a new operator
// needs a case here as well as an entry there.
tFilterNodePtr MakeRelOp(tISAMFile *file, tFilterToken t) {
    switch (t) {
    case FLT_EQ:
        return std::make_unique<tFLTEQ>(file);
    case FLT_NE:
        return std::make_unique<tFLTNE>(file);
    case FLT_LT:
        return std::make_unique<tFLTLT>(file);
    case FLT_LE:
        return std::make_unique<tFLTLE>(file);
    case FLT_GT:
        return std::make_unique<tFLTGT>(file);
    case FLT_GE:
        return std::make_unique<tFLTGE>(file);
    default:
        return std::make_unique<tFLTCT>(file);
    }
}

// A plus gives a tFLTDummy, so a written sign fills the sign slot either way.
tFilterNodePtr MakeSign(tISAMFile *file, tFilterToken t) {
    if (t == FLT_MINUS)
        return std::make_unique<tFLTSignMinus>(file);
    return std::make_unique<tFLTDummy>(file);
}

} // namespace

void filterYaccClass::Advance() {
    m_current = m_lexer.Next();
}

// For optional tokens: without a match the token stays current and the parse goes on, whereas
// Expect fails it.
bool filterYaccClass::Accept(tFilterToken token) {
    if (m_current.Token != token)
        return false;
    Advance();
    return true;
}

bool filterYaccClass::Expect(tFilterToken token) {
    if (Accept(token))
        return true;
    m_failed = true;
    return false;
}

// A node over the limit is destroyed with its whole subtree, and the null result makes the callers
// give up.
tFilterNodePtr filterYaccClass::Checked(tFilterNodePtr node) {
    if (node != nullptr && node->GetDepth() > kMaxDepth) {
        m_failed = true;
        return nullptr;
    }
    return node;
}

// Good for one call per parser: the lexer is not rewound, so a second call would go on where the
// first stopped.
bool filterYaccClass::Parse() {
    m_root.reset();
    m_failed = false;
    m_nesting = 0;
    Advance();
    tFilterNodePtr condition = ParseCondition();
    // Text left after a complete condition is an error: A B parses A and stops at B.
    if (condition == nullptr || m_failed || m_current.Token != FLT_EOF)
        return false;
    m_root = std::make_unique<tFLTMain>(m_file, std::move(condition));
    return true;
}

// Condition -> Condition *OR Condition | Condition *AND Condition | Relation. The chains are read in a loop
// and built from their end, right-grouped.
tFilterNodePtr filterYaccClass::ParseCondition() {
    // Condition, relation, unary and factor each count one level, so a parenthesis costs four.
    // With the limit at 256, 63 nested parentheses fit, and the condition inside the 64th would be
    // level 257.
    tNesting nesting(*this);
    if (nesting.TooDeep()) {
        m_failed = true;
        return nullptr;
    }
    std::vector<tFilterNodePtr> terms;
    do {
        tFilterNodePtr term = ParseAndChain();
        if (term == nullptr)
            return nullptr;
        terms.push_back(std::move(term));
    } while (Accept(FLT_OR));
    tFilterNodePtr node = std::move(terms.back());
    // For A *OR B *OR C the node starts as C, i = 1 makes Or(B, C) and i = 0 makes Or(A, Or(B,
    // C)). A single term skips the loop and is returned as it is.
    for (size_t i = terms.size() - 1; i-- > 0 && node != nullptr;)
        node = Checked(std::make_unique<tFLTOr>(m_file, std::move(terms[i]), std::move(node)));
    return node;
}

// Sits below the *OR loop, which makes *AND bind tighter: A *OR B *AND C becomes Or(A, And(B, C)).
tFilterNodePtr filterYaccClass::ParseAndChain() {
    std::vector<tFilterNodePtr> terms;
    do {
        tFilterNodePtr term = ParseRelation();
        if (term == nullptr)
            return nullptr;
        terms.push_back(std::move(term));
    } while (Accept(FLT_AND));
    tFilterNodePtr node = std::move(terms.back());
    for (size_t i = terms.size() - 1; i-- > 0 && node != nullptr;)
        node = Checked(std::make_unique<tFLTAnd>(m_file, std::move(terms[i]), std::move(node)));
    return node;
}

// Relation -> Relation RelOp Relation, grouped to the right: the right side is a whole Relation again.
tFilterNodePtr filterYaccClass::ParseRelation() {
    tNesting nesting(*this);
    if (nesting.TooDeep()) {
        m_failed = true;
        return nullptr;
    }
    tFilterNodePtr left = ParseAdditive();
    if (left == nullptr || !IsRelOp(m_current.Token))
        return left;
    tFilterNodePtr op = MakeRelOp(m_file, m_current.Token);
    Advance();
    // Recursing for the right side makes A *EQ B *EQ C into A *EQ (B *EQ C), at the cost of one
    // nesting level per operator.
    tFilterNodePtr right = ParseRelation();
    if (right == nullptr)
        return nullptr;
    return Checked(std::make_unique<tFLTRelation>(m_file, std::move(left), std::move(op), std::move(right)));
}

// Relation -> Relation AddOp Term, grouped to the left.
tFilterNodePtr filterYaccClass::ParseAdditive() {
    tFilterNodePtr left = ParseUnary();
    while (left != nullptr && IsAddOp(m_current.Token)) {
        Advance();
        // The right side is a term, which takes no leading sign or *NOT: A + -B fails, while A *
        // -B parses. The node gets a tFLTDummy where the operator would go, so the tree does not
        // tell +, *CAT and - apart.
        tFilterNodePtr right = ParseTerm();
        if (right == nullptr)
            return nullptr;
        left = Checked(std::make_unique<tFLTMathOp>(m_file, std::move(left),
                                                    std::make_unique<tFLTDummy>(m_file), std::move(right)));
    }
    return left;
}

// Relation -> *NOT Relation | Sign Term | Term.
tFilterNodePtr filterYaccClass::ParseUnary() {
    tNesting nesting(*this);
    if (nesting.TooDeep()) {
        m_failed = true;
        return nullptr;
    }
    if (Accept(FLT_NOT)) {
        // Takes only the next unary, so *NOT A + B is (*NOT A) + B.
        tFilterNodePtr child = ParseUnary();
        if (child == nullptr)
            return nullptr;
        return Checked(std::make_unique<tFLTLogicalNot>(m_file, std::move(child)));
    }
    if (IsSign(m_current.Token)) {
        tFilterNodePtr sign = MakeSign(m_file, m_current.Token);
        Advance();
        // The sign covers the whole term but not the sum: -A * B is -(A * B), and -A + B is (-A) +
        // B.
        tFilterNodePtr operand = ParseTerm();
        if (operand == nullptr)
            return nullptr;
        return Checked(std::make_unique<tFLTSignOper>(m_file, std::move(sign), std::move(operand)));
    }
    return ParseTerm();
}

// Term -> Factor | Term MulOp Factor | Term MulOp Sign Factor, grouped to the left.
tFilterNodePtr filterYaccClass::ParseTerm() {
    tFilterNodePtr left = ParseFactor();
    // These operators share one precedence, power included: 2 * 3 ** 2 groups as (2 * 3) ** 2. A
    // sign after the operator covers the next factor only; without one, sign stays null.
    while (left != nullptr && IsMulOp(m_current.Token)) {
        Advance();
        tFilterNodePtr sign;
        if (IsSign(m_current.Token)) {
            sign = MakeSign(m_file, m_current.Token);
            Advance();
        }
        tFilterNodePtr right = ParseFactor();
        if (right == nullptr)
            return nullptr;
        left = Checked(std::make_unique<tFLTMathOp>(
            m_file, std::move(left), std::make_unique<tFLTDummy>(m_file), std::move(right), std::move(sign)));
    }
    return left;
}

tFilterNodePtr filterYaccClass::ParseFactor() {
    tNesting nesting(*this);
    if (nesting.TooDeep()) {
        m_failed = true;
        return nullptr;
    }
    // Copied because Advance replaces m_current. The text remains usable, as it is a view into the
    // source and not into the token.
    const tFilterLexeme token = m_current;
    switch (token.Token) {
    case FLT_FRACT:
        Advance();
        return std::make_unique<tFLTReal>(m_file, "0", token.Text);
    case FLT_NUMBER:
        Advance();
        return std::make_unique<tFLTNumber>(m_file, token.Text);
    case FLT_STRING:
        Advance();
        return std::make_unique<tFLTString>(m_file, token.Text);
    case FLT_NULLSTR:
        Advance();
        return std::make_unique<tFLTString>(m_file, std::string_view());
    case FLT_IDENT:
        Advance();
        // The lexer drops blanks, so NAME (1) is a call just like NAME(1).
        if (Accept(FLT_LPAREN))
            return ParseCall(token.Text);
        return std::make_unique<tFLTIdent>(m_file, token.Text);
    case FLT_NONNULL: {
        // %NONNULL ( STRING Factor ): the string stands for the whole; the factor is read and dropped.
        Advance();
        if (!Expect(FLT_LPAREN))
            return nullptr;
        const tFilterLexeme text = m_current;
        // The empty string is a token of its own, FLT_NULLSTR, and fails here.
        if (!Expect(FLT_STRING))
            return nullptr;
        if (ParseFactor() == nullptr || !Expect(FLT_RPAREN))
            return nullptr;
        return std::make_unique<tFLTString>(m_file, text.Text);
    }
    case FLT_SST: {
        // %SST ( Factor Factor [Factor] ): blanks, not commas, between the arguments.
        Advance();
        if (!Expect(FLT_LPAREN))
            return nullptr;
        tFilterNodePtr text = ParseFactor();
        tFilterNodePtr start = text ? ParseFactor() : nullptr;
        if (start == nullptr)
            return nullptr;
        tFilterNodePtr length;
        // Anything but the closing parenthesis has to be the length; without one it stays null.
        // Arguments are factors, so a computed length needs its own parentheses: %SST(F 1 (2 +
        // 3)).
        if (m_current.Token != FLT_RPAREN && (length = ParseFactor()) == nullptr)
            return nullptr;
        if (!Expect(FLT_RPAREN))
            return nullptr;
        return Checked(
            std::make_unique<tFLTSubs>(m_file, std::move(text), std::move(start), std::move(length)));
    }
    case FLT_LPAREN: {
        Advance();
        tFilterNodePtr child = ParseCondition();
        if (child == nullptr || !Expect(FLT_RPAREN))
            return nullptr;
        return Checked(std::make_unique<tFLTNested>(m_file, std::move(child)));
    }
    default:
        m_failed = true;
        return nullptr;
    }
}

// After "name (": name ( ) is a call without arguments; otherwise Arg {, Arg} and ")".
tFilterNodePtr filterYaccClass::ParseCall(std::string_view name) {
    // A null list means no arguments at all, while f(,) builds a list of two absent ones.
    if (Accept(FLT_RPAREN))
        return std::make_unique<tFLTFunction>(m_file, name, nullptr);
    tFilterNodePtr first = ParseArgument();
    // Null alone does not tell an empty argument from a failed one, so m_failed decides.
    if (m_failed)
        return nullptr;
    auto list = std::make_unique<tFLTParam>(m_file, std::move(first), nullptr, false);
    while (Accept(FLT_COMMA)) {
        tFilterNodePtr argument = ParseArgument();
        if (m_failed)
            return nullptr;
        // The flag is true when the first child is the list so far, which keeps f(a,) distinct
        // from f(a). Each comma adds a level without recursion, hence the depth check below; it is
        // written out because Checked would hand back a plain node pointer, not a tFLTParam.
        list = std::make_unique<tFLTParam>(m_file, std::move(list), std::move(argument), true);
        if (list->GetDepth() > kMaxDepth) {
            m_failed = true;
            return nullptr;
        }
    }
    if (!Expect(FLT_RPAREN))
        return nullptr;
    return Checked(std::make_unique<tFLTFunction>(m_file, name, std::move(list)));
}

// Arg -> Condition | (empty): an empty argument is an absent node.
tFilterNodePtr filterYaccClass::ParseArgument() {
    // Only looks at the token: ParseCall still has to consume the comma or parenthesis.
    if (m_current.Token == FLT_COMMA || m_current.Token == FLT_RPAREN)
        return nullptr;
    return ParseCondition();
}

} // namespace vandrel
