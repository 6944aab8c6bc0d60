#pragma once

namespace vandrel {

// Looks up the translation of a user-visible text. Until a translator is installed (the server installs its
// message catalogue at start), every text is its own translation. The returned pointer stays valid for the life
// of the process.
using tTranslatorFn = const char* (*)(const char* context, const char* text);

const char* Translate(const char* context, const char* text);
void SetTranslator(tTranslatorFn fn);

} // namespace vandrel
