// The settings and device URIs that come in over IPP and the web pages,
// checked before PAPPL takes them (label_checks.h, tavik_schemes.h).
//
// PAPPL 1.3.1 takes a job's vendor attributes and its media-col tracking and
// offsets unchecked, and stores the printer's vendor defaults, label mode,
// tear offset, darkness and speed defaults from Set-Printer-Attributes and
// its own web pages unchecked; its Create-Printer checks a device URI's
// scheme only, and names no fault.  It has no hook for any of these, so this
// program's own definitions of the PAPPL functions that take them stand
// before the library's (as job_thread_guard.cpp's pthread_create does), check,
// and call the library's:
//   _papplJobValidateDocumentAttributes  the job's attributes (Print-Job,
//                                        Create-Job, Validate-Job)
//   _papplPrinterSetAttributes           Set-Printer-Attributes' values, each
//                                        refused by name
//   papplPrinterSetDriverDefaults,       what every other door stores (the
//   papplPrinterSetReadyMedia            web pages)
//   papplDeviceIsSupported,              Create-Printer's device URI, and
//   papplClientRespondIPPUnsupported     the status-message naming its fault
// and the web interface's Add Printer page stands before PAPPL's, for the
// device URI of a form (GuardAddPrinterPage).
// A refused value is answered client-error-attributes-or-values-not-supported
// with the attribute in the unsupported group, and nothing is stored.
#include "label_checks.h"

#if LUMBREL_APP_DEVICES
#include "tavik_schemes.h"
#endif

#include <pappl/pappl.h>
#include <dlfcn.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

template <typename Fn>
Fn library(const char *name) {
  Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
  if (!fn) abort();
  return fn;
}

// The status-message for the next refusal of an attribute on this thread.
thread_local std::string t_message;

void refuse(pappl_client_t *client, ipp_attribute_t *attr, const std::string &fault) {
  t_message = fault;
  papplClientRespondIPPUnsupported(client, attr);
  t_message.clear();
}

// The value of a single-valued attribute as text, if its syntax is `tag` (or
// a name for a keyword); false otherwise.
bool single_value(ipp_attribute_t *attr, ipp_tag_t tag, std::string *text) {
  const ipp_tag_t got = ippGetValueTag(attr);
  if (ippGetCount(attr) != 1 ||
      !(got == tag || (tag == IPP_TAG_KEYWORD && (got == IPP_TAG_NAME || got == IPP_TAG_NAMELANG))))
    return false;
  char buffer[1024];
  ippAttributeString(attr, buffer, sizeof buffer);
  *text = buffer;
  return true;
}

// The syntax an attribute of this name has.
ipp_tag_t syntax_of(pappl_printer_t *printer, const std::string &name) {
  const std::string suffix = "-default";
  std::string option = name;
  if (option.size() > suffix.size() && option.compare(option.size() - suffix.size(), suffix.size(), suffix) == 0)
    option.erase(option.size() - suffix.size());
  ipp_t *attrs = papplPrinterGetDriverAttributes(printer);
  ipp_attribute_t *supported = ippFindAttribute(attrs, (option + "-supported").c_str(), IPP_TAG_ZERO);
  ipp_tag_t tag = IPP_TAG_ZERO;
  if (supported) tag = ippGetValueTag(supported) == IPP_TAG_KEYWORD ? IPP_TAG_KEYWORD : IPP_TAG_INTEGER;
  ippDelete(attrs);
  if (tag != IPP_TAG_ZERO) return tag;
  if (name == "label-mode-configured" || name == "media-tracking") return IPP_TAG_KEYWORD;
  return IPP_TAG_INTEGER;
}

// Checks one attribute of a request; false (answered) when refused.
bool check_attribute(pappl_client_t *client, pappl_printer_t *printer, ipp_attribute_t *attr,
                     const std::string &name, ipp_attribute_t *report) {
  if (!lumbrelapp::IsLabelSetting(printer, name)) return true;
  std::string value, fault;
  if (!single_value(attr, syntax_of(printer, name), &value)) {
    refuse(client, report, "Unsupported " + name + ": not one value of the right syntax.");
    return false;
  }
  if (lumbrelapp::CheckLabelSetting(printer, name, value, &fault)) return true;
  refuse(client, report, "Unsupported " + fault + ".");
  return false;
}

// Checks the members of a media-col that this driver reads.
bool check_media_col(pappl_client_t *client, pappl_printer_t *printer, ipp_attribute_t *attr) {
  bool ok = true;
  for (int i = 0; i < ippGetCount(attr) && ok; ++i) {
    ipp_t *col = ippGetCollection(attr, i);
    for (const char *member : {"media-tracking", "media-left-offset", "media-top-offset"}) {
      ipp_attribute_t *m = ippFindAttribute(col, member, IPP_TAG_ZERO);
      if (m && !check_attribute(client, printer, m, member, attr)) {
        ok = false;
        break;
      }
    }
  }
  return ok;
}

}  // namespace

extern "C" {

// PAPPL 1.3.1's Add Printer page (exported, not in its headers).
void _papplSystemWebAddPrinter(pappl_client_t *client, pappl_system_t *system);

bool _papplJobValidateDocumentAttributes(pappl_client_t *client) {
  using Fn = bool (*)(pappl_client_t *);
  static const Fn validate = library<Fn>("_papplJobValidateDocumentAttributes");
  bool valid = validate(client);
  pappl_printer_t *printer = papplClientGetPrinter(client);
  ipp_t *request = papplClientGetRequest(client);
  if (!printer || !request) return valid;
  for (ipp_attribute_t *attr = ippFirstAttribute(request); attr; attr = ippNextAttribute(request)) {
    const char *name = ippGetName(attr);
    if (!name || ippGetGroupTag(attr) != IPP_TAG_JOB) continue;
    if (!strcmp(name, "media-col"))
      valid = check_media_col(client, printer, attr) && valid;
    else if (strcmp(name, "print-speed") && strcmp(name, "print-darkness"))  // PAPPL's own
      valid = check_attribute(client, printer, attr, name, attr) && valid;
  }
  return valid;
}

bool _papplPrinterSetAttributes(pappl_client_t *client, pappl_printer_t *printer) {
  using Fn = bool (*)(pappl_client_t *, pappl_printer_t *);
  static const Fn set = library<Fn>("_papplPrinterSetAttributes");
  ipp_t *request = papplClientGetRequest(client);
  bool valid = true;
  for (ipp_attribute_t *attr = request ? ippFirstAttribute(request) : nullptr; attr;
       attr = ippNextAttribute(request)) {
    const char *name = ippGetName(attr);
    if (!name || ippGetGroupTag(attr) != IPP_TAG_PRINTER) continue;
    if (!strcmp(name, "media-col-default") || !strcmp(name, "media-col-ready"))
      valid = check_media_col(client, printer, attr) && valid;
    else
      valid = check_attribute(client, printer, attr, name, attr) && valid;
  }
  return valid && set(client, printer);
}

bool papplPrinterSetDriverDefaults(pappl_printer_t *printer, pappl_pr_driver_data_t *data, int num_vendor,
                                   cups_option_t *vendor) {
  using Fn = bool (*)(pappl_printer_t *, pappl_pr_driver_data_t *, int, cups_option_t *);
  static const Fn set = library<Fn>("papplPrinterSetDriverDefaults");
  std::string fault;
  if (printer && data && !lumbrelapp::CheckDriverDefaults(printer, *data, num_vendor, vendor, &fault)) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Defaults not saved: %s.", fault.c_str());
    return false;
  }
  return set(printer, data, num_vendor, vendor);
}

bool papplPrinterSetReadyMedia(pappl_printer_t *printer, int num_ready, pappl_media_col_t *ready) {
  using Fn = bool (*)(pappl_printer_t *, int, pappl_media_col_t *);
  static const Fn set = library<Fn>("papplPrinterSetReadyMedia");
  std::string fault;
  if (printer && ready && !lumbrelapp::CheckReadyMedia(printer, num_ready, ready, &fault)) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "Ready media not saved: %s.", fault.c_str());
    return false;
  }
  return set(printer, num_ready, ready);
}

bool papplDeviceIsSupported(const char *uri) {
  using Fn = bool (*)(const char *);
  static const Fn supported = library<Fn>("papplDeviceIsSupported");
  t_message.clear();
  if (!supported(uri)) return false;
#if LUMBREL_APP_DEVICES
  std::string fault;
  if (!lumbrelapp::CheckDeviceUri(uri, &fault)) {
    // Named in the refusal that follows (Create-Printer's).
    t_message = std::string("Bad device URI '") + uri + "': " + fault + ".";
    return false;
  }
#endif
  return true;
}

void papplClientRespondIPPUnsupported(pappl_client_t *client, ipp_attribute_t *attr) {
  using Fn = void (*)(pappl_client_t *, ipp_attribute_t *);
  static const Fn respond = library<Fn>("papplClientRespondIPPUnsupported");
  respond(client, attr);
  if (t_message.empty()) return;
  ipp_t *response = papplClientGetResponse(client);
  if (ipp_attribute_t *message = ippFindAttribute(response, "status-message", IPP_TAG_TEXT))
    ippSetString(response, &message, 0, t_message.c_str());
  t_message.clear();
}

}  // extern "C"

namespace {

// A form's field from an application/x-www-form-urlencoded body.
std::string form_field(const std::string &body, const std::string &name) {
  for (size_t start = 0; start <= body.size();) {
    size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    start = end + 1;
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) != name || eq == std::string::npos) continue;
    std::string value;
    for (size_t i = eq + 1; i < pair.size(); ++i) {
      if (pair[i] == '+') {
        value += ' ';
      } else if (pair[i] == '%' && i + 2 < pair.size() && isxdigit(static_cast<unsigned char>(pair[i + 1])) &&
                 isxdigit(static_cast<unsigned char>(pair[i + 2]))) {
        value += static_cast<char>(std::stoi(pair.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        value += pair[i];
      }
    }
    return value;
  }
  return "";
}

// The Add Printer page: a posted device URI (one of the form's own is always
// a port that exists, a hand-made form's need not be) that names no usable
// device is refused with its fault named; everything else is PAPPL's page.
// The form is looked at without taking it from the connection (httpPeek),
// so that PAPPL's page still reads it.
bool add_printer_page(pappl_client_t *client, void *data) {
  pappl_system_t *system = static_cast<pappl_system_t *>(data);
  if (papplClientGetMethod(client) == HTTP_STATE_POST) {
    http_t *http = papplClientGetHTTP(client);
    char buffer[8192];
    const ssize_t n = httpPeek(http, buffer, sizeof buffer);
    const std::string body = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    std::string uri = form_field(body, "device_uri");
    uri = uri.substr(0, uri.find('|'));  // (a device ID may follow)
    std::string fault;
#if LUMBREL_APP_DEVICES
    if (!uri.empty() && uri != "socket" && !lumbrelapp::CheckDeviceUri(uri.c_str(), &fault)) {
      if (!papplClientHTMLAuthorize(client)) return true;
      cups_option_t *form = nullptr;
      const int num_form = papplClientGetForm(client, &form);
      const bool valid = papplClientIsValidForm(client, num_form, form);
      cupsFreeOptions(num_form, form);
      if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) return false;
      papplClientHTMLHeader(client, "Add Printer", 0);
      papplClientHTMLPuts(client, "<div class=\"content\"><div class=\"row\"><div class=\"col-12\">"
                                  "<h1 class=\"title\">Add Printer</h1><div class=\"banner\" id=\"message\">");
      const std::string message =
          valid ? "Bad device URI '" + uri + "': " + fault + "." : std::string("Invalid form submission.");
      papplClientHTMLEscape(client, message.c_str(), 0);
      papplClientHTMLPuts(client, "</div><p><a class=\"btn\" href=\"/addprinter\">Back</a></p></div></div></div>\n");
      papplClientHTMLFooter(client);
      return true;
    }
#endif
  }
  _papplSystemWebAddPrinter(client, system);
  return true;
}

}  // namespace

namespace lumbrelapp {

void GuardAddPrinterPage(pappl_system_t *system) {
  // PAPPL adds its own page of that path when the system runs, with the web
  // interface for more than one printer; the first one added stays.
  const pappl_soptions_t options = papplSystemGetOptions(system);
  if (!(options & PAPPL_SOPTIONS_WEB_INTERFACE) || !(options & PAPPL_SOPTIONS_MULTI_QUEUE)) return;
  papplSystemAddResourceCallback(system, "/addprinter", "text/html", add_printer_page, system);
}

}  // namespace lumbrelapp
