// The SQL of each filter node. A node renders into the output; a parent that cannot use a child's failed
// rendering renders the child into a text of its own first and drops it (AppendTranslated), so no half of a
// relation, a call or a group ever reaches the condition.

#include <strings.h>

#include "lib_vandrel/dbconn/dbconnection.h"
#include "lib_vandrel/isam/filter/filterclasses.h"
#include "lib_vandrel/isam/isamfile.h"

namespace vandrel {

tDBConnection *tFilterElement::GetConnection() const {
    return m_file != nullptr ? m_file->GetConnection() : nullptr;
}

void tFilterElement::GetSQL(tString &) {
    BeginSQL();
}

void tFilterElement::GetConditionSQL(tString &out) {
    if (IsBoolean())
        GetSQL(out);
    else
        SetUntranslated(out);
}

void tFilterElement::SetUntranslated(tString &out) {
    out += "1=1";
    m_translated = false;
}

bool tFilterElement::AppendTranslated(tString &out, tFilterElement &child, bool asCondition) {
    tString text;
    if (asCondition)
        child.GetConditionSQL(text);
    else
        child.GetSQL(text);
    if (!child.IsTranslated())
        return false;
    out += text;
    return true;
}

void tNotSupported::GetSQL(tString &out) {
    BeginSQL();
    SetUntranslated(out);
}

void tFLTMain::GetSQL(tString &out) {
    BeginSQL();
    m_child->GetConditionSQL(out);
    m_translated = m_child->IsTranslated();
}

// Each side is a whole condition ("1=1" when it is not translated), so the text is valid in any case.
void tFLTLogical::GetSQL(tString &out) {
    BeginSQL();
    bool translated = true;
    for (const tFLTLogical *link = this;;) {
        link->m_left->GetConditionSQL(out);
        translated = translated && link->m_left->IsTranslated();
        out += m_sql;
        const tFLTLogical *next = link->Next();
        if (next == nullptr) {
            link->m_right->GetConditionSQL(out);
            translated = translated && link->m_right->IsTranslated();
            break;
        }
        link = next;
    }
    m_translated = translated;
}

bool tFLTRelation::AppendOperand(tString &text, tFilterElement &operand) {
    return !operand.IsBoolean() && AppendTranslated(text, operand, false);
}

void tFLTRelation::GetSQL(tString &out) {
    BeginSQL();
    if (m_left->IsTranslatable() && m_right->IsTranslatable()) {
        tString text;
        if (m_operator->IsContains()) {
            if (m_file != nullptr && !m_left->IsBoolean() && !m_right->IsBoolean() &&
                m_file->TranslateContains(text, m_left.get(), m_right.get())) {
                out += text;
                return;
            }
        } else if (AppendOperand(text, *m_left)) {
            m_operator->GetSQL(text);
            if (AppendOperand(text, *m_right)) {
                out += text;
                return;
            }
        }
    }
    SetUntranslated(out);
}

// NOT of a condition that is only partly translated would exclude rows the expression keeps: "1=1" then.
void tFLTLogicalNot::GetSQL(tString &out) {
    BeginSQL();
    tString text(" NOT ( ");
    if (m_child->IsTranslatable() && AppendTranslated(text, *m_child, true)) {
        text += " )";
        out += text;
        return;
    }
    SetUntranslated(out);
}

void tFLTOperator::GetSQL(tString &out) {
    BeginSQL();
    out += m_sql;
}

void tFLTLE::GetSQL(tString &out) {
    BeginSQL();
    out += IsFolded() ? " = " : " <= ";
}

void tFLTGE::GetSQL(tString &out) {
    BeginSQL();
    out += IsFolded() ? " = " : " >= ";
}

void tFLTSignOper::GetSQL(tString &out) {
    BeginSQL();
    if (m_operand->IsTranslatable() && !m_operand->IsBoolean()) {
        tString text;
        m_sign->GetSQL(text);
        if (AppendTranslated(text, *m_operand, false)) {
            out += text;
            return;
        }
    }
    SetUntranslated(out);
}

void tFLTReal::GetSQL(tString &out) {
    BeginSQL();
    out += m_text;
}

void tFLTNumber::GetSQL(tString &out) {
    BeginSQL();
    out += m_text;
}

void tFLTString::GetSQL(tString &out) {
    BeginSQL();
    tDBConnection *connection = GetConnection();
    if (connection == nullptr) {
        SetUntranslated(out);
        return;
    }
    connection->AppendLiteral(out, m_text.c_str());
}

tField *tFLTIdent::GetField() const {
    return m_file != nullptr ? m_file->FindField(tString(m_name).c_str()) : nullptr;
}

// Only a column of the table itself reaches SQL, under the name the definition gives it. Memo columns and
// joined fields (not columns of the table) cannot be compared there.
void tFLTIdent::GetSQL(tString &out) {
    BeginSQL();
    tField *field = GetField();
    tDBConnection *connection = GetConnection();
    if (field == nullptr || connection == nullptr || field->Type == 'M' || !field->RealColumn) {
        m_translated = false;
        return;
    }
    if (field->Type == 'J') {
        const int before = out.Length();
        connection->DateToCharExpr(out, field->Name.c_str());
        if (out.Length() == before)
            m_translated = false;
        return;
    }
    if (field->Nullable && connection->GetSettings().AcceptNullContent) {
        out += connection->GetNullFunction();
        out += "(";
        out += field->Name;
        out += ",";
        field->AppendEmptyValue(out);
        out += ")";
        return;
    }
    out += field->Name;
}

// A logical field alone is the condition that it holds T.
void tFLTIdent::GetConditionSQL(tString &out) {
    BeginSQL();
    tField *field = GetField();
    if (field != nullptr && field->Type == 'L') {
        tString text;
        GetSQL(text);
        if (IsTranslated()) {
            out += text;
            out += " = 'T'";
            return;
        }
    }
    SetUntranslated(out);
}

void tFLTNested::GetSQL(tString &out) {
    BeginSQL();
    tString text("( ");
    if (m_child->IsTranslatable() && AppendTranslated(text, *m_child, false)) {
        text += " )";
        out += text;
        return;
    }
    SetUntranslated(out);
}

void tFLTNested::GetConditionSQL(tString &out) {
    BeginSQL();
    if (!m_child->IsTranslatable()) {
        SetUntranslated(out);
        return;
    }
    out += "( ";
    m_child->GetConditionSQL(out);
    out += " )";
    m_translated = m_child->IsTranslated();
}

void tFLTSubs::GetSQL(tString &out) {
    BeginSQL();
    if (m_file != nullptr && m_text->IsTranslatable() && m_start->IsTranslatable() &&
        (m_length == nullptr || m_length->IsTranslatable())) {
        tString text;
        if (m_file->TranslateSubstr(text, m_text.get(), m_start.get(), m_length.get())) {
            out += text;
            return;
        }
    }
    SetUntranslated(out);
}

// The driver accepts the call (possibly under another name) and either renders all of it (the replacement)
// or lets the node write name(arguments) followed by the suffix. A call without arguments that the driver
// does not render whole is not translated.
void tFLTFunction::GetSQL(tString &out) {
    BeginSQL();
    tString name(m_name);
    tString replacement;
    tString suffix;
    if (m_file != nullptr && IsTranslatable() &&
        m_file->TranslateFunction(name, m_arguments.get(), replacement, suffix)) {
        if (!replacement.IsEmpty()) {
            out += replacement;
            return;
        }
        if (m_arguments != nullptr) {
            tString text(name);
            text += "(";
            if (AppendTranslated(text, *m_arguments, false)) {
                text += ")";
                text += suffix;
                out += text;
                return;
            }
        }
    }
    SetUntranslated(out);
}

// Arguments joined by commas without blanks. An empty argument is never translated.
void tFLTParam::GetSQL(tString &out) {
    BeginSQL();
    tString text;
    if (m_first == nullptr || !AppendTranslated(text, *m_first, false)) {
        m_translated = false;
        return;
    }
    if (m_hasRest) {
        text += ",";
        if (m_rest == nullptr || !AppendTranslated(text, *m_rest, false)) {
            m_translated = false;
            return;
        }
    }
    out += text;
}

} // namespace vandrel
