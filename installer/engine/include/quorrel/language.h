// The one rule that picks the installer's language: Chinese texts (code page
// 936) for the user-interface language 0x0804, English for every other value.
// Every unit that shows text asks `IsChineseUi` with the language code it was
// given (read once per run with System::GetUserDefaultUILanguage).
#pragma once

#include "quorrel/system.h"

namespace quorrel {

// The caption of every message box the installer shows, the engine's and the
// dialogs' alike (without one, Windows titles a box "Error").
constexpr char kMessageCaption[] = "Quorrel";

constexpr bool IsChineseUi(LangId language) { return language == kLangChinesePrc; }

// Picks one of two texts by the rule above.
inline const char* ByLanguage(LangId language, const char* chinese,
                              const char* english) {
  return IsChineseUi(language) ? chinese : english;
}

}  // namespace quorrel
