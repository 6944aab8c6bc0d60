/*
 * Seeds the new and old attributes from the same arguments, so they differ only after later
 * writes.
 */
#include "lib_vandrel/dbconn/actionfield.h"

namespace vandrel {

tActionField::tActionField(const char *name, char type, uint16_t length, uint16_t decimals)
    : Name(name), Type(type), OldType(type), Length(length), OldLength(length), Decimals(decimals),
      OldDecimals(decimals) {
    Name.Trim();
}

} // namespace vandrel
