import { FAVICON_SERVICE, PLATFORM_ADDRESSES } from "../settings";

export interface PlatformCategory {
  id: string;
  label: string;
}

export const PLATFORM_CATEGORIES: readonly PlatformCategory[] = [
  { id: "shortvideo", label: "短视频" },
  { id: "social", label: "社区种草" },
  { id: "article", label: "图文资讯" },
  { id: "tech", label: "技术社区" },
];

export interface Platform {
  site: string;
  name: string;
  domain: string;
  homeUrl: string;
  category: string;
}

const ROWS: readonly [site: string, name: string, category: string][] = [
  ["douyin", "抖音", "shortvideo"],
  ["wechat-channels", "视频号", "shortvideo"],
  ["kuaishou", "快手", "shortvideo"],
  ["bilibili", "哔哩哔哩", "shortvideo"],
  ["xiaohongshu", "小红书", "social"],
  ["weibo", "微博", "social"],
  ["douban", "豆瓣", "social"],
  ["weixin", "微信公众号", "article"],
  ["zhihu", "知乎", "article"],
  ["toutiao", "今日头条", "article"],
  ["baijiahao", "百家号", "article"],
  ["sohu", "搜狐号", "article"],
  ["jianshu", "简书", "article"],
  ["juejin", "掘金", "tech"],
  ["csdn", "CSDN", "tech"],
];

export const PLATFORMS: readonly Platform[] = ROWS.map(([site, name, category]) => ({
  site,
  name,
  category,
  ...PLATFORM_ADDRESSES[site],
}));

export function findPlatform(site: string): Platform | undefined {
  return PLATFORMS.find((p) => p.site === site);
}

// Sites from other clients may show up in the history: show their key.
export function platformName(site: string): string {
  return findPlatform(site)?.name ?? site;
}

export function platformIconUrl(site: string): string {
  const p = findPlatform(site);
  return p ? FAVICON_SERVICE + p.domain : "";
}
