// The media page, the test label, the printer's own commands (calibration,
// form feed) as jobs, and the label previews of every job.
#pragma once

#include <pappl/pappl.h>

#include <cstddef>
#include <functional>
#include <string>

namespace lumbrelapp {

// The spool folder: where command and test label jobs and previews are kept.
void SetPagesFolder(const std::string &folder);
const std::string &PagesFolder();

// The media page (media_page.cpp): the loaded label, tracking, offsets and
// label mode, and the calibration and feed buttons.  Registered at PAPPL's
// own Media page path before PAPPL adds its page there, so that it takes
// that page's place (and its links).
void AddMediaPage(pappl_printer_t *printer);

// The Printing Defaults page (defaults_page.cpp), in PAPPL's page's place:
// the job defaults no other page edits.
void AddDefaultsPage(pappl_printer_t *printer);

// What the printer's settings pages share (defaults_page.cpp).
// A page's POST: the form, checked against the client's session, handed to
// apply; returns the banner apply gives, or "Invalid form data." for a form
// that does not check out.
std::string ApplyPostedForm(pappl_client_t *client, const std::function<std::string(int, cups_option_t *)> &apply);
// The message banner at the top of a page (nothing for an empty message).
void HTMLMessageBanner(pappl_client_t *client, const std::string &message);
// The Save Changes row and the end of a settings form's table and form.
void HTMLSaveFormEnd(pappl_client_t *client);

// A job of its own that sends the printer one command line (calibration, a
// form feed): it waits its turn in the queue and ends like any raw TSPL job.
// Null (with the reason) when it could not be queued.
pappl_job_t *QueueCommandJob(pappl_printer_t *printer, const char *username, const char *name,
                             const char *command, std::string *error);

// The test label (test_label.cpp): PAPPL's test page callback.  Writes a
// label of the loaded size to the spool folder and returns its
// name, which PAPPL prints as a job of its own (raw TSPL made by the same
// conversion as every job).
const char *MakeTestLabel(pappl_printer_t *printer, char *buffer, size_t size);

// Label previews (label_preview.cpp).  What a job sends to the printer is
// kept beside the job's files until the job is gone from the job list; the
// printer's Jobs page links a picture of each label.
void PreviewAppend(pappl_job_t *job, const void *data, size_t size);
void PreviewCopyFile(pappl_job_t *job, const char *filename);
void AddPreviewPages(pappl_printer_t *printer);
// Removes the previews of jobs PAPPL no longer has, now and every few
// seconds.
void StartPreviewSweep(pappl_system_t *system);

}  // namespace lumbrelapp
