// The follow-ups of a successful installation: the test page printed through
// the graphics interface, and the printer's properties opened on their port
// page by the main dialog, which ends the program five seconds later.
//
// Use:
//   PrintTestPage(sys, printerName, logo, TestPageText(uiLanguage));
//
//   PropertiesFollowUp followUp;                  // a member of the main dialog
//   followUp.m_uiLanguage = uiLanguage;
//   OpenPrinterProperties(sys, mainWindow, followUp, printerName);
//   ... in the main dialog's timer handler:
//   if (MainDialogTimer(sys, mainWindow, followUp, id)) EndDialog(IDCANCEL);
#pragma once

#include <string>

#include "quorrel/system.h"

namespace quorrel {

constexpr unsigned kTabSearchTimerId = 2;
constexpr unsigned kTabSearchPeriodMs = 100;
constexpr unsigned kEndProgramTimerId = 3;
constexpr unsigned kEndProgramPeriodMs = 5000;

// The test page text of a language.
const char* TestPageText(LangId language);

// Prints one page on the printer; nothing is checked.
void PrintTestPage(System& sys, const char* printerName, Bitmap logo,
                   const char* text);

// The main dialog's state for the properties follow-up.
struct PropertiesFollowUp {
  std::string m_propertiesPrinter;
  LangId m_uiLanguage = 0;
};

// Starts the system's printer user interface for the printer and the main
// dialog's timers 2 (tab search, every tick until the sheet is found) and 3
// (end of program).
void OpenPrinterProperties(System& sys, Window mainWindow,
                           PropertiesFollowUp& state, const char* printerName);

// One tick of a main-dialog timer.  Returns true when the main dialog must
// now close with Cancel (timer 3); other ids are ignored.
bool MainDialogTimer(System& sys, Window mainWindow, PropertiesFollowUp& state,
                     unsigned timerId);

}  // namespace quorrel
