/*
 * Passes texts through one process-wide translator function, kept in an atomic pointer so that it
 * can be installed while other threads translate, and falls back to the original text.
 */
#include "lib_base/translate.h"

#include <atomic>

namespace vandrel {

namespace {
std::atomic<tTranslatorFn> gTranslator{nullptr};
}

const char* Translate(const char* context, const char* text) {
    tTranslatorFn fn = gTranslator.load(std::memory_order_acquire);
    if (fn == nullptr || text == nullptr)
        return text;
    const char* translated = fn(context, text);
    return translated != nullptr ? translated : text;
}

void SetTranslator(tTranslatorFn fn) { gTranslator.store(fn, std::memory_order_release); }

} // namespace vandrel
