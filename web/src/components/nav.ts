export type PageKey = "dashboard" | "accounts" | "compose" | "history" | "settings";

export interface NavItem {
  key: PageKey;
  label: string;
  icon: string;
}

// Sider order; a page's label is also its top-bar title.
export const NAV_ITEMS: readonly NavItem[] = [
  { key: "dashboard", label: "工作台", icon: "▦" },
  { key: "accounts", label: "账号管理", icon: "☰" },
  { key: "compose", label: "发布内容", icon: "✎" },
  { key: "history", label: "发布记录", icon: "⏱" },
  { key: "settings", label: "设置", icon: "⚙" },
];

export function navLabel(key: PageKey): string {
  return NAV_ITEMS.find((item) => item.key === key)?.label ?? "";
}
