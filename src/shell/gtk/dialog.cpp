// The file dialog: open, save and message, each answered when the user has chosen.
#include <fmt/format.h>

#include "shell/file_choice.h"
#include "shell/gtk/gobject.h"
#include "shell/gtk/plugins.h"

namespace shell::gtk {
namespace {

struct DialogOptions {
  std::string title;
  bool multiple = false;
  bool directory = false;
  std::string default_path;
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};

// Reads the "options" object; a key that is absent or null keeps its default, and a key of the
// wrong type is refused with a message naming it.
Result<DialogOptions> parse_options(const Invoke& call, std::string_view command) {
  Args args(call, command);
  auto arg = args.object("options");
  if (!arg) return support::fail(arg.error());
  const json& o = *arg;
  DialogOptions out;
  auto flag = [&](const char* key, bool& into) -> Status {
    if (!o.contains(key) || o[key].is_null()) return {};
    if (!o[key].is_boolean()) return support::fail(args.invalid("options", fmt::format("`{}` must be a boolean", key)));
    into = o[key].get<bool>();
    return {};
  };
  auto text = [&](const char* key, std::string& into) -> Status {
    if (!o.contains(key) || o[key].is_null()) return {};
    if (!o[key].is_string()) return support::fail(args.invalid("options", fmt::format("`{}` must be a string", key)));
    into = o[key].get<std::string>();
    return {};
  };
  // The braced list runs all four readers in order before any result is checked, so each valid
  // field is read and the first failure in that order is reported.
  for (auto st : {flag("multiple", out.multiple), flag("directory", out.directory), text("title", out.title),
                  text("defaultPath", out.default_path)})
    if (!st) return support::fail(st.error());
  if (o.contains("filters") && !o["filters"].is_null()) {
    const json& filters = o["filters"];
    auto bad = [&] { return support::fail(args.invalid("options", "`filters` must be a list of {name, extensions}")); };
    if (!filters.is_array()) return bad();
    for (const json& f : filters) {
      // Each filter needs a string name and an array of extensions; an empty array is accepted and
      // gives a filter with no pattern.
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") || !f["extensions"].is_array()) return bad();
      std::vector<std::string> exts;
      for (const json& e : f["extensions"]) {
        if (!e.is_string()) return bad();
        exts.push_back(e.get<std::string>());
      }
      out.filters.emplace_back(f["name"].get<std::string>(), std::move(exts));
    }
  }
  return out;
}

// "jpg" → "*.[jJ][pP][gG]": file names on Linux keep their case, extensions often do not.
std::string extension_pattern(const std::string& ext) {
  std::string p = "*.";
  // Glob characters are put in brackets so they match themselves: "a*" becomes "*.[aA][*]".
  for (char c : ext) {
    if (g_ascii_isalpha(c)) p += fmt::format("[{}{}]", g_ascii_tolower(c), g_ascii_toupper(c));
    else if (c == '*' || c == '?' || c == '[' || c == ']') p += fmt::format("[{}]", c);
    else p += c;
  }
  return p;
}

// Takes a g_malloc'd string, copies it, and frees it when owned goes out of scope; null gives "".
std::string take_string(gchar* s) {
  GCharPtr owned(s);
  return s ? s : "";
}

void add_filters(GtkFileChooser* chooser, const DialogOptions& o) {
  for (const auto& [name, exts] : o.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, name.c_str());
    for (const std::string& e : exts) gtk_file_filter_add_pattern(filter, extension_pattern(e).c_str());
    // Extensions are turned into case-blind patterns, so a filter of "png" also shows "PHOTO.PNG".
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// An existing folder becomes the starting folder. When saving, any other path is split into folder
// and suggested name; "report.txt" has dirname ".", so only the name is set. When opening, the
// path is preselected as a file.
void apply_default_path(GtkFileChooser* chooser, const std::string& path, bool saving) {
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (saving) {
    std::string dir = take_string(g_path_get_dirname(path.c_str()));
    if (dir != ".") gtk_file_chooser_set_current_folder(chooser, dir.c_str());
    gtk_file_chooser_set_current_name(chooser, take_string(g_path_get_basename(path.c_str())).c_str());
  } else {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

// A cancel or close gives accepted false and no names, which file_choice_answer turns into null.
void on_chooser_response(GtkNativeDialog* dialog, gint response, const Responder& responder, bool multiple, ChoiceKind kind) {
  const bool accepted = response == GTK_RESPONSE_ACCEPT;
  std::vector<std::string> names;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (accepted && multiple) {
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    for (GSList* f = files; f; f = f->next) names.emplace_back(static_cast<const char*>(f->data));
    g_slist_free_full(files, g_free);
  } else if (gchar* name = accepted ? gtk_file_chooser_get_filename(chooser) : nullptr) {
    names.push_back(take_string(name));
  }
  // The dialog is not touched after this; names already hold copies of its file names.
  g_object_unref(dialog);  // the reference the chooser was made with
  auto answer = file_choice_answer(accepted, names, multiple, kind);
  if (!answer) return responder.reject_message(answer.error());
  responder.resolve(*answer);
}

// parent is null when the call's window has gone, and the dialog then opens without a parent.
void show_chooser(PluginHost& host, Invoke& call, GtkFileChooserAction action, const DialogOptions& o, const char* title) {
  GtkWindow* parent = host.gtk_window(call.window_label);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(o.title.empty() ? title : o.title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  // A save dialog never allows several names, whatever the options say.
  gtk_file_chooser_set_select_multiple(chooser, o.multiple && !saving);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, o);
  apply_default_path(chooser, o.default_path, saving);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // The kind decides what choice_problem demands: nothing for save, a folder for a folder dialog,
  // a regular file otherwise.
  const ChoiceKind kind = saving ? ChoiceKind::save : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? ChoiceKind::folders : ChoiceKind::files;
  // multiple is captured with the same value given to the chooser, so a list is read only when the
  // chooser allowed several.
  connect<void(GtkNativeDialog*, gint)>(dialog, "response", [responder = call.responder, multiple = o.multiple && !saving, kind](GtkNativeDialog* d, gint response) {
    on_chooser_response(d, response, responder, multiple, kind);
  });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}


}  // namespace

// host is captured by reference in every handler, so it must outlive the router's commands.
void register_dialog(CallRouter& router, PluginHost& host) {
  router.add_plugin_command("plugin:dialog|open", [&host](Invoke& call) {
    auto o = parse_options(call, "open");
    if (!o) return call.responder.reject_message(o.error());
    show_chooser(host, call, o->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, *o,
                 o->directory ? "选择文件夹" : "选择文件");
  });
  router.add_plugin_command("plugin:dialog|save", [&host](Invoke& call) {
    auto o = parse_options(call, "save");
    if (!o) return call.responder.reject_message(o.error());
    show_chooser(host, call, GTK_FILE_CHOOSER_ACTION_SAVE, *o, "保存文件");
  });
  // {message, title?, kind?: "info"|"warning"|"error", buttons?: "Ok"|"OkCancel"|"YesNo"}:
  // answers whether the affirmative button was pressed; serves ask and confirm too.
  router.add_plugin_command("plugin:dialog|message", [&host](Invoke& call) {
    Args args(call, "message");
    auto message = args.string("message");
    if (!message) return call.responder.reject_message(message.error());
    auto kind_arg = args.optional_string("kind"), buttons_arg = args.optional_string("buttons"), title_arg = args.optional_string("title");
    for (const auto* r : {&kind_arg, &buttons_arg, &title_arg})
      if (!*r) return call.responder.reject_message(r->error());
    // A missing kind means "info" and missing buttons mean "Ok".
    const std::string kind = kind_arg->value_or("info"), buttons = buttons_arg->value_or("Ok");
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING : kind == "error" ? GTK_MESSAGE_ERROR : GTK_MESSAGE_INFO;
    GtkButtonsType set = buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL : buttons == "YesNo" ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK;
    // Unknown values are refused before any dialog is made, even though the mapping above has
    // already fallen back to the defaults.
    if (buttons != "Ok" && buttons != "OkCancel" && buttons != "YesNo")
      return call.responder.reject_message(args.invalid("buttons", fmt::format("unknown buttons {}", buttons)));
    if (kind != "info" && kind != "warning" && kind != "error")
      return call.responder.reject_message(args.invalid("kind", fmt::format("unknown kind {}", kind)));
    GtkWindow* parent = host.gtk_window(call.window_label);
    // The message goes through "%s" so any percent signs in it are shown literally rather than
    // read as a format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type, set, "%s", message->c_str());
    // Without a title, the dialog takes the product name from the configuration.
    gtk_window_set_title(GTK_WINDOW(dialog), title_arg->value_or(host.context().config.product_name).c_str());
    connect<void(GtkDialog*, gint)>(dialog, "response", [responder = call.responder](GtkDialog* d, gint response) {
      // Only OK or Yes count as affirmative; Cancel, No or closing the window answer false.
      responder.resolve(json(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES));
      gtk_widget_destroy(GTK_WIDGET(d));
    });
    // Destroyed unanswered (with its parent, say): that is no affirmative press.
    connect<void(GtkWidget*)>(dialog, "destroy", [responder = call.responder](GtkWidget*) { responder.resolve(json(false)); });
    gtk_widget_show(dialog);
  });
}

}  // namespace shell::gtk
