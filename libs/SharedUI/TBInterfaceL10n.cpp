/*
 * Stores a localisation key on an object as an associated value and replaces the text of buttons,
 * text fields and labels with the localised string for that key. The user's first language is read
 * once and cached; in English sessions the layout text is also compared with the English strings.
 * Plain views and the application count as containers: a key set on one schedules a later walk of
 * its subviews that logs text-bearing children left without a key.
 */
#include "SharedUI/TBInterfaceL10n.h"

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <mutex>
#include <typeinfo>

#include "CorvaKit/Utils/TBLog.h"
#include "L10n/Foundation/TBL10n.h"
#include "L10n/Foundation/TBStringsFile.h"
#include "Platform/UI/Application.h"
#include "Platform/UI/Controls.h"
#include "Platform/Foundation/RunLoop.h"
#include "Platform/Foundation/UTF8.h"

namespace {

constexpr const char* kKey = "l10n";

struct Language {
    std::string code;
    bool english = false;
};

std::mutex gLanguageMutex;
bool gLanguageTaken = false;
Language gLanguage;

// Read once on first use and kept until TBInterfaceL10nResetForTesting; "en-GB" counts as English,
// and an empty language list gives an empty code that is not English.
Language takeLanguage() {
    std::lock_guard<std::mutex> lock(gLanguageMutex);
    if (!gLanguageTaken) {
        auto languages = TBL10nUserLanguages();
        gLanguage.code = languages.empty() ? std::string() : languages.front();
        gLanguage.english = gLanguage.code.rfind("en", 0) == 0;
        gLanguageTaken = true;
        TBLog(TB_FUNC, "languageCode: %s", gLanguage.code.c_str());
    }
    return gLanguage;
}

// Exact type match: subclasses of pf::View do not count as plain.
bool isPlainView(const pf::Object& o) { return typeid(o) == typeid(pf::View); }

bool isAlphanumeric(char32_t cp) {
    if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    // The replacement character is rejected.
    if (cp == 0xFFFD) return false;
    // The C library's Unicode classes count letters, marks and the digits of other scripts as
    // alphabetic.
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (utf8) return iswalnum_l(wint_t(cp), utf8);
    // Without the locale: everything beyond the Latin-1 punctuation and the general punctuation,
    // spaces and ideographic punctuation blocks.
    if (cp <= 0xBF) return cp == 0xAA || cp == 0xB5 || cp == 0xBA;
    if (cp == 0xD7 || cp == 0xF7) return false;
    if (cp >= 0x2000 && cp <= 0x2BFF) return false;
    if (cp >= 0x3000 && cp <= 0x303F) return false;
    return true;
}

}  // namespace

std::optional<std::string> l10n(const pf::Object& object) {
    // Only a string value counts as a key; any other stored value reads as none.
    const pf::Value* v = object.associatedValueAs<pf::Value>(kKey);
    if (!v || !v->isString()) return std::nullopt;
    return v->asString();
}

void setL10n(pf::Object& object, const pf::Value& value) {
    if (!value.isString()) {
        // A null value clears the key; any other non-string value is stored without localising
        // anything.
        object.setAssociatedValue(kKey, value.isNull() ? std::any() : std::any(value));
        return;
    }
    const std::string& key = value.asString();
    // "mainView/dogField" passes and "main view" fails on its space; a rejected key leaves the
    // previous value in place.
    if (!__validateL10nString(key)) {
        TBLogError(TB_FUNC, "L10n: Only alphanumeric name allowed, given: %s", key.c_str());
        TBLogError(TB_FUNC, "Use camel syntax and / to mark hirarchy");
        TBLogError(TB_FUNC, "for example 'mainView/dogField'");
        return;
    }
    object.setAssociatedValue(kKey, value);
    __l10nLocalize(object, key);
}

bool __validateL10nString(std::string_view text) {
    const auto codePoints = pf::utf8::toUTF32(text);
    // Text that is not valid UTF-8 is rejected.
    if (!codePoints) return false;
    return std::all_of(codePoints->begin(), codePoints->end(),
                       [](char32_t cp) { return cp == '/' || isAlphanumeric(cp); });
}

bool __l10nLocalize(pf::Object& object, const std::string& key) {
    const Language lang = takeLanguage();
    // The container check is posted with zero delay so it runs after the current work, such as
    // loading the layout; the weak pointer skips it if the object is gone by then.
    if (l10nIsContainer(object)) {
        std::weak_ptr<pf::Object> weak = object.weak_from_this();
        // After the layout has finished loading.
        pf::RunLoop::current().postAfter(0, [weak, key] {
            if (auto o = weak.lock()) l10nContainerVerify(*o, key);
        });
    }
    // A plain view stops here with false once its check is scheduled.
    if (!l10nIsLocalizable(object)) return false;
    auto layoutText = l10nDefaultString(object);
    if (!layoutText) return false;
    auto found = __TBLocalizedString(key);
    // A mismatch is only logged, and only in English with the main bundle active; the localised
    // string is still applied below.
    if (lang.english && TBL10nBundle() == TBL10nMainBundle() && found && *found != *layoutText) {
        std::string entry = "String in IB is different that the English .strings file for " + key + " (" +
                            object.description() + ")\n|\nIB : \"" + TBL10nEscapeForStrings(*layoutText) +
                            "\"\nLoc: \"" + TBL10nEscapeForStrings(*found) + "\"\n|";
        TBLogAlways("%s", entry.c_str());
    }
    if (found) {
        TBL10nPolishCheck(key, *found);
        l10nSetLocalizedString(object, *found);
        return true;
    }
    // With no localised string, the key is reported with the layout text, and the text on screen
    // stays as it was.
    TBL10nReportMissing(key, *layoutText, "", std::string_view(object.className()), nullptr, 0);
    return false;
}

bool l10nIsContainer(const pf::Object& object) {
    return isPlainView(object) || dynamic_cast<const pf::Application*>(&object) != nullptr;
}

bool l10nIsLocalizable(const pf::Object& object) { return !isPlainView(object); }

std::optional<std::string> l10nDefaultString(const pf::Object& object) {
    // The first matching type wins, in the order button, text field, label; any other object is
    // logged and yields none.
    if (auto* b = dynamic_cast<const pf::Button*>(&object)) return b->titleForState(pf::ControlStateNormal);
    if (auto* f = dynamic_cast<const pf::TextField*>(&object)) return f->text();
    if (auto* l = dynamic_cast<const pf::Label*>(&object)) return l->text();
    TBLogError(TB_FUNC, "L10n required for %s (%s)", object.className(), l10n(object).value_or("(null)").c_str());
    return std::nullopt;
}

void l10nSetLocalizedString(pf::Object& object, const std::string& text) {
    if (auto* b = dynamic_cast<pf::Button*>(&object)) {
        b->setTitle(text, pf::ControlStateNormal);
    } else if (auto* f = dynamic_cast<pf::TextField*>(&object)) {
        f->setText(text);
    } else if (auto* l = dynamic_cast<pf::Label*>(&object)) {
        l->setText(text);
    } else {
        TBLogError(TB_FUNC, "Unknown how to set LocalizedString for %s given '%s'", object.className(), text.c_str());
    }
}

void l10nContainerVerify(pf::Object& object, const std::string& key) {
    if (auto* v = dynamic_cast<pf::View*>(&object)) {
        __recursiveL10nVerifyForView(v, key);
        return;
    }
    TBLogError(TB_FUNC, "Needs implementation for %s", object.className());
}

std::string l10nDescription(const pf::Object&) { return ""; }
bool l10nExpected(const pf::Object&) { return false; }
std::optional<std::vector<pf::Object*>> l10nChildren(const pf::Object&) { return std::nullopt; }

void __recursiveL10nVerifyForView(pf::View* view, const std::string& key) {
    if (!view) return;
    auto subviews = view->subviews();
    for (const auto& sub : subviews) {
        // Plain views are walked into; other views that are not text fields, labels or buttons are
        // not descended into.
        if (isPlainView(*sub)) {
            if (l10nIsContainer(*sub)) l10nContainerVerify(*sub, key);
            continue;
        }
        bool textBearing = dynamic_cast<pf::TextField*>(sub.get()) || dynamic_cast<pf::Label*>(sub.get()) ||
                           dynamic_cast<pf::Button*>(sub.get());
        // A child with its own key, or with empty or missing text, is not reported.
        if (!textBearing || l10n(*sub)) continue;
        auto text = l10nDefaultString(*sub);
        if (!text || text->empty()) continue;
        TBLogAlways("Missing `l10n` for %s\n|\n%s: '%s'\n|\n", key.c_str(), sub->className(),
                    TBL10nEscapeForStrings(*text).c_str());
    }
}

void TBInterfaceL10nResetForTesting() {
    std::lock_guard<std::mutex> lock(gLanguageMutex);
    // Only the taken flag is cleared; the next use reads the languages again and overwrites the
    // cached one.
    gLanguageTaken = false;
}
