// One job thread at a time per printer, around a scheduling race of PAPPL
// 1.3.1, and queued jobs kept with their documents through a stop and a
// start (job_thread_guard.cpp says how).
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace lumbrelapp {

// The system's event callback: tells the guard which jobs exist.  Set
// before the state file is read, whose queued jobs are created too.
void TrackJobEvents(pappl_system_t *system, pappl_printer_t *printer, pappl_job_t *job,
                    pappl_event_t event, void *data);

// After the state file is read: the second links that a run stopped hard
// left in the spool folder go, or take the place of a waiting job's
// document that is missing.
void TidyKeptDocuments(pappl_system_t *system, const std::string &folder);

}  // namespace lumbrelapp
