// PAPPL 1.3.1 reads a printer's print-speed-default from the state file but
// never writes it, so that a speed set on the label settings page (or over
// IPP) would not survive a restart; and it writes printer-darkness-configured
// only when it is not 0, so that a darkness of 0 % came back as the driver's
// default.  Both are added to each printer's section.
#include "state_additions.h"

namespace lumbrelapp {

std::string PrinterStateAdditions(const pappl_pr_driver_data_t &driver) {
  std::string text = "print-speed-default " + std::to_string(driver.speed_default) + "\n";
  if (driver.darkness_configured == 0) text += "printer-darkness-configured 0\n";
  return text;
}

}  // namespace lumbrelapp
