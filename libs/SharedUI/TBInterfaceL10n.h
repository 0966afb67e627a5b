// Localisation of interface layouts: a layout gives a label, button or text field an l10n key (the
// "l10n" attribute), and the found text replaces the layout's own. In an English interface the
// hooks also report where the layout's text differs from the English strings, and a plain view
// with a key checks, one run-loop turn later, that every label, button and text field directly
// below it (and below plain views in it) that shows text has a key of its own.
//
//     setL10n(*label, "mainView/dogField");   // stored, looked up, text replaced
//
// The per-class hooks go by the object's kind, nearest kind first: button, text field and label
// have text; a plain view (exactly pf::View) is a container; the application object (any
// pf::Application) is a container too, whose check only logs that it has none of its own, and is
// localisable without text hooks; anything else is localisable without text hooks, which is
// logged. Main thread; the once-only set-up is safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Foundation/Object.h"
#include "Platform/Foundation/Value.h"
#include "Platform/UI/View.h"

// The stored key (nullopt when none, or when the stored value is not a text).
std::optional<std::string> l10n(const pf::Object& object);
// A text runs the check and the lookup; any other value (null included) is stored as it is
// (null removes the key) and nothing else happens.
void setL10n(pf::Object& object, const pf::Value& value);
inline void setL10n(pf::Object& object, const std::string& key) { setL10n(object, pf::Value(key)); }
inline void setL10n(pf::Object& object, const char* key) { setL10n(object, pf::Value(key)); }

// True when the text holds only letters, marks and digits of any script and "/" (empty is valid).
bool __validateL10nString(std::string_view text);
// True when a text was found and set.
bool __l10nLocalize(pf::Object& object, const std::string& key);

bool l10nIsContainer(const pf::Object& object);
bool l10nIsLocalizable(const pf::Object& object);
// The layout's text of the object; logs "L10n required for …" for objects without text hooks.
std::optional<std::string> l10nDefaultString(const pf::Object& object);
void l10nSetLocalizedString(pf::Object& object, const std::string& text);
void l10nContainerVerify(pf::Object& object, const std::string& key);
std::string l10nDescription(const pf::Object& object);
bool l10nExpected(const pf::Object& object);
// Nothing has children to localise.
std::optional<std::vector<pf::Object*>> l10nChildren(const pf::Object& object);

void __recursiveL10nVerifyForView(pf::View* view, const std::string& key);

// Forgets the language taken at the first localisation.
void TBInterfaceL10nResetForTesting();
