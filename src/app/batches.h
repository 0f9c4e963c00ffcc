#pragma once
// The record of a batch still being published: one file per batch under <data>/batches, owned
// by the process (and the document of its window) that runs it. The page gives the header; each
// tagged CLI run marks its site started before it begins and stores its answer when it ends,
// whether or not the page is still there to hear it. A batch whose owner has gone (the process
// ended, or its page was reloaded or navigated) is handed to the next reader to record.
//
// <data>/batches/<id>.json, compact JSON, written whole (staged, then renamed) by its owner only:
//   {"id":"<id>",                            the file's own name; the header's "id" is the same
//    "owner":{"pid":N,"start":T},            the process, by pid and start time in clock ticks
//    "document":D,                           the owner's page document (vrz, which has none: 0)
//    "batch":{…},                            the page's header, kept exactly as given
//    "sites":{"<site>":{"started":true},                                   run under way
//             "<site>":{"started":true,"ended":MS,"run":{"stdout":…,"stderr":…,"code":N}},
//             "<site>":{"started":true,"ended":MS,"error":"…"},            the run did not start
//             "<site>":{"ended":MS,"outcome":{"ok":false,"message":"…"}}}} failed by the page, no run
// A site never started has no member. "stdout" and "stderr" keep at most the last
// kKeptStreamBytes of their stream. The whole file stays within kRecordWriteLimit.
// <data>/batches/<id>.cleared: the history was cleared while the batch ran; it is never written.
// <data>/batches/<id>.json.unreadable: a record nobody could read, set aside once with a word.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/cli_runs.h"
#include "shell/app_handle.h"
#include "support/json.h"

namespace app {

// Each stream of a run keeps this much of its end in the record: the CLI's answer comes last.
inline constexpr std::size_t kKeptStreamBytes = std::size_t{256} << 10;
// The most a record may take on disk; records of older versions are read up to the history's bound.
inline constexpr std::size_t kRecordWriteLimit = std::size_t{64} << 20;

// Which batch and site a CLI run belongs to.
struct BatchTag {
  std::string id;
  std::string site;
};

// Letters, digits, "_" and "-", 1 to 64 of them: an id always names a file inside the folder.
bool valid_batch_id(std::string_view id);

support::Result<BatchTag> batch_tag_from_json(const support::json& v);

// Starts the record of a batch run by this process from the given document. The header is the
// page's object, kept as given; its "id" names the batch.
support::Status batch_begin(const shell::AppHandle& app, const support::json& header, std::uint64_t document);

// A tagged run: refused when the batch has no record, or belongs to another process or an
// earlier document. The site is marked started before the CLI starts, and the answer (or the
// failure to start) is stored when the run ends; a run the exit refused to start is not left
// started, and one that ended by itself keeps its answer though the exit came during its drain.
support::Result<RunOutput> opencli_run_for_batch(const shell::AppHandle& app, const BatchTag& tag, std::uint64_t document,
                                                 const std::vector<std::string>& args);

// The page failed a site before any run (a schedule gone stale, say): its own reason is kept.
support::Status batch_site_failed(const shell::AppHandle& app, const BatchTag& tag, std::uint64_t document, std::string message);

// The stream as a record keeps it: whole when short, else its last kKeptStreamBytes, marked as cut.
std::string kept_stream(std::string_view text);

// {"records":[{"batch":…,"sites":…}…],"pending":N,"running":[{"batch":…,"sites":…}…]} as compact
// JSON: the stored records whose owner has gone, oldest first, how many batches of this process's
// earlier documents still wait for a run to end, and those batches as they stand. A record that
// cannot be read, or whose ids do not match its file, is set aside once, with a word on standard
// error; one cleared while it ran goes.
struct OrphanBatches {
  std::string json;
};
support::Result<OrphanBatches> batch_orphans(const shell::AppHandle& app, std::uint64_t document);

// Appends the batch's history line under the history's lock, then lets go of its record; a
// batch cleared while it ran is not written, only let go of.
support::Status history_append_for_batch(const shell::AppHandle& app, std::string line, const std::string& id);

// Removes a batch's record; a missing one is fine.
support::Status batch_drop(const shell::AppHandle& app, std::string_view id);

// Deletes the history and, under the same lock, every record but the batches still run by a
// live page (another instance's, or this document's own), which are marked cleared instead.
support::Status clear_history_and_batches(const shell::AppHandle& app, std::uint64_t document);

// At exit, once every child has been ended: lets the runs under way store their answers (a run
// that ended by itself and is only draining its pipes keeps its own), for at most `most`.
void wait_for_batch_runs(std::chrono::milliseconds most);

// At start: staging files that ended processes left in batches/ and of compose.json go.
void sweep_leftovers(const shell::AppHandle& app);

}  // namespace app
