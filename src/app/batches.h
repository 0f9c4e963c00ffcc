#pragma once
// The record of a batch still being published: one file per batch under <data>/batches, owned
// by the process (and the document of its window) that runs it. The page gives the header; each
// tagged CLI run marks its site started before it begins and stores its raw answer when it ends,
// whether or not the page is still there to hear it. A batch whose owner has gone (the process
// ended, or its page was reloaded or navigated) is handed to the next reader to record.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/cli_runs.h"
#include "shell/app_handle.h"
#include "support/json.h"

namespace app {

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
// failure to start) is stored when the run ends.
support::Result<RunOutput> opencli_run_for_batch(const shell::AppHandle& app, const BatchTag& tag, std::uint64_t document,
                                                 const std::vector<std::string>& args);

// {"records":[{"batch":…,"sites":…}…],"pending":N,"running":[{"batch":…,"sites":…}…]} as compact
// JSON: the stored records whose owner has gone, oldest first, how many batches of this process's
// earlier documents still wait for a run to end, and those batches as they stand.
struct OrphanBatches {
  std::string json;
};
support::Result<OrphanBatches> batch_orphans(const shell::AppHandle& app, std::uint64_t document);

// Removes a batch's record; a missing one is fine.
support::Status batch_drop(const shell::AppHandle& app, std::string_view id);

// On a clear: every record but the batches still run by a live page (another instance's, or
// this document's own) goes.
void drop_batches_for_clear(const shell::AppHandle& app, std::uint64_t document);

}  // namespace app
