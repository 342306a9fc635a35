// Marks of what each printer was last sent, and the corrections they make to
// the state file after a hard stop.
#include "job_recovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace lumbrelapp {

namespace {

std::string g_folder;

// A printer's mark: two records of this form in one small file, each
// rewritten in place (the older of the two), so that a label costs one
// write and no new file.  The newer valid record is the mark; a record whose
// check does not match was cut off while it was written (by a crash) and is
// passed over.  A record is written before a label's first byte goes out, so
// a record that never got written whole speaks of a label not yet begun: the
// record before it still tells what the printer had.
constexpr char kMarkMagic[4] = {'L', 'M', 'K', '1'};
struct MarkRecord {
  char magic[4];
  uint32_t seq;    // counts the writes; the newer record has the larger
  int32_t job;
  uint32_t open;   // 0 or 1
  uint64_t bytes;
  uint32_t spare;
  uint32_t check;  // CRC-32 of the bytes before it
};
static_assert(sizeof(MarkRecord) == 32, "one mark record is 32 bytes");

uint32_t record_check(const MarkRecord &r) {
  return uint32_t(crc32(0L, reinterpret_cast<const Bytef *>(&r), uInt(offsetof(MarkRecord, check))));
}

bool valid_record(const MarkRecord &r) {
  return memcmp(r.magic, kMarkMagic, sizeof r.magic) == 0 && r.check == record_check(r) &&
         r.job > 0 && r.open <= 1;
}

// The newer valid record of an open mark file, and its slot: 1, or 0 when
// neither record is valid, or -1 (errno set) when the file cannot be read.
int newest_record(int fd, MarkRecord *newest, unsigned *slot) {
  MarkRecord slots[2];
  const ssize_t n = pread(fd, slots, sizeof slots, 0);
  if (n < 0) return -1;
  int found = 0;
  for (size_t i = 0; i < size_t(n) / sizeof(MarkRecord); ++i) {
    if (!valid_record(slots[i]) || (found && int32_t(slots[i].seq - newest->seq) <= 0)) continue;
    *newest = slots[i];
    *slot = unsigned(i);
    found = 1;
  }
  return found;
}

// The open mark files, by path: the writer keeps each open.
struct MarkFile {
  int fd;
  uint32_t seq;   // of the newest record
  unsigned slot;  // where the newest record is
};
std::mutex g_marks_mutex;
std::map<std::string, MarkFile> g_mark_files;

std::string mark_path(int printer_id) {
  return g_folder + "/printer-" + std::to_string(printer_id) + ".label-mark";
}

bool read_text(const std::string &path, std::string *text) {
  FILE *f = fopen(path.c_str(), "re");
  if (!f) return false;
  char buffer[8192];
  size_t n;
  text->clear();
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
  const bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// Writes path by way of a new file renamed over it, so that a reader (the
// next start, after a kill at any moment) sees the old text or the new one.
bool replace_file(const std::string &path, const std::string &text) {
  const std::string temp = path + ".new";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  if (close(fd) != 0 || done != text.size() || rename(temp.c_str(), path.c_str()) != 0) {
    const int error = done != text.size() && errno == 0 ? ENOSPC : errno;
    unlink(temp.c_str());
    errno = error;
    return false;
  }
  return true;
}

std::vector<std::string> folder_names() {
  std::vector<std::string> names;
  DIR *dir = opendir(g_folder.c_str());
  if (!dir) return names;
  while (const dirent *entry = readdir(dir)) names.push_back(entry->d_name);
  closedir(dir);
  return names;
}

// The marks of every printer in the folder, by printer id.
std::map<int, LabelMark> read_marks() {
  std::map<int, LabelMark> marks;
  for (const std::string &name : folder_names()) {
    int id = 0, used = 0;
    LabelMark mark;
    if (sscanf(name.c_str(), "printer-%d.label-mark%n", &id, &used) == 1 && used > 0 &&
        name[size_t(used)] == '\0' && id > 0 && ReadLabelMark(id, &mark))
      marks[id] = mark;
  }
  return marks;
}

// A state file line's options, name="value" with \ escaping " and \, as
// PAPPL writes and reads them.
std::string option_text(const cups_option_t &option) {
  std::string text = " ";
  text += option.name;
  text += "=\"";
  for (const char *p = option.value; *p; ++p) {
    if (*p == '\\' || *p == '"') text += '\\';
    text += *p;
  }
  return text + "\"";
}

// The job line with its state changed; the line as it was when nothing
// needs to change.
std::string revise_job(const std::string &line, const std::map<int, LabelMark> &marks,
                       const std::set<std::pair<int, int>> &attribute_files, int printer_id) {
  cups_option_t *options = nullptr;
  const int count = cupsParseOptions(line.c_str() + 4, 0, &options);
  const char *id_text = cupsGetOption("id", count, options);
  const char *state_text = cupsGetOption("state", count, options);
  const int id = id_text ? atoi(id_text) : 0;
  const int state = state_text ? atoi(state_text) : IPP_JSTATE_PENDING;
  const auto mark = marks.find(printer_id);
  const bool named = mark != marks.end() && mark->second.job == id;
  const bool printing = state == IPP_JSTATE_PROCESSING || state == IPP_JSTATE_STOPPED;
  // A job still to be printed needs its document and its attributes file;
  // without them PAPPL would keep it as pending for ever, and a job recorded
  // before its document had all arrived has no document name.
  const char *document = cupsGetOption("filename", count, options);
  struct stat info;
  const bool incomplete = state < IPP_JSTATE_STOPPED &&
                          (!document || stat(document, &info) != 0 ||
                           attribute_files.count({printer_id, id}) == 0);
  if (id <= 0 || !(printing || incomplete || (named && state == IPP_JSTATE_PENDING))) {
    cupsFreeOptions(count, options);
    return line;
  }

  int new_state = IPP_JSTATE_PENDING;
  unsigned reasons = PAPPL_JREASON_NONE;
  // The mark knows best: a job that ended well has had its document removed.
  if (named) {
    new_state = mark->second.open ? IPP_JSTATE_ABORTED : IPP_JSTATE_COMPLETED;
    reasons = mark->second.open ? PAPPL_JREASON_ABORTED_BY_SYSTEM
                                : PAPPL_JREASON_JOB_COMPLETED_SUCCESSFULLY;
  } else if (incomplete) {
    new_state = IPP_JSTATE_ABORTED;
    reasons = PAPPL_JREASON_ABORTED_BY_SYSTEM;
  }
  std::string text = "Job";
  for (int i = 0; i < count; ++i) {
    const char *name = options[i].name;
    if (strcmp(name, "state") == 0 || strcmp(name, "state_reasons") == 0 ||
        strcmp(name, "completed") == 0 || (new_state == IPP_JSTATE_PENDING && strcmp(name, "processing") == 0))
      continue;
    text += option_text(options[i]);
  }
  cupsFreeOptions(count, options);
  text += " state=\"" + std::to_string(new_state) + "\"";
  if (reasons) text += " state_reasons=\"" + std::to_string(reasons) + "\"";
  if (new_state != IPP_JSTATE_PENDING) text += " completed=\"" + std::to_string(long(time(nullptr))) + "\"";
  return text + "\n";
}

}  // namespace

void SetRecoveryFolder(const std::string &folder) { g_folder = folder; }

bool JobFileIds(const std::string &name, int *printer_id, int *job_id) {
  int used = 0;
  return sscanf(name.c_str(), "p%5dj%9d-%n", printer_id, job_id, &used) == 2 && used > 0;
}

LabelMarkRead ReadLabelMarkState(int printer_id, LabelMark *mark) {
  const int fd = open(mark_path(printer_id).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LabelMarkRead::kNone;
  MarkRecord latest;
  unsigned slot = 0;
  const int found = newest_record(fd, &latest, &slot);
  close(fd);
  if (found <= 0) return LabelMarkRead::kDamaged;
  mark->job = latest.job;
  mark->bytes = size_t(latest.bytes);
  mark->open = latest.open != 0;
  return LabelMarkRead::kValid;
}

bool ReadLabelMark(int printer_id, LabelMark *mark) {
  return ReadLabelMarkState(printer_id, mark) == LabelMarkRead::kValid;
}

bool WriteLabelMark(int printer_id, const LabelMark &mark) {
  const std::string path = mark_path(printer_id);
  std::lock_guard<std::mutex> lock(g_marks_mutex);
  auto file = g_mark_files.find(path);
  if (file == g_mark_files.end()) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Carry on from the newest record a run before left.
    MarkFile f{fd, 0, 0};
    MarkRecord newest;
    const int found = newest_record(fd, &newest, &f.slot);
    if (found < 0) {
      // Starting the count again would write a record older than the one
      // that cannot be read.
      const int e = errno;
      close(fd);
      errno = e;
      return false;
    }
    if (found) f.seq = newest.seq;
    file = g_mark_files.emplace(path, f).first;
  }
  MarkFile &f = file->second;
  MarkRecord record;
  memset(&record, 0, sizeof record);
  memcpy(record.magic, kMarkMagic, sizeof record.magic);
  record.seq = f.seq + 1;
  record.job = mark.job;
  record.open = mark.open ? 1 : 0;
  record.bytes = uint64_t(mark.bytes);
  record.check = record_check(record);
  // The slot that does not hold the newest record: a write cut off half way
  // spoils only the record being written, and the one before stays.
  const unsigned slot = f.slot ^ 1u;
  const ssize_t n = pwrite(f.fd, &record, sizeof record, off_t(slot * sizeof record));
  if (n != ssize_t(sizeof record)) {
    if (n >= 0) errno = ENOSPC;
    return false;
  }
  f.seq = record.seq;
  f.slot = slot;
  return true;
}

bool ReviseJobStates(const std::string &state_file, std::string *error) {
  std::string text;
  if (!read_text(state_file, &text)) {
    if (errno == ENOENT) return true;
    *error = state_file + ": " + strerror(errno);
    return false;
  }
  const std::map<int, LabelMark> marks = read_marks();
  // The jobs with an attributes file.
  std::set<std::pair<int, int>> attribute_files;
  for (const std::string &name : folder_names()) {
    int printer = 0, job = 0;
    if (JobFileIds(name, &printer, &job) && name.size() > 4 &&
        name.compare(name.size() - 4, 4, ".ipp") == 0)
      attribute_files.insert({printer, job});
  }
  std::string out;
  int printer_id = 0;
  bool changed = false;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(pos, end - pos);
    pos = end;
    if (line.rfind("<Printer ", 0) == 0) {
      const size_t id = line.find(" id=\"");
      printer_id = id == std::string::npos ? 0 : atoi(line.c_str() + id + 5);
    } else if (line.rfind("Job ", 0) == 0 && line.back() == '\n') {
      const std::string revised = revise_job(line, marks, attribute_files, printer_id);
      changed = changed || revised != line;
      out += revised;
      continue;
    }
    out += line;
  }
  if (changed && !replace_file(state_file, out)) {
    *error = state_file + ": " + strerror(errno);
    return false;
  }
  return true;
}

bool SkipUnrecordedJobs(pappl_system_t *system) {
  const std::vector<std::string> names = folder_names();
  bool moved = false;
  for (const std::string &name : names) {
    int printer_id = 0, job_id = 0;
    if (!JobFileIds(name, &printer_id, &job_id)) continue;
    pappl_printer_t *printer = papplSystemFindPrinter(system, nullptr, printer_id, nullptr);
    if (!printer || papplPrinterFindJob(printer, job_id)) continue;
    if (job_id >= papplPrinterGetNextJobID(printer)) {
      papplPrinterSetNextJobID(printer, job_id + 1);
      moved = true;
    }
    const std::string path = g_folder + "/" + name;
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR,
                    "Job %d was never recorded before the last stop; its document '%s' is removed "
                    "and the job is not printed.",
                    job_id, path.c_str());
    unlink(path.c_str());
  }
  return moved;
}

}  // namespace lumbrelapp
