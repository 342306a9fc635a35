// The device search (the web interface's Add Printer page, the `devices`
// subcommand, PAPPL-Find-Devices) without a reachable avahi-daemon.
//
// PAPPL 1.3.1: its DNS-SD device search hands its avahi client to
// avahi_service_browser_new unchecked.  Without a system bus there is no
// client at all, and avahi's assertion on it aborts the whole program (the
// server on opening Add Printer, since that page searches every device
// type); with a bus but no avahi-daemon (or one that went away) the client
// is not connected, the browser is refused, and PAPPL returns without giving
// back its DNS-SD lock, so that every later DNS-SD change (a printer's
// advertisement) and the next search wait for it for ever.  So this
// program's own papplDeviceList stands before the library's (as
// request_checks.cpp's functions do) and leaves DNS-SD out of the search,
// saying so through the search's error callback, unless PAPPL's client is
// connected to the daemon; the other device types are listed as before.
#include <pappl/pappl.h>
#include <avahi-client/client.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

extern "C" {

// PAPPL 1.3.1's DNS-SD client and its lock (exported, not in its headers):
// the client is made on first use, and is null while no system bus can be
// reached.
AvahiClient *_papplDNSSDInit(pappl_system_t *system);
void _papplDNSSDLock(void);
void _papplDNSSDUnlock(void);

}  // extern "C"

namespace {

// Whether PAPPL's avahi client is connected to the daemon now.
bool dnssd_reachable() {
  AvahiClient *client = _papplDNSSDInit(nullptr);
  if (!client) return false;
  _papplDNSSDLock();
  const AvahiClientState state = avahi_client_get_state(client);
  _papplDNSSDUnlock();
  return state == AVAHI_CLIENT_S_RUNNING || state == AVAHI_CLIENT_S_REGISTERING ||
         state == AVAHI_CLIENT_S_COLLISION;
}

void report(pappl_deverror_cb_t err_cb, void *err_data, const char *message) {
  if (err_cb)
    err_cb(message, err_data);
  else
    fprintf(stderr, "%s\n", message);
}

}  // namespace

extern "C" bool papplDeviceList(pappl_devtype_t types, pappl_device_cb_t cb, void *data,
                                pappl_deverror_cb_t err_cb, void *err_data) {
  using Fn = bool (*)(pappl_devtype_t, pappl_device_cb_t, void *, pappl_deverror_cb_t, void *);
  static const Fn list = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "papplDeviceList"));
  if (!list) abort();
  if ((types & PAPPL_DEVTYPE_DNS_SD) && !dnssd_reachable()) {
    report(err_cb, err_data, "DNS-SD network printers are not listed: avahi-daemon cannot be reached.");
    types = static_cast<pappl_devtype_t>(types & ~PAPPL_DEVTYPE_DNS_SD);
    if (!types) return false;
  }
  return list(types, cb, data, err_cb, err_data);
}
