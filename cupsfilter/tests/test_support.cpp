/*
 * Gives the tests their temporary folders, PPD and raster input, and two ways to run the code: in
 * this process through Settle, or as a child process running the filter itself. Both runners
 * prepare folders and the command before the fork, give the child its own /var/log where the
 * system allows it, and collect status, output, errors and log in a FilterRun. RunFilter works
 * with plain files, while RunFilterThroughPipes feeds and drains pipes to provoke short reads and
 * full output.
 */
#include "test_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  const char *base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/lumbrel-test-XXXXXX";
  // mkdtemp writes the final name over the X's, so it needs a writable buffer with its own
  // terminator.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

namespace {

// A nonzero result stops the walk, and the destructor then reports the folder as not removed.
int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path) == 0 ? 0 : -1;
}

}  // namespace

// Removes the folder and everything below it, children before their folder;
// links are removed, never followed.
TempDir::~TempDir() {
  if (nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) != 0)
    fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::string TempDir::write(const std::string &name, const std::string &bytes) const {
  const std::string p = file(name);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the path is handed out.
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

// A file that cannot be opened reads as an empty string, so a filter run that left no log yields
// an empty log, not an error.
std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The PPD variable belongs to the whole process, so calls must not run in parallel. It is unset
// again at the end so that no later test inherits it.
LabelDoc Settle(const Options &opts, const char *ppd) {
  if (ppd) setenv("PPD", ppd, 1);
  else unsetenv("PPD");
  std::vector<cups_option_t> list;
  // The list only borrows the strings of opts, which outlive the call.
  for (const auto &o : opts)
    list.push_back({const_cast<char *>(o.first.c_str()), const_cast<char *>(o.second.c_str())});
  LabelDoc doc;
  // Every 16-bit field starts as 0x5A5A (23130), so one that the settings code fails to set shows
  // up in a comparison instead of passing as 0.
  memset(&doc, 0x5A, sizeof doc);
  set_pstops_options(&doc, nullptr, int(list.size()), list.data());
  unsetenv("PPD");
  return doc;
}

std::string PpdWith(const TempDir &dir, const std::string &defaults) {
  return dir.write("queue.ppd",
                   "*PPD-Adobe: \"4.3\"\n"
                   "*FormatVersion: \"4.3\"\n"
                   "*FileVersion: \"1.0\"\n"
                   "*LanguageVersion: English\n"
                   "*LanguageEncoding: ISOLatin1\n"
                   "*PCFileName: \"TEST.PPD\"\n"
                   "*Manufacturer: \"Test\"\n"
                   "*Product: \"(Test)\"\n"
                   "*ModelName: \"Test\"\n"
                   "*ShortNickName: \"Test\"\n"
                   "*NickName: \"Test\"\n" +
                       defaults);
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

std::string RawSync() {
  const unsigned sync = CUPS_RASTER_SYNC;  // uncompressed, native byte order
  return std::string(reinterpret_cast<const char *>(&sync), sizeof sync);
}

// The struct's bytes as they lie in memory, which fits the native byte order announced by RawSync.
std::string RawHeader(const cups_page_header2_t &h) {
  return std::string(reinterpret_cast<const char *>(&h), sizeof h);
}

// Changes the mounts of the calling process, so it is called only in forked children. The mounts
// are made private first; otherwise the bind over /var/log could spread to the parent's namespace.
bool PlaceLog(const std::string &varlog) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount(varlog.c_str(), "/var/log", nullptr, MS_BIND, nullptr) == 0;
}

bool CanPlaceLog() {
  // -1 means not yet tried; afterwards 0 or 1 is kept, so the trial fork happens once per process.
  static int known = -1;
  if (known < 0) {
    TempDir dir;
    const pid_t pid = fork();
    // _exit skips destructors, so the child does not delete the folder that the parent still owns.
    if (pid == 0) _exit(PlaceLog(dir.path()) ? 0 : 1);
    int st = 0;
    waitpid(pid, &st, 0);
    known = WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }
  return known == 1;
}

namespace {

// The command line that runs the filter as CUPS would, with argv[0] the
// queue's name; behind a command in front (such as valgrind), argv[0] is the
// filter's path, as that command gives it.  Built before the fork, so that
// the child only executes it.
class FilterCommand {
 public:
  FilterCommand(const std::vector<std::string> &front, const std::vector<std::string> &args)
      : words_(front), front_(!front.empty()) {
    words_.push_back(front.empty() ? "lumbrel-test-queue" : LUMBREL_FILTER);
    words_.insert(words_.end(), args.begin(), args.end());
    // Taken only once words_ is complete, since growing the vector could move the strings and
    // leave these pointers dangling.
    for (std::string &w : words_) argv_.push_back(&w[0]);
    argv_.push_back(nullptr);
  }
  // A copy's argv_ would still point into the words_ of the original.
  FilterCommand(const FilterCommand &) = delete;
  FilterCommand &operator=(const FilterCommand &) = delete;

  // In the forked child whose standard streams are set: sets PPD to ppd
  // (nullptr: unset) and runs the command.
  [[noreturn]] void Exec(const char *ppd) {
    if (ppd) setenv("PPD", ppd, 1);
    else unsetenv("PPD");
    if (front_) execvp(argv_[0], argv_.data());
    else execv(LUMBREL_FILTER, argv_.data());
    // Reached only if the exec fails; 127 keeps that apart from the 126 that the runners use for
    // failed set-up.
    _exit(127);
  }

 private:
  std::vector<std::string> words_;
  std::vector<char *> argv_;
  bool front_;
};

}  // namespace

FilterRun RunFilter(const std::vector<std::string> &args,
                    const std::string &stdin_path, const char *ppd, LogDir log,
                    const std::string &varlog_dir, const std::vector<std::string> &front) {
  TempDir dir;
  const std::string varlog = varlog_dir.empty() ? dir.file("varlog") : varlog_dir;
  mkdir(varlog.c_str(), 0755);
  // Without the cups folder there is no place for the log file under this /var/log.
  if (log == LogDir::Private) mkdir((varlog + "/cups").c_str(), 0755);
  const bool isolate = CanPlaceLog();
  const std::string out = dir.file("out"), err = dir.file("err");
  const std::string in = stdin_path.empty() ? dir.write("empty", "") : stdin_path;

  FilterCommand command(front, args);

  const pid_t pid = fork();
  if (pid == 0) {
    if (isolate && !PlaceLog(varlog)) _exit(126);
    const int fi = open(in.c_str(), O_RDONLY);
    const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fi < 0 || fo < 0 || fe < 0) _exit(126);
    dup2(fi, 0);
    dup2(fo, 1);
    dup2(fe, 2);
    command.Exec(ppd);
  }
  int st = 0;
  waitpid(pid, &st, 0);

  FilterRun run;
  // -1 stands for a filter that did not exit by itself, such as one killed by a signal.
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  run.log = ReadFile(varlog + "/cups/mz730_TSCs.log");
  return run;
}

FilterRun RunFilterThroughPipes(const std::vector<std::string> &args,
                                const std::string &bytes, const char *ppd,
                                bool nonblocking) {
  TempDir dir;
  const std::string varlog = dir.file("varlog");
  mkdir(varlog.c_str(), 0755);
  mkdir((varlog + "/cups").c_str(), 0755);
  const bool isolate = CanPlaceLog();
  const std::string err = dir.file("err");

  FilterCommand command({}, args);

  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  if (nonblocking) {
    // The flag belongs to the open pipe end, so the child keeps it through fork, dup2 and exec.
    fcntl(in[0], F_SETFL, fcntl(in[0], F_GETFL) | O_NONBLOCK);
    fcntl(out[1], F_SETFL, fcntl(out[1], F_GETFL) | O_NONBLOCK);
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (isolate && !PlaceLog(varlog)) _exit(126);
    const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fe < 0) _exit(126);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(fe, 2);
    // If the child kept this write end, it would never see the end of its own input.
    close(in[1]);
    close(out[0]);
    command.Exec(ppd);
  }
  close(in[0]);
  // Otherwise the read loop below would never see the end of the output.
  close(out[1]);
  // This side works both pipes at once without blocking: it feeds the input
  // in pieces of varying size, so that the filter's reads come back short,
  // and drains the output slowly, so that the filter finds its output full.
  fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
  fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  // Set after the fork, because an ignored signal stays ignored across exec and the filter would
  // inherit it.
  sigaction(SIGPIPE, &ignore, &saved);  // the filter may stop reading early
  const size_t pieces[] = {1, 7, 4096, 333, 65536, 100000, 2};
  size_t at = 0, piece = 0;
  int feed = in[1];
  FilterRun run;
  for (;;) {
    // Closing the pipe is what tells the filter that its input has ended; with no bytes at all
    // this happens on the first turn.
    if (feed >= 0 && at == bytes.size()) {
      close(feed);
      feed = -1;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {feed, POLLOUT, 0}};
    poll(fds, feed >= 0 ? 2 : 1, 1000);
    if (feed >= 0 && fds[1].revents) {
      const size_t n = std::min(pieces[piece++ % 7], bytes.size() - at);
      const ssize_t w = write(feed, bytes.data() + at, n);
      // A write may take less than the piece, so only what was accepted is counted.
      if (w > 0) at += size_t(w);
      else if (w < 0 && errno != EAGAIN && errno != EINTR) at = bytes.size();  // reader gone
    }
    if (fds[0].revents) {
      usleep(50);
      char buf[4096];
      const ssize_t r = read(out[0], buf, sizeof buf);
      if (r == 0) break;
      if (r > 0) run.out.append(buf, size_t(r));
      else if (errno != EAGAIN && errno != EINTR) break;
    }
  }
  if (feed >= 0) close(feed);
  close(out[0]);
  sigaction(SIGPIPE, &saved, nullptr);
  int st = 0;
  // Waits only after the output has ended or failed; waiting earlier could hang on a filter
  // blocked by a full pipe.
  waitpid(pid, &st, 0);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  run.err = ReadFile(err);
  run.log = ReadFile(varlog + "/cups/mz730_TSCs.log");
  return run;
}

// Follows the CUPS filter arguments: job, user, title, copies, options and an optional file.
// Without a file the filter reads its standard input.
std::vector<std::string> JobArgs(const std::string &options, const std::string &file) {
  std::vector<std::string> a = {"42", "alice", "label job", "1", options};
  if (!file.empty()) a.push_back(file);
  return a;
}
