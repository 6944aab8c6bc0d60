/*
 * Cuts the quoted expression out of a filter text, parses it into a tree and lets the tree append
 * its SQL, with 1=1 standing in when the parse fails.
 */
#include "lib_vandrel/isam/filter/filterengine.h"

#include "lib_vandrel/isam/filter/filterparser.h"

namespace vandrel {

bool tFilterEngine::GetExpression(std::string_view text, std::string_view &expression) {
    expression = {};
    const size_t first = text.find('\'');
    if (first == std::string_view::npos)
        return false;
    const size_t last = text.rfind('\'');
    // Quotes between the first and the last stay in: 'A *EQ 'x'' gives A *EQ 'x'. Two adjacent
    // quotes give an empty expression and still true.
    expression = last == first ? text.substr(first + 1) : text.substr(first + 1, last - first - 1);
    return true;
}

void tFilterEngine::Translate(tString &out) {
    m_fullyTranslated = false;
    std::string_view expression;
    if (!GetExpression(m_text, expression))
        return;
    filterYaccClass parser(m_file, expression);
    if (!parser.Parse()) {
        out += "1=1";
        return;
    }
    tFLTMain *root = parser.GetRoot();
    tRelationList relations;
    root->CollectRelations(relations);
    root->GetSQL(out);
    m_fullyTranslated = root->IsTranslated();
}

} // namespace vandrel
