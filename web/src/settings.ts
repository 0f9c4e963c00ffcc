// Values that belong to this build of the product rather than to the code:
// addresses, contacts and the registry the runtime is installed from.

// npm registry the automation runtime (Bun and the CLI) is downloaded from. The build sets it
// through VITE_VANTARO_REGISTRY: a release build takes the registry its npm client is set up
// for, a test build a loopback registry.
export const NPM_REGISTRY: string = import.meta.env.VITE_VANTARO_REGISTRY?.trim() ?? "";

// Icon address of a platform = this base followed directly by its domain.
export const FAVICON_SERVICE = "https://favicon.im/";

export interface SupportContacts {
  wechat: string;
  group: string;
  email: string;
}

// An empty value is never shown.
export const SUPPORT_CONTACTS: SupportContacts = {
  wechat: "vantaro-kefu",
  group: "",
  email: "",
};

export interface LegalLinks {
  terms: string;
  privacy: string;
  help: string;
}

// An empty address is never shown.
export const LEGAL_LINKS: LegalLinks = {
  terms: "https://vantaro.cn/terms",
  privacy: "https://vantaro.cn/privacy",
  help: "",
};

export interface PlatformAddress {
  // Used only for the icon. For the channels, official-account and baijiahao
  // platforms it is the creator service's own host.
  domain: string;
  // Opened by the accounts page's "打开主页".
  homeUrl: string;
}

export const PLATFORM_ADDRESSES: Readonly<Record<string, PlatformAddress>> = {
  douyin: { domain: "douyin.com", homeUrl: "https://creator.douyin.com/" },
  "wechat-channels": {
    domain: "channels.weixin.qq.com",
    homeUrl: "https://channels.weixin.qq.com/platform",
  },
  kuaishou: { domain: "kuaishou.com", homeUrl: "https://cp.kuaishou.com/" },
  bilibili: {
    domain: "bilibili.com",
    homeUrl: "https://member.bilibili.com/platform/home",
  },
  xiaohongshu: {
    domain: "xiaohongshu.com",
    homeUrl: "https://creator.xiaohongshu.com/",
  },
  weibo: { domain: "weibo.com", homeUrl: "https://weibo.com/" },
  douban: { domain: "douban.com", homeUrl: "https://www.douban.com/" },
  weixin: { domain: "mp.weixin.qq.com", homeUrl: "https://mp.weixin.qq.com/" },
  zhihu: { domain: "zhihu.com", homeUrl: "https://www.zhihu.com/creator" },
  toutiao: { domain: "toutiao.com", homeUrl: "https://mp.toutiao.com/" },
  baijiahao: {
    domain: "baijiahao.baidu.com",
    homeUrl: "https://baijiahao.baidu.com/builder/rc/home",
  },
  sohu: { domain: "sohu.com", homeUrl: "https://mp.sohu.com/" },
  jianshu: { domain: "jianshu.com", homeUrl: "https://www.jianshu.com/writer" },
  juejin: { domain: "juejin.cn", homeUrl: "https://juejin.cn/editor/drafts" },
  csdn: { domain: "csdn.net", homeUrl: "https://mp.csdn.net/" },
};
