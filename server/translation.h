#pragma once

#include <memory>

namespace vandrel {

class tConfigCache;

// The translation layer: the Qt application object and a translator loaded from the compiled-in catalogue
// ":/vandrel_<LANG>.qm" (GENERAL/LANG, or the system locale's name when empty), installed as the program's
// translator (lib_base/translate.h). With Russian, Windows-1251 becomes the code page of local 8-bit text,
// which every translated text is given in. A missing catalogue leaves every text untranslated. Created once
// on the main thread before the run; translations may then be asked from any thread.
class tTranslationLayer {
public:
    tTranslationLayer(int &argc, char **argv, tConfigCache &config);
    ~tTranslationLayer();
    tTranslationLayer(const tTranslationLayer &) = delete;
    tTranslationLayer &operator=(const tTranslationLayer &) = delete;

private:
    struct tImpl;
    std::unique_ptr<tImpl> impl_;
};

} // namespace vandrel
