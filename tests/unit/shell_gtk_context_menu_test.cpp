// The main window's right-click menu: editing entries in Chinese, nothing that navigates.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/context_menu.h"
#include "shell/gtk/gobject.h"

namespace {

using Entry = std::pair<WebKitContextMenuAction, std::string>;

// Lists each item's stock action and label, with an empty label when the item has no GtkAction.
// The GtkAction calls are deprecated, so their warnings are silenced around them.
std::vector<Entry> entries(WebKitContextMenu* menu) {
  std::vector<Entry> out;
  for (GList* it = webkit_context_menu_get_items(menu); it; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkAction* action = webkit_context_menu_item_get_action(item);
    out.emplace_back(webkit_context_menu_item_get_stock_action(item), action ? gtk_action_get_label(action) : "");
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  return out;
}

TEST(ContextMenu, KeepsOnlyEditingEntriesInChinese) {
  struct Case {
    const char* name;
    std::vector<WebKitContextMenuAction> offered;
    std::vector<Entry> kept;
    bool none;
  } cases[] = {
      {"the page itself",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {},
       true},
      {"a text field",
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
        WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {{WEBKIT_CONTEXT_MENU_ACTION_CUT, "剪切"},
        {WEBKIT_CONTEXT_MENU_ACTION_COPY, "复制"},
        {WEBKIT_CONTEXT_MENU_ACTION_PASTE, "粘贴"},
        {WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, "粘贴为纯文本"},
        {WEBKIT_CONTEXT_MENU_ACTION_DELETE, "删除"},
        {WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, "全选"}},
       false},
      {"a link in selected text",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
        WEBKIT_CONTEXT_MENU_ACTION_COPY},
       {{WEBKIT_CONTEXT_MENU_ACTION_COPY, "复制"}},
       false},
      {"an image",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {},
       true},
  };
  for (const auto& c : cases) {
    // GPtr releases the menu at the end of each case.
    shell::gtk::GPtr<WebKitContextMenu> menu(webkit_context_menu_new());
    for (auto action : c.offered) {
      webkit_context_menu_append(menu.get(), webkit_context_menu_item_new_from_stock_action(action));
      webkit_context_menu_append(menu.get(), webkit_context_menu_item_new_separator());
    }
    // only_edit_entries filters the menu in place and reports whether it ended empty.
    EXPECT_EQ(shell::gtk::only_edit_entries(menu.get()), c.none) << c.name;
    EXPECT_EQ(entries(menu.get()), c.kept) << c.name;
  }
}

}  // namespace
