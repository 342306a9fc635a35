// A TSPL label printer for the application's tests, on a loopback socket or a
// pseudo-terminal, that keeps every byte it is sent:
//
//   lumbrel_app_test_printer net PORTFILE RECORD [-s STATUSFILE] [-c BYTES] [-t SECONDS]
//                            [-p PORT] [-n BYTES]
//   lumbrel_app_test_printer pty LINK RECORD [-s STATUSFILE] [-c BYTES] [-t SECONDS]
//                            [-r BYTES]
//
// net: listens on 127.0.0.1 at a port of the system's choice and writes the
//      port number to PORTFILE once it listens; takes one connection after
//      the other and records connection N in RECORD.N (from 1).
// pty: opens a pseudo-terminal in raw mode, keeps its terminal side open (so
//      that the port sees no hang-up between the application's opens), links
//      LINK to the terminal side once ready, and records into RECORD.
//
// The printer reads the stream as a TSPL printer does: command lines end in
// CR LF, a BITMAP line's header is followed by its data (row bytes x rows)
// and CR LF.  ESC ! ? where a command may start is the immediate status
// query: it is answered at once and not recorded, anywhere else its bytes
// are data.
//   -s STATUSFILE  the status byte, as hexadecimal text ("04"), read from the
//                  file at each query; no answer while the file is absent or
//                  empty (a printer that does not answer)
//   -c BYTES       net: hang up the first connection that carries more than
//                  the status query once BYTES bytes of it have arrived;
//                  pty: stop reading once BYTES bytes are recorded, until the
//                  printer is sent SIGUSR1 (a printer that takes no data;
//                  the signal resets it: what it had taken into its input
//                  queue is dropped, and it reads again), or SIGUSR2 (it
//                  reads again where it stopped)
//   -r BYTES       pty: read at most BYTES bytes a second (a slow line)
//   -t SECONDS     give up after that long (300 by default), should nobody
//                  stop it
//   -p PORT        net: listen on this port (a printer that comes back where
//                  the application knew it)
//   -n BYTES       net: stop reading the first connection that carries more
//                  than the status query once BYTES bytes of it have arrived,
//                  and keep it open until the application closes it (a
//                  printer that takes no data); later connections are read
// It runs until it is sent SIGTERM or its time is up.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_resume = 0;

void on_term(int) { g_stop = 1; }
void on_usr1(int) { g_resume = 1; }
void on_usr2(int) { g_resume = 2; }

[[noreturn]] void usage() {
  fprintf(stderr,
          "usage: lumbrel_app_test_printer net|pty PORTFILE|LINK RECORD [-s STATUSFILE] "
          "[-c BYTES] [-t SECONDS] [-p PORT] [-n BYTES] [-r BYTES]\n");
  exit(2);
}

// The status byte the file holds; false when there is none.
bool status_byte(const char *path, unsigned char *byte) {
  if (!path) return false;
  FILE *f = fopen(path, "r");
  if (!f) return false;
  unsigned value = 0;
  const bool ok = fscanf(f, "%x", &value) == 1;
  fclose(f);
  *byte = static_cast<unsigned char>(value);
  return ok;
}

bool write_all(int fd, const void *data, size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

// The stream reader: where commands start, BITMAP data, status queries.
class Reader {
 public:
  Reader(int reply_fd, const char *status_file) : reply_(reply_fd), status_file_(status_file) {}
  void set_record(FILE *record) { record_ = record; }
  // True when anything but status queries arrived.
  bool had_data() const { return had_data_; }
  // The bytes recorded so far.
  long recorded() const { return recorded_; }

  // Forgets what was under way, as a printer that is reset.
  void reset() {
    line_.clear();
    query_.clear();
    data_left_ = 0;
  }

  void feed(const unsigned char *data, size_t size) {
    for (size_t i = 0; i < size; ++i) take(data[i]);
  }

 private:
  void record(const unsigned char *p, size_t n) {
    if (n == 0) return;
    had_data_ = true;
    recorded_ += long(n);
    fwrite(p, 1, n, record_);
    fflush(record_);
  }

  void take(unsigned char c) {
    if (data_left_ > 0) {  // BITMAP data
      --data_left_;
      record(&c, 1);
      return;
    }
    if (line_.empty() && (!query_.empty() || c == 0x1B)) {
      // A command may start here: the status query is held back until it is
      // whole or turns out to be something else.
      static const char kQuery[3] = {0x1B, '!', '?'};
      if (char(c) == kQuery[query_.size()]) {
        query_.push_back(char(c));
        if (query_.size() == 3) {
          query_.clear();
          unsigned char answer;
          if (status_byte(status_file_, &answer)) write_all(reply_, &answer, 1);
        }
        return;
      }
      const std::string held = query_;  // not the query after all: a line
      query_.clear();
      for (char h : held) line_byte(static_cast<unsigned char>(h));
    }
    line_byte(c);
  }

  void line_byte(unsigned char c) {
    line_.push_back(char(c));
    record(&c, 1);
    if (line_.size() >= 2 && line_.compare(line_.size() - 2, 2, "\r\n") == 0) {
      line_.clear();
      return;
    }
    // A BITMAP header ends at its fifth comma: X,Y,width bytes,rows,mode,
    if (line_.compare(0, 7, "BITMAP ") == 0 && c == ',' &&
        std::count(line_.begin(), line_.end(), ',') == 5) {
      long x, y, w, h, mode;
      if (sscanf(line_.c_str(), "BITMAP %ld,%ld,%ld,%ld,%ld,", &x, &y, &w, &h, &mode) == 5 &&
          w >= 0 && h >= 0) {
        // The data, and the CR LF after it as the line's end.
        data_left_ = size_t(w) * size_t(h);
        line_ = "BITMAP-DATA";
      }
    }
  }

  int reply_;
  const char *status_file_;
  FILE *record_ = nullptr;
  std::string line_;
  std::string query_;
  size_t data_left_ = 0;
  bool had_data_ = false;
  long recorded_ = 0;
};

FILE *open_record(const std::string &path) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) {
    perror(path.c_str());
    exit(1);
  }
  return f;
}

int run_net(const char *portfile, const std::string &record, const char *status_file,
            long cut_after, time_t deadline, int port, long stop_after) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t length = sizeof address;
  // With a hang-up to come, a small receive buffer: the application is still
  // writing the job when the printer hangs up, not done with it in the
  // kernel's buffers.
  if (cut_after >= 0 || stop_after >= 0) {
    int size = 16384;
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
    perror("listen");
    return 1;
  }
  const std::string temp = std::string(portfile) + ".new";
  FILE *pf = fopen(temp.c_str(), "w");
  if (!pf) return 1;
  fprintf(pf, "%d\n", ntohs(address.sin_port));
  fclose(pf);
  rename(temp.c_str(), portfile);

  bool cut_done = cut_after < 0;
  bool stop_done = stop_after < 0;
  for (int n = 1; !g_stop && time(nullptr) < deadline; ++n) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) {
      --n;
      continue;
    }
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      --n;
      continue;
    }
    FILE *out = open_record(record + "." + std::to_string(n));
    Reader reader(fd, status_file);
    reader.set_record(out);
    long received = 0;
    for (;;) {
      if (g_stop || time(nullptr) >= deadline) break;
      pollfd q{fd, POLLIN, 0};
      if (poll(&q, 1, 200) <= 0) continue;
      unsigned char buffer[4096];
      size_t want = sizeof buffer;
      if (!cut_done && cut_after > received && cut_after - received < long(want))
        want = size_t(cut_after - received);
      if (!stop_done && stop_after > received && stop_after - received < long(want))
        want = size_t(stop_after - received);
      const ssize_t got = read(fd, buffer, want);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      reader.feed(buffer, size_t(got));
      received += got;
      if (!cut_done && reader.had_data() && received >= cut_after) {
        // Hang up with data unread: the application's next write fails.
        cut_done = true;
        linger off{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        break;
      }
      if (!stop_done && reader.had_data() && received >= stop_after) {
        // Reads nothing more; waits for the application to close.
        stop_done = true;
        while (!g_stop && time(nullptr) < deadline) {
          pollfd h{fd, POLLRDHUP, 0};
          if (poll(&h, 1, 200) > 0 && (h.revents & (POLLRDHUP | POLLHUP | POLLERR))) break;
        }
        break;
      }
    }
    fclose(out);
    close(fd);
  }
  close(listener);
  return 0;
}

int run_pty(const char *link, const std::string &record, const char *status_file,
            long stop_after, time_t deadline, long rate) {
  int master, line;
  char name[256];
  if (openpty(&master, &line, name, nullptr, nullptr) != 0) {
    perror("openpty");
    return 1;
  }
  termios raw;
  tcgetattr(line, &raw);
  cfmakeraw(&raw);
  tcsetattr(line, TCSANOW, &raw);
  unlink(link);
  if (symlink(name, link) != 0) {
    perror(link);
    return 1;
  }
  FILE *out = open_record(record);
  Reader reader(master, status_file);
  reader.set_record(out);
  bool stopped = false;
  while (!g_stop && time(nullptr) < deadline) {
    if (g_resume == 2) {  // takes data again, as it was
      g_resume = 0;
      stopped = false;
      stop_after = -1;
    }
    if (g_resume == 1) {
      g_resume = 0;
      stopped = false;
      stop_after = -1;
      reader.reset();
      // What the printer had taken in (the pty's input queue, not what the
      // sender still holds) is lost with the reset.
      int pending = 0;
      ioctl(master, FIONREAD, &pending);
      while (pending > 0) {
        unsigned char drop[4096];
        const ssize_t n = read(master, drop, std::min(sizeof drop, size_t(pending)));
        if (n <= 0) break;
        pending -= int(n);
      }
    }
    if (stopped) {
      usleep(50000);
      continue;
    }
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    unsigned char buffer[4096];
    size_t want = sizeof buffer;
    // A slow line: a tenth of a second's bytes at a time.
    if (rate > 0 && size_t(rate / 10) < want) want = std::max<size_t>(1, size_t(rate / 10));
    if (stop_after >= 0 && stop_after - reader.recorded() < long(want))
      want = size_t(stop_after - reader.recorded());
    const ssize_t got = want > 0 ? read(master, buffer, want) : 0;
    if (got < 0 && (errno == EINTR || errno == EIO)) {
      usleep(20000);
      continue;
    }
    if (got > 0) reader.feed(buffer, size_t(got));
    if (got > 0 && rate > 0) usleep(useconds_t(got * 1000000 / rate));
    if (stop_after >= 0 && reader.recorded() >= stop_after) stopped = true;
  }
  fclose(out);
  unlink(link);
  close(line);
  close(master);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) usage();
  const std::string mode = argv[1];
  const char *where = argv[2];
  const std::string record = argv[3];
  const char *status_file = nullptr;
  long cut = -1, seconds = 300, rate = 0, stop = -1;
  int port = 0;
  for (int i = 4; i < argc; ++i) {
    if (i + 1 >= argc) usage();
    const std::string option = argv[i];
    if (option == "-s")
      status_file = argv[++i];
    else if (option == "-c")
      cut = atol(argv[++i]);
    else if (option == "-t")
      seconds = atol(argv[++i]);
    else if (option == "-r" && mode == "pty")
      rate = atol(argv[++i]);
    else if (option == "-p" && mode == "net")
      port = atoi(argv[++i]);
    else if (option == "-n" && mode == "net")
      stop = atol(argv[++i]);
    else
      usage();
  }
  struct sigaction sa {};
  sa.sa_handler = on_term;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = on_usr1;
  sigaction(SIGUSR1, &sa, nullptr);
  sa.sa_handler = on_usr2;
  sigaction(SIGUSR2, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  const time_t deadline = time(nullptr) + seconds;
  if (mode == "net") return run_net(where, record, status_file, cut, deadline, port, stop);
  if (mode == "pty") return run_pty(where, record, status_file, cut, deadline, rate);
  usage();
}
