// The files of the installer's package, as the tests put them in a driver
// folder of the in-memory machine.
#pragma once

#include <string>
#include <vector>

namespace quorrel {

inline const std::vector<std::string> kAllPackageFiles = {
    "P58.DLL",    "P58.GPD",      "P58C.GPD",   "P80.DLL",    "P80.GPD",
    "P80C.GPD",   "P76.DLL",      "P76.GPD",    "P76C.GPD",   "P90.DLL",
    "P90.GPD",    "UNIDRV.DLL",   "UNIDRVUI.DLL", "UNIDRV.HLP", "TTFSUB.GPD",
    "STDNAMES.GPD"};

}  // namespace quorrel
