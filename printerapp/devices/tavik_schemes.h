// Serial and parallel printer ports as PAPPL devices, opened through the port
// library Tavik, and network printers on their raw TCP port.
//
// Device URIs:
//   socket://HOST[:PORT]               a network printer (9100 unless given)
//   serial:///dev/ttyUSB0              a serial port: 8 data bits, no parity,
//   serial:///dev/ttyS0?baud=19200     one stop bit, DTR on, no flow control;
//                                      9600 baud unless `baud` says otherwise
//   parallel:///dev/lp0                a parallel printer port (or any other
//                                      printer character device)
// The path is the device file; all three schemes also take `timeout=SECONDS`
// (1 to 3600, default 30): how long a write may wait for a printer that takes
// no data before the write fails.
//
// Transfers:
//   - a write sends every byte or fails with -1 (the error names the port),
//     never a silent part: a printer that stops taking data (offline, out of
//     paper, a cable pulled) fails the job after `timeout` seconds without
//     progress, and what the system still held for it is dropped;
//   - every write first discards input that nobody read, so that an answer
//     read after a request belongs to that request;
//   - a read returns what has arrived, waiting at most kReadWaitMs for the
//     first byte: 0 when nothing came, -1 when the port failed or hung up.
// The ports are opened exclusively: a port that another program (or another
// printer of this application) holds does not open.
//
// The list callback names the serial ports (ttyS with a UART behind it,
// ttyUSB, ttyACM, ttyAMA) and parallel printer ports (lpN) that this system
// has, as the `tavik list` command finds them; TAVIK_SYSFS_ROOT and
// TAVIK_DEV_ROOT move the /sys and /dev trees it looks in.
#ifndef LUMBREL_APP_DEVICES_TAVIK_SCHEMES_H
#define LUMBREL_APP_DEVICES_TAVIK_SCHEMES_H

#include <pappl/pappl.h>

#include <string>

namespace lumbrelapp {

// The longest a read waits for its first byte.
constexpr int kReadWaitMs = 100;

// The seconds a write waits for a printer that takes nothing, unless the
// URI's `timeout` says otherwise.
constexpr int kDefaultStallSeconds = 30;

// The longest the device ID of a network printer is waited for: its SNMP
// agent answers within milliseconds (the requests are sent again each
// second for a lost datagram), and the add of a printer waits for it.
constexpr int kDeviceIdWaitMs = 5000;

// Registers the "serial" and "parallel" schemes with PAPPL, and "socket" for
// network printers (socket://HOST[:PORT], 9100 unless given, with the same
// `timeout` option: a printer that takes no data for that long fails the
// job; its device ID is asked of the printer's SNMP agent, as PAPPL's is),
// in place of PAPPL's own, whose writes wait without limit.  PAPPL's
// other schemes (file, usb, dnssd, snmp) stay.  Call it once, before any
// device is opened or listed.
void RegisterTavikSchemes();

// Whether a device URI names a printer these schemes can use, for a printer
// about to be added: a serial:, parallel: or socket: URI that parses, whose
// options are known and within their ranges, and (serial and parallel) whose
// path is a character device of that kind (a serial port is a terminal).
// Other schemes are PAPPL's and pass.  False with *fault naming the fault.
bool CheckDeviceUri(const char *uri, std::string *fault);

// Ties the job printed on `device` (a device of these schemes; others are
// left alone) to it, or unties it (nullptr).  While the job is cancelled, a
// write or drain that the printer takes no byte of for a grace of 2 s gives
// up: a cancel ends a job stuck on a printer that stopped taking data within
// seconds, and a printer that still takes data gets the label it is in.
void SetDeviceJob(pappl_device_t *device, pappl_job_t *job);

// The end of a job on a device of these schemes: flushes PAPPL's buffer and
// waits until the port (or the network connection) has sent every byte,
// so that a job does not end as printed while its last bytes still wait in
// the system's output queue for a printer that stopped taking data.  False
// (with the device's error reported) when the queue did not shrink for the
// port's `timeout`; what it held is then dropped.
bool DrainPortOutput(pappl_device_t *device);

}  // namespace lumbrelapp

#endif
