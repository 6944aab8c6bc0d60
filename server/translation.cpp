/*
 * Looks texts up in a Qt catalogue and hands them out as C strings in the local 8-bit encoding.
 * The constructor chooses the catalogue, and only when it loads are the text store created and the
 * lookup function registered; the destructor unregisters that function. A lookup asks the
 * catalogue first, then takes the stored copy under the mutex, and falls back to the caller's own
 * pointer when there is no translation.
 */
#include "server/translation.h"

#include <QCoreApplication>
#include <QLocale>
#include <QString>
#include <QTextCodec>
#include <QTranslator>

#include <map>
#include <mutex>
#include <string>

#include "lib_base/translate.h"
#include "lib_common/configcache.h"

namespace vandrel {

namespace {

QTranslator *gTranslator = nullptr;
std::mutex gTextsMutex;
// Every translation handed out, kept for the life of the process (callers keep the pointers).
std::map<std::string, std::string> *gTexts = nullptr;

const char *QtTranslate(const char *context, const char *text) {
    QTranslator *translator = gTranslator;
    if (translator == nullptr)
        return text;
    QString translated = translator->translate(context, text);
    if (translated.isEmpty())
        return text;
    // The \x01 keeps the two parts apart: without it, context "ab" with text "c" and context "a"
    // with text "bc" would share one entry.
    std::string key = std::string(context ? context : "") + '\x01' + text;
    std::lock_guard<std::mutex> guard(gTextsMutex);
    auto found = gTexts->find(key);
    // Only the first request converts the text. Later insertions do not move a map's nodes, so
    // pointers already returned stay valid.
    if (found == gTexts->end())
        found = gTexts->emplace(key, translated.toLocal8Bit().toStdString()).first;
    return found->second.c_str();
}

} // namespace

struct tTranslationLayer::tImpl {
    tImpl(int &argc, char **argv) : application(argc, argv) {}
    QCoreApplication application;
    QTranslator translator;
};

tTranslationLayer::tTranslationLayer(int &argc, char **argv, tConfigCache &config)
    : impl_(std::make_unique<tImpl>(argc, argv)) {
    tString lang;
    config.GetString("GENERAL", "LANG", "", lang);
    QString name = lang.IsEmpty() ? QLocale::system().name() : QString::fromLocal8Bit(lang.c_str());
    // Set before the lookup function is registered, because toLocal8Bit uses this codec and its
    // results are stored for good.
    if (name == QLatin1String("ru_RU") || QLocale::system().language() == QLocale::Russian) {
        if (QTextCodec *codec = QTextCodec::codecForName("Windows-1251"))
            QTextCodec::setCodecForLocale(codec);
    }
    if (impl_->translator.load(QString(":/vandrel_%1.qm").arg(name))) {
        impl_->application.installTranslator(&impl_->translator);
        gTexts = new std::map<std::string, std::string>();
        gTranslator = &impl_->translator;
        SetTranslator(&QtTranslate);
    }
}

tTranslationLayer::~tTranslationLayer() {
    SetTranslator(nullptr);
    gTranslator = nullptr;
}

} // namespace vandrel
