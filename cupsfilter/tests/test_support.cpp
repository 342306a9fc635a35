#include "test_support.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  const char *base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/lumbrel-test-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::string cmd = "rm -rf '" + path_ + "'";
  if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::string TempDir::write(const std::string &name, const std::string &bytes) const {
  const std::string p = file(name);
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string RasterBytes(const std::vector<GrayPage> &pages, bool compressed) {
  TempDir dir;
  const std::string path = dir.file("r.ras");
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create raster file");
  const bool ok = WriteGrayRaster(fd, pages, compressed);
  close(fd);
  if (!ok) throw std::runtime_error("libcups refused the raster");
  return ReadFile(path);
}

cups_page_header2_t GrayHeader(unsigned width, unsigned height, unsigned copies) {
  cups_page_header2_t h;
  memset(&h, 0, sizeof h);
  h.HWResolution[0] = h.HWResolution[1] = 203;
  h.NumCopies = copies;
  h.cupsWidth = width;
  h.cupsHeight = height;
  h.cupsBitsPerColor = 8;
  h.cupsBitsPerPixel = 8;
  h.cupsBytesPerLine = width;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsColorSpace = CUPS_CSPACE_W;
  h.cupsNumColors = 1;
  return h;
}

std::string RawSync() {
  const unsigned sync = CUPS_RASTER_SYNC;  // uncompressed, native byte order
  return std::string(reinterpret_cast<const char *>(&sync), sizeof sync);
}

std::string RawHeader(const cups_page_header2_t &h) {
  return std::string(reinterpret_cast<const char *>(&h), sizeof h);
}

namespace {

// In the child: a mount namespace of its own in which /var/log is a folder
// of the test's, with or without the cups folder inside.
bool place_log(const std::string &varlog) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount(varlog.c_str(), "/var/log", nullptr, MS_BIND, nullptr) == 0;
}

}  // namespace

bool CanPlaceLog() {
  static int known = -1;
  if (known < 0) {
    TempDir dir;
    const pid_t pid = fork();
    if (pid == 0) _exit(place_log(dir.path()) ? 0 : 1);
    int st = 0;
    waitpid(pid, &st, 0);
    known = WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }
  return known == 1;
}

FilterRun RunFilter(const std::vector<std::string> &args,
                    const std::string &stdin_path, const char *ppd, LogDir log,
                    const std::string &varlog_dir) {
  TempDir dir;
  const std::string varlog = varlog_dir.empty() ? dir.file("varlog") : varlog_dir;
  mkdir(varlog.c_str(), 0755);
  if (log == LogDir::Private) mkdir((varlog + "/cups").c_str(), 0755);
  const bool isolate = CanPlaceLog();
  const std::string out = dir.file("out"), err = dir.file("err");
  const std::string in = stdin_path.empty() ? dir.write("empty", "") : stdin_path;

  std::vector<std::string> argv_s = {"lumbrel-test-queue"};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : argv_s) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    if (isolate && !place_log(varlog)) _exit(126);
    const int fi = open(in.c_str(), O_RDONLY);
    const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fi < 0 || fo < 0 || fe < 0) _exit(126);
    dup2(fi, 0);
    dup2(fo, 1);
    dup2(fe, 2);
    if (ppd) setenv("PPD", ppd, 1);
    else unsetenv("PPD");
    execv(LUMBREL_FILTER, argv.data());
    _exit(127);
  }
  int st = 0;
  waitpid(pid, &st, 0);

  FilterRun run;
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  run.log = ReadFile(varlog + "/cups/mz730_TSCs.log");
  return run;
}

FilterRun RunFilterThroughPipe(const std::vector<std::string> &args,
                               const std::string &bytes, const char *ppd) {
  TempDir dir;
  const std::string fifo = dir.file("stdin");
  if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  const pid_t writer = fork();
  if (writer == 0) {
    signal(SIGPIPE, SIG_IGN);  // the filter may stop reading early
    const int fd = open(fifo.c_str(), O_WRONLY);
    if (fd < 0) _exit(1);
    const size_t pieces[] = {1, 7, 4096, 333, 65536, 100000, 2};
    size_t at = 0;
    for (size_t i = 0; at < bytes.size(); ++i) {
      const size_t n = std::min(pieces[i % 7], bytes.size() - at);
      if (write(fd, bytes.data() + at, n) != ssize_t(n)) _exit(0);
      at += n;
      if (i % 3 == 0) usleep(200);  // let the reader catch up and find the pipe empty
    }
    _exit(0);
  }
  FilterRun run = RunFilter(args, fifo, ppd);
  // A writer still waiting for a reader (the filter never opened its input)
  // is let go: it opens, finds the pipe closed and ends.
  const int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (release >= 0) close(release);
  waitpid(writer, nullptr, 0);
  return run;
}

std::vector<std::string> JobArgs(const std::string &options, const std::string &file) {
  std::vector<std::string> a = {"42", "alice", "label job", "1", options};
  if (!file.empty()) a.push_back(file);
  return a;
}
