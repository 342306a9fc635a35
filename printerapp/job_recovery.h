// After the application was stopped hard (killed, a crash, a power cut of
// the host), its state file may be behind what happened: PAPPL writes it when
// something changed, from its main loop, and a job's start and end are not
// written at once.  What the printers were last sent is kept beside the
// spool files, one small mark per printer, written before a label's first
// byte goes out and again once the job that sent it has ended.  At the next
// start the marks tell which jobs were cut off in the middle of a label, and
// which printers may still wait for the rest of a BITMAP.
#pragma once

#include <pappl/pappl.h>

#include <cstddef>
#include <string>

namespace lumbrelapp {

// The folder of the marks: the spool folder.
void SetRecoveryFolder(const std::string &folder);

// What a printer was last sent: a label of job `job`, of `bytes` bytes at
// most, that is still `open` (sent, or on its way, without its job having
// ended well: the printer may hold part of it).
struct LabelMark {
  int job = 0;
  size_t bytes = 0;
  bool open = false;
};

// A printer's mark as read: none (no mark file), valid, or damaged (a file
// that holds no whole record: not a mark this program wrote).
enum class LabelMarkRead { kNone, kValid, kDamaged };
LabelMarkRead ReadLabelMarkState(int printer_id, LabelMark *mark);
// False when the printer has no mark (or it cannot be read, or is damaged).
bool ReadLabelMark(int printer_id, LabelMark *mark);
// Replaces the printer's mark at once, in place: one write of a small
// record that a crash at any moment leaves whole or recognisably torn (the
// mark is then the one before).
bool WriteLabelMark(int printer_id, const LabelMark &mark);

// The printer and job of a file PAPPL keeps for a job in the spool folder
// (named pPRINTERjJOB-NAME.EXT); false for any other name.
bool JobFileIds(const std::string &name, int *printer_id, int *job_id);

// Corrects the state file before PAPPL reads it.  A job that the file shows
// as printing, or as pending while its printer's mark names it, ended with
// the run that printed it:
//   - its mark says its label went out and the job ended well: completed;
//   - its mark says a label of it may be on the printer in part: aborted
//     (aborted-by-system), since what reached the printer is not known;
//   - nothing of it reached the printer (no mark names it): pending again,
//     to be printed from the start.
// False (with the reason) when the file exists but cannot be read or
// rewritten; the file is then left as it was.
bool ReviseJobStates(const std::string &state_file, std::string *error);

// A job whose document reached the spool folder in the last moments of a run
// may be missing from the state file: its id is not given to a later job
// (each printer's next id passes it), and the document is logged and
// removed.  True when an id was moved (the state is then worth saving).
bool SkipUnrecordedJobs(pappl_system_t *system);

}  // namespace lumbrelapp
