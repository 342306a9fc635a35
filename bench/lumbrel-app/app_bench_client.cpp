// The client of app_bench.sh: sends Print-Job requests to a printer
// application (lumbrel-app or the peer it is measured against) and
// times each job from the request's first byte to its label written, i.e.
// the close of the job's output file in the file: printer's folder (seen
// with inotify, so that no polling request adds to the server's work).
//
//   app_bench_client latency URI FILE FORMAT OUTDIR PREFIX JOBS [MEDIA]
//     one job after the other; prints the median, lowest and highest time
//     in milliseconds
//   app_bench_client rate URI FILE FORMAT OUTDIR PREFIX JOBS CLIENTS [MEDIA]
//     CLIENTS clients at once, each with its own connection, JOBS jobs in
//     all; prints labels per second from the first request to the last
//     label written
// Both also print how often the server answered busy (the request is sent
// again 10 ms later), how many jobs it refused, how many jobs wrote no label
// within 60 s (a latency round stops at the first) and how many output files
// were written twice.  The document is read into memory once.
#include <cups/cups.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// How long a label may take after its request, or the last of them.
constexpr std::chrono::seconds kWait(60);

struct Target {
  std::string uri, host, resource, format, media;
  int port = 0;
  std::vector<char> document;
};

// Close times of the output files, by file name, from an inotify watch.
class Outputs {
 public:
  explicit Outputs(const std::string &folder) {
    fd_ = inotify_init1(IN_CLOEXEC);
    if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE) < 0) {
      perror(folder.c_str());
      exit(2);
    }
    reader_ = std::thread([this] { Read(); });
  }
  ~Outputs() {
    stop_ = true;
    reader_.join();  // within its poll time-out
    close(fd_);
  }
  // Waits until DEADLINE for NAME's first close; false if it did not come.
  bool Wait(const std::string &name, Clock::time_point deadline, Clock::time_point *when) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool seen =
        changed_.wait_until(lock, deadline, [&] { return closed_.count(name) != 0; });
    if (seen) *when = closed_[name];
    return seen;
  }
  // How many output files were closed more than once.
  int Reclosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reclosed_;
  }

 private:
  void Read() {
    alignas(inotify_event) char buf[8192];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return;
      Clock::time_point now = Clock::now();
      std::lock_guard<std::mutex> lock(mutex_);
      for (char *p = buf; p < buf + n;) {
        auto *ev = reinterpret_cast<inotify_event *>(p);
        if (ev->len) {
          std::string name(ev->name);
          if (closed_.count(name))
            ++reclosed_;
          else
            closed_[name] = now;
        }
        p += sizeof(inotify_event) + ev->len;
      }
      changed_.notify_all();
    }
  }
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Clock::time_point> closed_;
  int reclosed_ = 0;
};

struct Counts {
  std::atomic<int> busy{0}, refused{0}, lost{0};
};

// Sends one Print-Job, again after 10 ms while the server is busy; true if
// the job was accepted.  T0 is when the accepted request began.
bool PrintJob(http_t *http, const Target &t, const std::string &name, Counts &counts,
              Clock::time_point *t0) {
  for (;;) {
    ipp_t *req = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, t.uri.c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "bench");
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name.c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 t.format.c_str());
    if (!t.media.empty())
      ippAddString(req, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, t.media.c_str());
    *t0 = Clock::now();
    // The length is the whole body: the request and the document.
    http_status_t st =
        cupsSendRequest(http, req, t.resource.c_str(), ippLength(req) + t.document.size());
    if (st == HTTP_STATUS_CONTINUE)
      st = cupsWriteRequestData(http, t.document.data(), t.document.size());
    ipp_t *resp = cupsGetResponse(http, t.resource.c_str());
    ippDelete(req);
    ipp_status_t status = resp ? ippGetStatusCode(resp) : cupsLastError();
    ippDelete(resp);
    if (status == IPP_STATUS_ERROR_BUSY) {
      ++counts.busy;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
      ++counts.refused;
      fprintf(stderr, "%s: %s\n", name.c_str(), cupsLastErrorString());
      return false;
    }
    return true;
  }
}

http_t *Connect(const Target &t) {
  http_t *http = httpConnect2(t.host.c_str(), t.port, nullptr, AF_UNSPEC,
                              HTTP_ENCRYPTION_IF_REQUESTED, 1, 30000, nullptr);
  if (!http) {
    fprintf(stderr, "cannot connect to %s: %s\n", t.uri.c_str(), cupsLastErrorString());
    exit(2);
  }
  return http;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void PrintCounts(Counts &c, Outputs &out) {
  printf(" busy=%d refused=%d lost=%d reclosed=%d\n", c.busy.load(), c.refused.load(),
         c.lost.load(), out.Reclosed());
}

int Latency(const Target &t, const std::string &folder, const std::string &prefix, int jobs) {
  Outputs out(folder);
  Counts counts;
  http_t *http = Connect(t);
  std::vector<double> ms;
  for (int i = 1; i <= jobs; ++i) {
    std::string name = prefix + std::to_string(i);
    Clock::time_point t0, t1;
    if (!PrintJob(http, t, name, counts, &t0)) continue;
    if (!out.Wait(name + ".prn", Clock::now() + kWait, &t1)) {
      // The server is stuck: the jobs not sent are not counted.
      ++counts.lost;
      break;
    }
    ms.push_back(Ms(t1 - t0));
  }
  httpClose(http);
  if (ms.empty()) {
    printf("- - -");
  } else {
    std::sort(ms.begin(), ms.end());
    size_t n = ms.size();
    double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    printf("%.2f %.2f %.2f", median, ms.front(), ms.back());
  }
  PrintCounts(counts, out);
  return 0;
}

int Rate(const Target &t, const std::string &folder, const std::string &prefix, int jobs,
         int clients) {
  Outputs out(folder);
  Counts counts;
  std::vector<std::string> accepted[64];
  std::vector<std::thread> threads;
  Clock::time_point start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      http_t *http = Connect(t);
      for (int i = c; i < jobs; i += clients) {
        std::string name = prefix + std::to_string(i + 1);
        Clock::time_point t0;
        if (PrintJob(http, t, name, counts, &t0)) accepted[c].push_back(name);
      }
      httpClose(http);
    });
  }
  for (auto &th : threads) th.join();
  Clock::time_point last = start, deadline = Clock::now() + kWait;
  int written = 0;
  for (int c = 0; c < clients; ++c) {
    for (const std::string &name : accepted[c]) {
      Clock::time_point when;
      if (out.Wait(name + ".prn", deadline, &when)) {
        last = std::max(last, when);
        ++written;
      } else {
        ++counts.lost;
      }
    }
  }
  if (written)
    printf("%.1f", written / std::chrono::duration<double>(last - start).count());
  else
    printf("-");
  PrintCounts(counts, out);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  bool rate = argc >= 9 && !strcmp(argv[1], "rate");
  bool latency = argc >= 8 && !strcmp(argv[1], "latency");
  if (!rate && !latency) {
    fprintf(stderr,
            "usage: %s latency URI FILE FORMAT OUTDIR PREFIX JOBS [MEDIA]\n"
            "       %s rate URI FILE FORMAT OUTDIR PREFIX JOBS CLIENTS [MEDIA]\n",
            argv[0], argv[0]);
    return 2;
  }
  Target t;
  t.uri = argv[2];
  t.format = argv[4];
  int media_arg = rate ? 9 : 8;
  if (argc > media_arg) t.media = argv[media_arg];
  char scheme[32], user[256], host[256], resource[1024];
  if (httpSeparateURI(HTTP_URI_CODING_ALL, t.uri.c_str(), scheme, sizeof scheme, user,
                      sizeof user, host, sizeof host, &t.port, resource,
                      sizeof resource) < HTTP_URI_STATUS_OK) {
    fprintf(stderr, "not a printer URI: %s\n", t.uri.c_str());
    return 2;
  }
  t.host = host;
  t.resource = resource;
  std::ifstream in(argv[3], std::ios::binary);
  t.document.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) {
    perror(argv[3]);
    return 2;
  }
  int jobs = atoi(argv[7]);
  if (jobs < 1) jobs = 1;
  if (latency) return Latency(t, argv[5], argv[6], jobs);
  int clients = std::min(std::max(atoi(argv[8]), 1), 64);
  return Rate(t, argv[5], argv[6], jobs, clients);
}
