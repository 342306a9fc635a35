// Who may administer the server, where file: printers may write, and the
// state file's texts kept to one line each.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace lumbrelapp {

// Administration (adding, changing and deleting printers, defaults and
// settings, the web pages that do so) for root, the user the server runs
// as and the members of admin_group; printing for everyone.  Clients on
// this machine are known by the kernel's record of their connection; others
// give a user name and password, checked by the PAM service auth_service
// (none: no administration from other machines).
void SetUpAccess(pappl_system_t *system, const char *admin_group, const char *auth_service);

// The printer's web page with its buttons (pause, hold new jobs, default
// printer, ...) for administrators; called when the printer is created,
// before PAPPL adds its own page at that path.
void GuardPrinterHomePage(pappl_printer_t *printer);

// file: printers write below this folder only; empty: no file: printers.
void SetFileFolder(const std::string &folder);
// False (and the reason in *why) for a file: device URI outside the folder;
// true for every other scheme.
bool FileDeviceAllowed(const char *device_uri, std::string *why);

// The state file's text with every control character inside a quoted value
// (job, user, printer and file names, device IDs, contacts) made '?', so
// that no value starts a line of its own or ends a record.
std::string OneLineValues(const std::string &text);

}  // namespace lumbrelapp
