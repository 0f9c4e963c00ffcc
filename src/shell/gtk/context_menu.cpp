#include "shell/gtk/context_menu.h"

#include <vector>

namespace shell::gtk {

namespace {

// The page is the program's own: no browser navigation. Editing entries stay, in Chinese; the
// rest (back, forward, stop, reload, open or download a link, inspect) would leave or reload it.
struct EditEntry {
  WebKitContextMenuAction action;
  const char* label;
};
constexpr EditEntry kEditEntries[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_CUT, "剪切"},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY, "复制"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "粘贴"},
    {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, "粘贴为纯文本"},
    {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "删除"},
    {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "全选"},
};

}  // namespace

bool only_edit_entries(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> kept;
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    auto action = webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(it->data));
    for (const auto& e : kEditEntries) {
      if (e.action == action) kept.push_back(action);
    }
  }
  webkit_context_menu_remove_all(menu);
  for (auto action : kept) {
    for (const auto& e : kEditEntries) {
      if (e.action == action) webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action_with_label(action, e.label));
    }
  }
  return kept.empty();
}

}  // namespace shell::gtk
