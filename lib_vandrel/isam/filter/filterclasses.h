#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "lib_base/stringz.h"

namespace vandrel {

class tDBConnection;
class tField;
class tISAMFile;
class tFilterElement;

using tFilterNodePtr = std::unique_ptr<tFilterElement>;

// One relation "operand *GE constant" or "operand *LE constant" among the conjuncts of a filter, kept for
// range folding. The pointers belong to the tree.
struct tRelationRef {
    tFilterElement *Left = nullptr;
    tFilterElement *Operator = nullptr;
    tFilterElement *Value = nullptr;
};
using tRelationList = std::vector<tRelationRef>;

// Marks the operators of every pair "x *GE c" and "x *LE c" of the list (operand texts equal ignoring case,
// constant texts equal exactly) as folded, so that both render as equalities: together they mean x = c.
void FoldRangeRelations(tRelationList &list);

// A node of a parsed filter expression. Each node knows the ISAM file of the filter (field lookup, the
// driver's translation hooks, its connection) and owns its children. A tree is built by one parse, folded
// once and rendered by the thread of the file's session; nodes take no locks.
// Rendering never fails loudly: what SQL cannot express becomes "1=1", so that the condition never excludes
// a row the expression keeps, and the node's translated flag is cleared. After GetSQL the flag tells whether
// the appended text is a faithful rendering; a node in value position that is not translated may leave text
// behind that its parent discards. GetConditionSQL always appends a valid SQL condition.
class tFilterElement {
public:
    explicit tFilterElement(tISAMFile *file) : m_file(file) {}
    tFilterElement(const tFilterElement &) = delete;
    tFilterElement &operator=(const tFilterElement &) = delete;
    virtual ~tFilterElement() = default;

    tISAMFile *GetFile() const { return m_file; }
    // The connection of the file (none without a file).
    tDBConnection *GetConnection() const;

    virtual void GetSQL(tString &out);
    // The node as a whole condition: a boolean node renders itself; a logical field becomes F = 'T'; any
    // other value becomes "1=1".
    virtual void GetConditionSQL(tString &out);
    // Adds the *GE/*LE relations with a constant that are conjuncts of the whole filter.
    virtual void CollectRelations(tRelationList & /*list*/) {}
    // Whether the node can be rendered at all (decided before rendering).
    virtual bool IsTranslatable() const { return true; }
    // Whether the node is a condition (a relation, a logical operator, a logical function).
    virtual bool IsBoolean() const { return false; }
    virtual bool IsContains() const { return false; }
    virtual bool IsGE() const { return false; }
    virtual bool IsLE() const { return false; }
    virtual bool IsConstant() const { return false; }
    // The table field the node names, or none.
    virtual tField *GetField() const { return nullptr; }
    // The node's own text: an identifier's name or a constant's text; empty for other nodes.
    virtual std::string_view GetText() const { return {}; }

    // Appends "1=1" and clears the translated flag.
    void SetUntranslated(tString &out);
    bool IsTranslated() const { return m_translated; }
    void SetFolded() { m_folded = true; }
    bool IsFolded() const { return m_folded; }
    // How deep rendering and deleting the subtree recurse.
    int32_t GetDepth() const { return m_depth; }

protected:
    // Starts a rendering: the flag is set until something fails.
    void BeginSQL() { m_translated = true; }
    // Renders a child into its own text; true (and the text appended to out) only when it translated.
    static bool AppendTranslated(tString &out, tFilterElement &child, bool asCondition);
    void SetDepthOver(const tFilterElement *child) {
        if (child != nullptr && child->m_depth + 1 > m_depth)
            m_depth = child->m_depth + 1;
    }

    tISAMFile *m_file;
    bool m_folded = false;
    bool m_translated = true;
    int32_t m_depth = 1;
};

// Base of the node kinds that SQL cannot express: they always render "1=1".
class tNotSupported : public tFilterElement {
public:
    using tFilterElement::tFilterElement;
    void GetSQL(tString &out) override;
    bool IsTranslatable() const override { return false; }
};

// The root: the whole filter as one condition.
class tFLTMain : public tFilterElement {
public:
    tFLTMain(tISAMFile *file, tFilterNodePtr child);
    void GetSQL(tString &out) override;
    void GetConditionSQL(tString &out) override { GetSQL(out); }
    // Collects the conjuncts' relations, then folds the ranges among them.
    void CollectRelations(tRelationList &list) override;
    bool IsBoolean() const override { return true; }

private:
    tFilterNodePtr m_child;
};

// a *OR b and a *AND b. A chain groups to the right (a *AND (b *AND c)); a chain of one kind is rendered,
// collected and deleted by walking it, so that a long chain costs no recursion.
class tFLTLogical : public tFilterElement {
public:
    ~tFLTLogical() override;
    void GetSQL(tString &out) override;
    void GetConditionSQL(tString &out) override { GetSQL(out); }
    bool IsBoolean() const override { return true; }

protected:
    tFLTLogical(tISAMFile *file, tFilterNodePtr left, tFilterNodePtr right, const char *sql);
    // The next link of the chain: the right child when it is of the same kind.
    tFLTLogical *Next() const;
    // Lets every operand of the chain collect its relations.
    void CollectOperands(tRelationList &list);

    tFilterNodePtr m_left;
    tFilterNodePtr m_right;
    const char *m_sql; // " OR " or " AND ", which also tells the kind
};

class tFLTOr : public tFLTLogical {
public:
    tFLTOr(tISAMFile *file, tFilterNodePtr left, tFilterNodePtr right)
        : tFLTLogical(file, std::move(left), std::move(right), " OR ") {}
};

class tFLTAnd : public tFLTLogical {
public:
    tFLTAnd(tISAMFile *file, tFilterNodePtr left, tFilterNodePtr right)
        : tFLTLogical(file, std::move(left), std::move(right), " AND ") {}
    void CollectRelations(tRelationList &list) override { CollectOperands(list); }
};

// left operator right, with one of the operator nodes below.
class tFLTRelation : public tFilterElement {
public:
    tFLTRelation(tISAMFile *file, tFilterNodePtr left, tFilterNodePtr op, tFilterNodePtr right);
    void GetSQL(tString &out) override;
    // Records itself when it compares with a constant by *GE or *LE. Its operands are values: a relation
    // inside them is no conjunct of the filter.
    void CollectRelations(tRelationList &list) override;
    bool IsTranslatable() const override;
    bool IsBoolean() const override { return true; }

private:
    // Operands are values: a condition compared with something (a *EQ b *EQ c) is not translated.
    static bool AppendOperand(tString &text, tFilterElement &operand);

    tFilterNodePtr m_left;
    tFilterNodePtr m_operator;
    tFilterNodePtr m_right;
};

// *NOT child.
class tFLTLogicalNot : public tFilterElement {
public:
    tFLTLogicalNot(tISAMFile *file, tFilterNodePtr child);
    void GetSQL(tString &out) override;
    bool IsTranslatable() const override { return m_child->IsTranslatable(); }
    bool IsBoolean() const override { return true; }

private:
    tFilterNodePtr m_child;
};

// The operators of relations, of arithmetic and of signs: a fixed SQL text each.
class tFLTOperator : public tFilterElement {
public:
    tFLTOperator(tISAMFile *file, const char *sql) : tFilterElement(file), m_sql(sql) {}
    void GetSQL(tString &out) override;

private:
    const char *m_sql;
};

class tFLTEQ : public tFLTOperator {
public:
    explicit tFLTEQ(tISAMFile *file) : tFLTOperator(file, " = ") {}
};

class tFLTNE : public tFLTOperator {
public:
    explicit tFLTNE(tISAMFile *file) : tFLTOperator(file, " <> ") {}
};

class tFLTLT : public tFLTOperator {
public:
    explicit tFLTLT(tISAMFile *file) : tFLTOperator(file, " < ") {}
};

class tFLTGT : public tFLTOperator {
public:
    explicit tFLTGT(tISAMFile *file) : tFLTOperator(file, " > ") {}
};

// *LE and *GE render " = " once folded with their counterpart.
class tFLTLE : public tFLTOperator {
public:
    explicit tFLTLE(tISAMFile *file) : tFLTOperator(file, " <= ") {}
    void GetSQL(tString &out) override;
    bool IsLE() const override { return true; }
};

class tFLTGE : public tFLTOperator {
public:
    explicit tFLTGE(tISAMFile *file) : tFLTOperator(file, " >= ") {}
    void GetSQL(tString &out) override;
    bool IsGE() const override { return true; }
};

// *CT: the relation asks the driver's TranslateContains.
class tFLTCT : public tFLTOperator {
public:
    explicit tFLTCT(tISAMFile *file) : tFLTOperator(file, "") {}
    bool IsContains() const override { return true; }
};

// An arithmetic operator or a plus sign: nothing of its own to render.
class tFLTDummy : public tFLTOperator {
public:
    explicit tFLTDummy(tISAMFile *file) : tFLTOperator(file, "") {}
};

class tFLTSignMinus : public tFLTOperator {
public:
    explicit tFLTSignMinus(tISAMFile *file) : tFLTOperator(file, " - ") {}
};

// A sign before an operand: + x or - x.
class tFLTSignOper : public tFilterElement {
public:
    tFLTSignOper(tISAMFile *file, tFilterNodePtr sign, tFilterNodePtr operand);
    void GetSQL(tString &out) override;

private:
    tFilterNodePtr m_sign;
    tFilterNodePtr m_operand;
};

// Arithmetic (+, -, *CAT, *, /, %, **), which the filter never translates. The sign, when present, stands
// before the right operand.
class tFLTMathOp : public tNotSupported {
public:
    tFLTMathOp(tISAMFile *file, tFilterNodePtr left, tFilterNodePtr op, tFilterNodePtr right,
               tFilterNodePtr sign = nullptr);

private:
    tFilterNodePtr m_left;
    tFilterNodePtr m_operator;
    tFilterNodePtr m_right;
    tFilterNodePtr m_sign;
};

// A number written with a point and no integer part (.5), rendered 0.5.
class tFLTReal : public tFilterElement {
public:
    tFLTReal(tISAMFile *file, std::string_view integerPart, std::string_view fraction);
    void GetSQL(tString &out) override;
    bool IsConstant() const override { return true; }
    std::string_view GetText() const override { return m_text.View(); }

private:
    tString m_text;
};

// A number as written (digits, optionally a point and digits).
class tFLTNumber : public tFilterElement {
public:
    tFLTNumber(tISAMFile *file, std::string_view text);
    void GetSQL(tString &out) override;
    bool IsConstant() const override { return true; }
    std::string_view GetText() const override { return m_text.View(); }

private:
    tString m_text;
};

// A string constant, written through the connection's literal helper.
class tFLTString : public tFilterElement {
public:
    tFLTString(tISAMFile *file, std::string_view text);
    void GetSQL(tString &out) override;
    bool IsConstant() const override { return true; }
    std::string_view GetText() const override { return m_text.View(); }

private:
    tString m_text;
};

// A field of the table. Only a field of the file's definition reaches SQL; any other name renders nothing
// and is not translated.
class tFLTIdent : public tFilterElement {
public:
    tFLTIdent(tISAMFile *file, std::string_view name);
    void GetSQL(tString &out) override;
    void GetConditionSQL(tString &out) override;
    // The field of that name in the file's definition (the exact name, else in another letter case).
    tField *GetField() const override;
    std::string_view GetText() const override { return m_name.View(); }

private:
    tString m_name;
};

// ( child ).
class tFLTNested : public tFilterElement {
public:
    tFLTNested(tISAMFile *file, tFilterNodePtr child);
    void GetSQL(tString &out) override;
    void GetConditionSQL(tString &out) override;
    void CollectRelations(tRelationList &list) override { m_child->CollectRelations(list); }
    bool IsTranslatable() const override { return m_child->IsTranslatable(); }
    bool IsBoolean() const override { return m_child->IsBoolean(); }
    tField *GetField() const override { return m_child->GetField(); }

private:
    tFilterNodePtr m_child;
};

// %SST(text start [length]): rendered by the driver's TranslateSubstr.
class tFLTSubs : public tFilterElement {
public:
    tFLTSubs(tISAMFile *file, tFilterNodePtr text, tFilterNodePtr start, tFilterNodePtr length);
    void GetSQL(tString &out) override;

private:
    tFilterNodePtr m_text;
    tFilterNodePtr m_start;
    tFilterNodePtr m_length;
};

class tFLTParam;

// name(arguments): rendered when the driver's TranslateFunction accepts the call.
class tFLTFunction : public tFilterElement {
public:
    tFLTFunction(tISAMFile *file, std::string_view name, std::unique_ptr<tFLTParam> arguments);
    ~tFLTFunction() override;
    void GetSQL(tString &out) override;
    bool IsTranslatable() const override;
    // EMPTY(x), the one logical function a driver renders, is a condition.
    bool IsBoolean() const override;

private:
    tString m_name;
    std::unique_ptr<tFLTParam> m_arguments;
};

// The argument list of a call, nested to the left: f(a, b, c) is Param(Param(Param(a), b), c). An empty
// argument (f(, x) or f(x, )) is an absent node, which is never translated.
class tFLTParam : public tFilterElement {
public:
    tFLTParam(tISAMFile *file, tFilterNodePtr first, tFilterNodePtr rest, bool hasRest);
    void GetSQL(tString &out) override;
    bool IsTranslatable() const override;
    tField *GetField() const override { return m_first ? m_first->GetField() : nullptr; }
    // The list so far (or the first argument) and the argument after it; an empty argument is null.
    tFilterElement *GetFirst() const { return m_first.get(); }
    bool HasRest() const { return m_hasRest; }
    tFilterElement *GetRest() const { return m_rest.get(); }

private:
    tFilterNodePtr m_first;
    tFilterNodePtr m_rest;
    bool m_hasRest;
};

} // namespace vandrel
