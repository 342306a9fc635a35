// What the state file needs beside what PAPPL 1.3.1 writes into it, for each
// printer (state_additions.cpp).
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace lumbrelapp {

// The lines to add after a printer's opening line in the state file, each
// ending in a line end.
std::string PrinterStateAdditions(const pappl_pr_driver_data_t &driver);

}  // namespace lumbrelapp
