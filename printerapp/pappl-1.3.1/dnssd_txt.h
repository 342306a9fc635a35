// What the printers' DNS-SD TXT records say of TLS (dnssd_txt.cpp).
#pragma once

namespace lumbrelapp {

// Whether the server offers TLS: set before the system runs, from its
// options (off with server-options=no-tls).
void SetDNSSDOffersTLS(bool offers);

}  // namespace lumbrelapp
