#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "lib_vandrel/isam/filter/filterclasses.h"
#include "lib_vandrel/isam/filter/filterlexer.h"

namespace vandrel {

// The parser of the filter language: recursive descent over the tokens of filterLexClass, building the node
// of each production of the grammar below, bottom-up. The text is not copied and must outlive the parser.
//
//   Filter    -> Condition                                     tFLTMain
//   Condition -> Condition *OR Condition | Condition *AND Condition | Relation
//                *AND binds tighter than *OR; both group to the right
//   Relation  -> Relation RelOp Relation                       groups to the right, looser than AddOp
//              | *NOT Relation                                 the smallest Relation: *NOT a *EQ b is (*NOT
//              a) *EQ b | Term | Sign Term | Relation AddOp Term        AddOp groups to the left
//   Term      -> Factor | Term MulOp Factor | Term MulOp Sign Factor
//   Factor    -> fract | number | STRING | NullStr | identName | ( Condition )
//              | %NONNULL ( STRING Factor ) | %SST ( Factor Factor [Factor] )
//              | identName ( ) | identName ( Arg {, Arg} )    Arg -> Condition | (empty)
//   RelOp     -> *EQ *NE *LT *LE *GT *GE *CT;  AddOp -> + *CAT -;  Sign -> + -;  MulOp -> * / % **
//
// Nesting is limited (kMaxDepth) so that rendering and deleting a tree stay within a thread's stack; a chain
// of *AND or *OR of any length is fine. Used by one thread.
class filterYaccClass {
public:
    static constexpr int32_t kMaxDepth = 256;

    filterYaccClass(tISAMFile *file, std::string_view text) : m_file(file), m_lexer(text) {}

    // Parses the whole text. False, with no tree, on a lexical or syntax error or on nesting deeper than
    // kMaxDepth.
    bool Parse();
    tFLTMain *GetRoot() const { return m_root.get(); }
    std::unique_ptr<tFLTMain> TakeRoot() { return std::move(m_root); }

private:
    void Advance();
    bool Accept(tFilterToken token);
    bool Expect(tFilterToken token);
    // Fails the parse when a node nests too deep; answers the node otherwise.
    tFilterNodePtr Checked(tFilterNodePtr node);

    tFilterNodePtr ParseCondition();
    tFilterNodePtr ParseAndChain();
    tFilterNodePtr ParseRelation();
    tFilterNodePtr ParseAdditive();
    tFilterNodePtr ParseUnary();
    tFilterNodePtr ParseTerm();
    tFilterNodePtr ParseFactor();
    tFilterNodePtr ParseCall(std::string_view name);
    tFilterNodePtr ParseArgument();

    // Counts a level of parser recursion for its scope.
    class tNesting {
    public:
        explicit tNesting(filterYaccClass &parser) : m_parser(parser) { ++m_parser.m_nesting; }
        ~tNesting() { --m_parser.m_nesting; }
        bool TooDeep() const { return m_parser.m_nesting > kMaxDepth; }

    private:
        filterYaccClass &m_parser;
    };

    tISAMFile *m_file;
    filterLexClass m_lexer;
    tFilterLexeme m_current;
    int32_t m_nesting = 0;
    bool m_failed = false;
    std::unique_ptr<tFLTMain> m_root;
};

} // namespace vandrel
