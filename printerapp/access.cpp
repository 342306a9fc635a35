// Who may administer the server, where file: printers may write, and the
// state file's texts kept to one line each.
#include "access.h"

#include <arpa/inet.h>
#include <grp.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// PAPPL 1.3.1's printer page, exported by its library.
extern "C" void _papplPrinterWebHome(pappl_client_t *client, pappl_printer_t *printer);

namespace lumbrelapp {

namespace {

std::string g_admin_group;
std::string g_auth_service;
std::string g_file_folder;

// The owner of the TCP socket from (src, sport) to (dst, dport), by one
// question to the kernel's socket diagnostics (addresses and ports in
// network order, 4 or 16 bytes).
bool diag_uid(int family, const void *src, uint16_t sport, const void *dst, uint16_t dport, uid_t *uid) {
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } question{};
  question.header.nlmsg_len = sizeof question;
  question.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  question.header.nlmsg_flags = NLM_F_REQUEST;
  question.request.sdiag_family = uint8_t(family);
  question.request.sdiag_protocol = IPPROTO_TCP;
  question.request.idiag_states = ~0u;
  question.request.id.idiag_sport = sport;
  question.request.id.idiag_dport = dport;
  const size_t length = family == AF_INET ? 4 : 16;
  memcpy(question.request.id.idiag_src, src, length);
  memcpy(question.request.id.idiag_dst, dst, length);
  question.request.id.idiag_cookie[0] = question.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  bool found = false;
  if (sendto(fd, &question, sizeof question, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) ==
      ssize_t(sizeof question)) {
    alignas(nlmsghdr) char answer[8192];
    const ssize_t n = recv(fd, answer, sizeof answer, 0);
    const auto *h = reinterpret_cast<const nlmsghdr *>(answer);
    if (n >= ssize_t(sizeof(nlmsghdr)) && NLMSG_OK(h, size_t(n)) && h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
        h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      *uid = uid_t(static_cast<const inet_diag_msg *>(NLMSG_DATA(h))->idiag_uid);
      found = true;
    }
  }
  close(fd);
  return found;
}

// The user of the other end of a connection from this machine over the
// loopback interface, as the kernel records it for every TCP socket.
bool loopback_peer_uid(int fd, uid_t *uid) {
  sockaddr_storage here{}, peer{};
  socklen_t here_len = sizeof here, peer_len = sizeof peer;
  if (getsockname(fd, reinterpret_cast<sockaddr *>(&here), &here_len) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peer_len) != 0 || here.ss_family != peer.ss_family)
    return false;
  // The addresses as /proc/net/tcp{,6} shows them: each 32-bit word of the
  // address as the machine holds it, in hexadecimal, then the port.
  auto words = [](const uint32_t *w, int n, unsigned port) {
    std::string text;
    char part[16];
    for (int i = 0; i < n; ++i) {
      snprintf(part, sizeof part, "%08X", w[i]);
      text += part;
    }
    snprintf(part, sizeof part, ":%04X", port);
    return text + part;
  };
  std::string table, want_local, want_remote;
  if (peer.ss_family == AF_INET) {
    const auto &p = reinterpret_cast<const sockaddr_in &>(peer);
    const auto &h = reinterpret_cast<const sockaddr_in &>(here);
    if ((ntohl(p.sin_addr.s_addr) >> 24) != 127) return false;
    if (diag_uid(AF_INET, &p.sin_addr, p.sin_port, &h.sin_addr, h.sin_port, uid)) return true;
    table = "/proc/net/tcp";
    want_local = words(&p.sin_addr.s_addr, 1, ntohs(p.sin_port));
    want_remote = words(&h.sin_addr.s_addr, 1, ntohs(h.sin_port));
  } else if (peer.ss_family == AF_INET6) {
    const auto &p = reinterpret_cast<const sockaddr_in6 &>(peer);
    const auto &h = reinterpret_cast<const sockaddr_in6 &>(here);
    const bool v4_loopback = IN6_IS_ADDR_V4MAPPED(&p.sin6_addr) && p.sin6_addr.s6_addr[12] == 127;
    if (!IN6_IS_ADDR_LOOPBACK(&p.sin6_addr) && !v4_loopback) return false;
    // A client of 127.0.0.1 on a socket of both families has a socket of IPv4.
    if (v4_loopback ? diag_uid(AF_INET, p.sin6_addr.s6_addr + 12, p.sin6_port, h.sin6_addr.s6_addr + 12,
                               h.sin6_port, uid)
                    : diag_uid(AF_INET6, &p.sin6_addr, p.sin6_port, &h.sin6_addr, h.sin6_port, uid))
      return true;
    table = "/proc/net/tcp6";
    uint32_t pw[4], hw[4];
    memcpy(pw, &p.sin6_addr, sizeof pw);
    memcpy(hw, &h.sin6_addr, sizeof hw);
    want_local = words(pw, 4, ntohs(p.sin6_port));
    want_remote = words(hw, 4, ntohs(h.sin6_port));
  } else {
    return false;
  }
  FILE *f = fopen(table.c_str(), "re");
  if (!f) return false;
  char line[512], local[80], remote[80];
  unsigned state = 0, owner = 0;
  bool found = false;
  while (!found && fgets(line, sizeof line, f)) {
    if (sscanf(line, " %*d: %79s %79s %x %*s %*s %*s %u", local, remote, &state, &owner) == 4 &&
        strcasecmp(local, want_local.c_str()) == 0 && strcasecmp(remote, want_remote.c_str()) == 0) {
      *uid = uid_t(owner);
      found = true;
    }
  }
  fclose(f);
  return found;
}

// Whether the account (by name, or by uid when name is empty) has gid as its
// group or among its groups.
bool account_in_group(const std::string &name, uid_t uid, gid_t gid) {
  passwd entry{}, *found = nullptr;
  std::vector<char> buffer(16384);
  if ((name.empty() ? getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)
                    : getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found)) != 0 ||
      !found)
    return false;
  if (entry.pw_gid == gid) return true;
  int count = 64;
  std::vector<gid_t> list(static_cast<size_t>(count));
  while (getgrouplist(entry.pw_name, entry.pw_gid, list.data(), &count) < 0) list.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    if (list[static_cast<size_t>(i)] == gid) return true;
  return false;
}

bool group_id(const std::string &name, gid_t *gid) {
  group entry{}, *found = nullptr;
  std::vector<char> buffer(16384);
  if (name.empty() || getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return false;
  *gid = entry.gr_gid;
  return true;
}

int pam_answer(int count, const pam_message **messages, pam_response **responses, void *data) {
  auto *answers = static_cast<pam_response *>(calloc(size_t(count), sizeof(pam_response)));
  if (!answers) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    const int style = messages[i]->msg_style;
    if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON)
      answers[i].resp = strdup(static_cast<const char *>(data));
  }
  *responses = answers;
  return PAM_SUCCESS;
}

// The user name of a Basic Authorization header whose password the PAM
// service accepts; empty otherwise.
std::string basic_user(pappl_client_t *client) {
  const char *header = httpGetField(papplClientGetHTTP(client), HTTP_FIELD_AUTHORIZATION);
  if (g_auth_service.empty() || !header || strncmp(header, "Basic ", 6) != 0) return "";
  char decoded[512];
  int length = int(sizeof decoded) - 1;
  if (!httpDecode64_2(decoded, &length, header + 6)) return "";
  decoded[length < 0 ? 0 : length] = '\0';
  char *colon = strchr(decoded, ':');
  if (!colon) return "";
  *colon = '\0';
  const std::string user = decoded;
  pam_conv conversation{pam_answer, colon + 1};
  pam_handle_t *handle = nullptr;
  int status = pam_start(g_auth_service.c_str(), user.c_str(), &conversation, &handle);
  if (status == PAM_SUCCESS) status = pam_authenticate(handle, PAM_SILENT);
  if (status == PAM_SUCCESS) status = pam_acct_mgmt(handle, PAM_SILENT);
  if (handle) pam_end(handle, status);
  explicit_bzero(decoded, sizeof decoded);
  if (status != PAM_SUCCESS) {
    papplLogClient(client, PAPPL_LOGLEVEL_INFO, "Authentication of '%s' failed: %s", user.c_str(),
                   pam_strerror(nullptr, status));
    return "";
  }
  return user;
}

// PAPPL 1.3.1: every client on the local socket is an administrator, and so
// is every client on localhost when no authentication service is named; with
// one, a client on this machine must give a password even where the kernel
// knows who it is.  This callback decides for every client but those on the
// socket (which PAPPL lets in before asking it): the socket's folder keeps
// out everyone but root, the server's own user and the admin group.
http_status_t authorize(pappl_client_t *client, const char *group, gid_t group_id_asked, void *data) {
  (void)data;
  const bool admin = group && g_admin_group == group;
  // Printing, and the jobs of one's own: everyone, unless the printer has a
  // print group of its own.
  if (!admin && (!group || !*group)) return HTTP_STATUS_CONTINUE;
  gid_t gid = group_id_asked;
  const bool have_group = admin ? group_id(g_admin_group, &gid) : true;
  uid_t uid = 0;
  if (loopback_peer_uid(httpGetFd(papplClientGetHTTP(client)), &uid)) {
    if ((admin && (uid == 0 || uid == getuid())) || (have_group && account_in_group("", uid, gid)))
      return HTTP_STATUS_CONTINUE;
  }
  const std::string user = basic_user(client);
  if (!user.empty()) {
    passwd entry{}, *found = nullptr;
    char buffer[4096];
    const bool root = getpwnam_r(user.c_str(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
                      entry.pw_uid == 0;
    if ((admin && root) || (have_group && account_in_group(user, 0, gid))) return HTTP_STATUS_CONTINUE;
    papplLogClient(client, PAPPL_LOGLEVEL_INFO, "'%s' is not allowed to administer the printers.", user.c_str());
    return HTTP_STATUS_FORBIDDEN;
  }
  // A password may still let the client in where a service checks it.
  return g_auth_service.empty() ? HTTP_STATUS_FORBIDDEN : HTTP_STATUS_UNAUTHORIZED;
}

// PAPPL 1.3.1: the printer page carries out its buttons (pause and resume
// the printer, hold and release new jobs, make it the default printer,
// identify it, print a test page) for any client that has loaded the page,
// without asking who it is.  The page itself is for everyone; its buttons
// for administrators.
bool guarded_home_page(pappl_client_t *client, void *data) {
  if (papplClientGetMethod(client) == HTTP_STATE_POST && !papplClientHTMLAuthorize(client)) return true;
  _papplPrinterWebHome(client, static_cast<pappl_printer_t *>(data));
  return true;
}

}  // namespace

void GuardPrinterHomePage(pappl_printer_t *printer) {
  // PAPPL keeps the first page added at a path.
  char path[1024];
  papplPrinterGetPath(printer, "", path, sizeof path);
  papplSystemAddResourceCallback(papplPrinterGetSystem(printer), path, "text/html", guarded_home_page, printer);
}

void SetUpAccess(pappl_system_t *system, const char *admin_group, const char *auth_service) {
  g_admin_group = admin_group ? admin_group : "";
  g_auth_service = auth_service ? auth_service : "";
  if (!g_admin_group.empty()) papplSystemSetAdminGroup(system, g_admin_group.c_str());
  papplSystemSetAuthCallback(system, "Basic", authorize, nullptr);
}

void SetFileFolder(const std::string &folder) {
  char *real = folder.empty() ? nullptr : realpath(folder.c_str(), nullptr);
  g_file_folder = real ? real : folder;
  free(real);
}

bool FileDeviceAllowed(const char *device_uri, std::string *why) {
  if (!device_uri || strncmp(device_uri, "file:", 5) != 0) return true;
  char scheme[32], userpass[32], host[256], resource[1024];
  int port = 0;
  if (httpSeparateURI(HTTP_URI_CODING_ALL, device_uri, scheme, sizeof scheme, userpass, sizeof userpass, host,
                      sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK) {
    *why = "the device URI does not parse";
    return false;
  }
  if (char *options = strchr(resource, '?')) *options = '\0';
  if (g_file_folder.empty()) {
    *why = "file: printers are not allowed on this server (no file folder is configured)";
    return false;
  }
  // The folder the output lands in, its links followed: the named folder
  // itself, or the folder of the named file.
  std::string path = resource, parent = path;
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    const size_t slash = path.rfind('/');
    parent = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      *why = "'" + path + "' is not a plain file or a folder";
      return false;
    }
  }
  char *real = realpath(parent.c_str(), nullptr);
  const std::string inside = real ? real : "";
  free(real);
  const std::string &top = g_file_folder;
  if (inside.empty() ||
      !(inside == top || (inside.compare(0, top.size(), top) == 0 && (top == "/" || inside[top.size()] == '/')))) {
    *why = "'" + path + "' is not below the file folder '" + top + "'";
    return false;
  }
  return true;
}

std::string OneLineValues(const std::string &text) {
  // PAPPL's lines of name="value" options; inside the quotes \ escapes the
  // next character and " ends the value, so a value is known whole even
  // where it holds line ends.
  static const char *const kOptionLines[] = {"Job ", "<Printer ", "Contact ", "media-col"};
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    bool options = false;
    for (const char *start : kOptionLines)
      if (text.compare(pos, strlen(start), start) == 0) options = true;
    bool quoted = false;
    while (pos < text.size()) {
      const char c = text[pos++];
      if (quoted) {
        if (c == '\\' && pos < text.size()) {
          const char next = text[pos++];
          out += '\\';
          out += static_cast<unsigned char>(next) < 0x20 || next == 0x7f ? '?' : next;
          continue;
        }
        if (c == '"') quoted = false;
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
        continue;
      }
      out += c;
      if (c == '\n') break;
      if (options && c == '"' && out.size() >= 2 && out[out.size() - 2] == '=') quoted = true;
    }
  }
  return out;
}

}  // namespace lumbrelapp
