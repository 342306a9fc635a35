// PAPPL 1.3.1: the TXT record of every printer's IPP service carries
// "TLS=1.2" even when the server offers no TLS (server-options=no-tls), so
// that a client that trusts the record tries an encrypted connection first,
// or takes the printer for one that has it.  PAPPL builds each key of the
// record with Avahi's avahi_string_list_add_printf, which it calls through
// its procedure linkage table: this program's own function of that name
// stands before Avahi's, makes the key as Avahi's does, and leaves out the
// TLS key while the server offers no TLS.  Every other key goes to Avahi
// unchanged.
#include "dnssd_txt.h"

#include <avahi-common/strlst.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> g_offers_tls{true};

using AddFn = AvahiStringList *(*)(AvahiStringList *, const char *);

}  // namespace

namespace lumbrelapp {

void SetDNSSDOffersTLS(bool offers) { g_offers_tls = offers; }

}  // namespace lumbrelapp

extern "C" AvahiStringList *avahi_string_list_add_printf(AvahiStringList *list, const char *format,
                                                         ...) {
  static const AddFn add = reinterpret_cast<AddFn>(dlsym(RTLD_NEXT, "avahi_string_list_add"));
  if (!add) return nullptr;
  va_list ap;
  va_start(ap, format);
  char *text = nullptr;
  const int n = vasprintf(&text, format, ap);
  va_end(ap);
  // As Avahi's: NULL when the key could not be made.
  if (n < 0 || !text) return nullptr;
  AvahiStringList *result = list;
  if (g_offers_tls || strncmp(text, "TLS=", 4) != 0) result = add(list, text);
  free(text);
  return result;
}
