/*
 * Routes the page's commands by name to handlers in kCommands and answers each through its
 * responder. dispatch_command runs sync entries at once on the calling thread. It moves every
 * other call into a closure, and that closure runs either on the blocking task pool or on a single
 * serial queue shared by the history, batch and compose commands, which keeps those in the order
 * sent. Either way the work is wrapped by guarded, so an exception becomes a rejection. Handlers
 * read arguments through Args with a Reader, and answer turns a Result into a rejection or JSON
 * text through the encode overloads.
 */
#include "app/dispatcher.h"

#include <fmt/format.h>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "app/batches.h"
#include "app/cli_runs.h"
#include "app/compose.h"
#include "app/history.h"
#include "app/login.h"
#include "hotpatch/commands.h"
#include "platform/xdg_dirs.h"
#include "runtime/manifest.h"
#include "runtime/provision.h"
#include "runtime/settings.h"
#include "runtime/status.h"
#include "shell/args.h"
#include "support/json.h"
#include "support/serial_queue.h"
#include "support/tasks.h"

namespace app {
namespace {

using shell::AppHandle;
using shell::Args;
using shell::Invoke;
using support::fail;
using support::json;
using support::Result;

// Argument readers: a JSON value to the argument's type, or the JSON reader's mismatch text.

template <class T>
using Reader = Result<T> (*)(const json&);

// Wrapped as a plain function so it fits the Reader function-pointer type that with_arg takes.
Result<runtime::RuntimeManifest> read_runtime_manifest(const json& v) { return runtime::runtime_manifest_from_json(v); }

// The kept post is the page's own object; null ends it.
Result<json> read_object_or_null(const json& v) { return v.is_null() ? Result<json>(v) : Args::read_object(v); }

Result<hotpatch::HotpatchManifest> read_hotpatch_manifest(const json& v) { return hotpatch::hotpatch_manifest_from_json(v); }

// Answer encodings.

std::string encode(bool b) { return b ? "true" : "false"; }
std::string encode(const std::string& s) { return support::json_string(s); }
std::string encode(const std::optional<std::string>& s) { return s ? encode(*s) : "null"; }
std::string encode(const json& v) { return support::dump_compact(v); }
std::string encode(const LoginStatus& s) { return serialize_login_status(s); }
std::string encode(OrphanBatches&& b) { return std::move(b.json); }
std::string encode(RunOutput&& o) { return serialize_run_output(std::move(o)); }
std::string encode(const runtime::RuntimeStatus& s) { return runtime::serialize_runtime_status(s); }
std::string encode(const hotpatch::HotpatchStatus& s) { return hotpatch::serialize_hotpatch_status(s); }

// The encode overload is picked by T, and the value is moved in, so OrphanBatches and RunOutput
// hand their buffers over instead of copying possibly large output; a void result answers "null".
template <class T>
void answer(const shell::Responder& responder, Result<T> result) {
  if (!result) return responder.reject_message(result.error());
  if constexpr (std::is_void_v<T>) {
    responder.resolve_json_text("null");
  } else {
    responder.resolve_json_text(encode(std::move(*result)));
  }
}

// Takes one key, runs the body with its value and answers; the body does not run on bad arguments.
template <class T, class Body>
void with_arg(Invoke& call, const char* key, Reader<T> read, Body body) {
  // A missing or mistyped argument rejects with the reader's text and the body is never called.
  auto value = Args(call, call.command).required(key, read);
  if (!value) return call.responder.reject_message(value.error());
  answer(call.responder, body(std::move(*value)));
}

// Every login command takes the same shared login state from the app's states, so start, poll and
// stop see one login.
std::shared_ptr<ActiveLogin> active_login(AppHandle& app) { return app.states().expect<ActiveLogin>(); }

// The folders the program writes, as this run finds them: the data folder, WebKit's cache and the
// logon entry (present only while turned on).
Result<json> data_folders(AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return fail(data.error());
  json out = {{"data", data->string()}, {"cache", nullptr}, {"autostart", nullptr}};
  // The cache entry is the user cache folder joined with the data folder's last name, e.g. data
  // <x>/vantaro and cache <c> give <c>/vantaro; it stays null when the cache folder is unknown.
  if (auto cache = platform::user_dir(platform::UserDir::cache)) out["cache"] = (*cache / data->filename()).string();
  if (auto entry = app.autostart().entry_path()) out["autostart"] = entry->string();
  return out;
}

Result<bool> get_browser_foreground(const AppHandle& app) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  return runtime::read_browser_foreground(*paths);
}

support::Status set_browser_foreground(const AppHandle& app, bool foreground) {
  auto paths = runtime::runtime_paths(app);
  if (!paths) return fail(paths.error());
  return runtime::write_browser_foreground(*paths, foreground);
}

using Handler = void (*)(AppHandle&, Invoke&);

// Where a command's body runs. Nothing slow runs on the main thread: the history and compose
// commands share one queue so that they keep the order the page sent them in.
enum class Mode { sync, task, history };

struct CommandEntry {
  std::string_view name;
  Handler run;
  const char* task = nullptr;  // off the main thread: the name in "<task> task failed: …"
  // This default reads task, so task must stay declared first. Entries naming a task run off the
  // main thread, those without run sync, and the history-queue entries set Mode explicitly.
  Mode mode = task ? Mode::task : Mode::sync;
};

// Searched in order by dispatch_command, so with a duplicate name only the first entry would ever
// run.
const CommandEntry kCommands[] = {
    {"write_temp_text",
     [](AppHandle&, Invoke& c) { with_arg(c, "content", Args::read_string, [](const std::string& text) { return write_temp_text(text); }); }},
    {"login_start",
     [](AppHandle& app, Invoke& c) {
       // Taken before with_arg so the body's reference capture holds a live shared pointer for the
       // whole call.
       auto login = active_login(app);
       with_arg(c, "args", Args::read_strings, [&](const std::vector<std::string>& args) { return login_start(app, login, args); });
     }},
    {"login_poll", [](AppHandle& app, Invoke& c) { answer(c.responder, login_poll(*active_login(app))); }},
    {"login_stop", [](AppHandle& app, Invoke& c) { answer(c.responder, login_stop(*active_login(app))); }},
    {"get_browser_foreground", [](AppHandle& app, Invoke& c) { answer(c.responder, get_browser_foreground(app)); }},
    {"set_browser_foreground",
     [](AppHandle& app, Invoke& c) { with_arg(c, "foreground", Args::read_bool, [&](bool on) { return set_browser_foreground(app, on); }); }},
    {"opencli_run",
     [](AppHandle& app, Invoke& c) {
       // A run of a batch carries its tag: its answer is kept with the batch's record.
       auto tag = Args(c, c.command).optional("batch", batch_tag_from_json);
       with_arg(c, "args", Args::read_strings, [&](const std::vector<std::string>& args) {
         // The tag's error is checked inside the body, after "args" has been read, so a bad "args"
         // is reported before a bad "batch".
         if (!tag) return Result<RunOutput>(fail(tag.error()));
         // The call's document goes with the run so its batch record can refuse a page other than
         // its owner. The entry runs on the task pool, not the history queue, so a long CLI run
         // does not hold up history commands.
         return *tag ? opencli_run_for_batch(app, **tag, c.document, args) : opencli_run_blocking(app, args);
       });
     },
     "cvcli"},
    {"install_skill", [](AppHandle& app, Invoke& c) { answer(c.responder, install_skill(app)); }, "install_skill"},
    {"history_read", [](AppHandle& app, Invoke& c) { answer(c.responder, history_read(app)); }, "history", Mode::history},
    {"history_append",
     [](AppHandle& app, Invoke& c) {
       // The batch whose record the line is: once the line is in the file its running record goes.
       auto batch = Args(c, c.command).optional_string("batch");
       with_arg(c, "line", Args::read_string, [&](std::string line) -> support::Status {
         if (!batch) return fail(batch.error());
         // A "batch" given routes the line through the batch's record; without it the line is
         // plainly appended.
         return *batch ? history_append_for_batch(app, std::move(line), **batch) : history_append(app, std::move(line));
       });
     },
     "history", Mode::history},
    {"history_clear", [](AppHandle& app, Invoke& c) { answer(c.responder, clear_history_and_batches(app, c.document)); }, "history",
     Mode::history},
    {"batch_begin",
     [](AppHandle& app, Invoke& c) {
       with_arg(c, "batch", Args::read_object, [&](const json& header) { return batch_begin(app, header, c.document); });
     },
     "history", Mode::history},
    {"batch_orphans", [](AppHandle& app, Invoke& c) { answer(c.responder, batch_orphans(app, c.document)); }, "history", Mode::history},
    {"batch_site_failed",
     [](AppHandle& app, Invoke& c) {
       auto tag = Args(c, c.command).optional("batch", batch_tag_from_json);
       with_arg(c, "message", Args::read_string, [&](std::string message) -> support::Status {
         if (!tag) return fail(tag.error());
         // Unlike opencli_run, this command has no meaning without a batch, so an absent tag is an
         // error.
         if (!*tag) return fail("missing batch");
         return batch_site_failed(app, **tag, c.document, std::move(message));
       });
     },
     "history", Mode::history},
    {"batch_drop",
     [](AppHandle& app, Invoke& c) { with_arg(c, "id", Args::read_string, [&](const std::string& id) { return batch_drop(app, id); }); },
     "history", Mode::history},
    {"compose_read", [](AppHandle& app, Invoke& c) { answer(c.responder, compose_read(app)); }, "compose", Mode::history},
    {"compose_write",
     [](AppHandle& app, Invoke& c) {
       Args args(c, c.command);
       auto value = args.required("value", read_object_or_null);
       if (!value) return c.responder.reject_message(value.error());
       auto revision = args.optional("revision", Args::read_id("a revision"));
       if (!revision) return c.responder.reject_message(revision.error());
       // An absent revision counts as 0, the lowest, so any copy this document wrote with a
       // revision keeps precedence over it.
       answer(c.responder, compose_write(app, *value, {c.document, revision->value_or(0)}));
     },
     "compose", Mode::history},
    {"data_folders", [](AppHandle& app, Invoke& c) { answer(c.responder, data_folders(app)); }},
    {"runtime_status",
     [](AppHandle& app, Invoke& c) {
       // Absent or null is no manifest.
       auto m = Args(c, c.command).optional("manifest", read_runtime_manifest);
       if (!m) return c.responder.reject_message(m.error());
       answer(c.responder, runtime::runtime_status(app, *m));
     }},
    {"provision_runtime",
     [](AppHandle& app, Invoke& c) {
       with_arg(c, "manifest", read_runtime_manifest, [&](const runtime::RuntimeManifest& m) { return runtime::provision(app, m); });
     },
     "provision"},
    {"enter_hot_ui", [](AppHandle& app, Invoke& c) { answer(c.responder, hotpatch::enter_hot_ui(app)); }},
    {"hotpatch_status",
     [](AppHandle& app, Invoke& c) { answer(c.responder, Result<hotpatch::HotpatchStatus>(hotpatch::hotpatch_status(app))); }},
    {"apply_hotpatch",
     [](AppHandle& app, Invoke& c) {
       with_arg(c, "manifest", read_hotpatch_manifest, [&](const hotpatch::HotpatchManifest& m) { return hotpatch::install_hotpatch(app, m); });
     },
     "hotpatch"},
    {"clear_hotpatch", [](AppHandle& app, Invoke& c) { answer(c.responder, hotpatch::clear_hotpatch(app)); }},
    {"import_webstate", [](AppHandle& app, Invoke& c) { answer(c.responder, hotpatch::import_webstate(app)); }},
    {"export_webstate",
     [](AppHandle& app, Invoke& c) { with_arg(c, "data", Args::read_string, [&](const std::string& data) { return hotpatch::export_webstate(app, data); }); }},
};

// Work that answers "<task> task failed: …" when it ends by exception.
std::function<void()> guarded(shell::Responder responder, std::string_view task, std::function<void()> work) {
  // The responder and task name are copied into the closure, so the wrapped work may outlive the
  // caller's strings.
  return [responder = std::move(responder), task = std::string(task), work = std::move(work)] {
    try {
      work();
    } catch (const std::exception& e) {
      // Either failure path answers the page once with a message, instead of letting the exception
      // escape the worker or the queue.
      responder.reject_message(fmt::format("{} task failed: {}", task, e.what()));
    } catch (...) {
      responder.reject_message(fmt::format("{} task failed: {}", task, "unknown exception"));
    }
  };
}

// Compose commands share this queue with the history ones, as their entries both use
// Mode::history.
support::SerialQueue& history_queue() {
  // Never destroyed: a job still queued at exit must not hold up the exit.
  static auto* queue = new support::SerialQueue;
  return *queue;
}

}  // namespace

void run_blocking_task(shell::Responder responder, std::string_view task, std::function<void()> work) {
  // Each call gets its own blocking task; nothing orders these tasks against each other.
  support::spawn_blocking(guarded(std::move(responder), task, std::move(work)));
}

bool dispatch_command(AppHandle& app, Invoke call) {
  for (const auto& entry : kCommands) {
    if (entry.name != call.command) continue;
    // Sync handlers get the call by reference and must answer before returning, as nothing else
    // holds the call afterwards.
    if (entry.mode == Mode::sync) {
      entry.run(app, call);
      return true;
    }
    // The responder is copied out first because call is moved into the closure on the next line.
    auto responder = call.responder;
    // app is captured by reference, so it must outlive every queued or running command.
    auto work = [&app, run = entry.run, call = std::move(call)]() mutable { run(app, call); };
    if (entry.mode == Mode::history) {
      history_queue().post(guarded(std::move(responder), entry.task, std::move(work)));
    } else {
      run_blocking_task(std::move(responder), entry.task, std::move(work));
    }
    return true;
  }
  // An unknown name is left unanswered here; the caller decides what to do with it.
  return false;
}

}  // namespace app
