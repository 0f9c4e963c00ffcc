// Generated from web/vrz by `npm run build:vrz` (in web/); do not edit by hand.
// \0rolldown/runtime.js
var __create = Object.create;
var __defProp = Object.defineProperty;
var __getOwnPropDesc = Object.getOwnPropertyDescriptor;
var __getOwnPropNames = Object.getOwnPropertyNames;
var __getProtoOf = Object.getPrototypeOf;
var __hasOwnProp = Object.prototype.hasOwnProperty;
var __copyProps = (to, from, except, desc) => {
	if (from && typeof from === "object" || typeof from === "function") {
		for (let key of __getOwnPropNames(from)) if (!__hasOwnProp.call(to, key) && key !== except) {
			desc = __getOwnPropDesc(from, key);
			__defProp(to, key, {
				get: desc && desc.get && !desc.configurable ? desc.get : () => from[key],
				enumerable: !desc || desc.enumerable
			});
		}
	}
	return to;
};
var __toESM = (mod, isNodeMode, target) => (target = mod != null ? __create(__getProtoOf(mod)) : {}, __copyProps(isNodeMode || !mod || !mod.__esModule || !__hasOwnProp.call(mod, "default") ? __defProp(target, "default", {
	value: mod,
	enumerable: true
}) : target, mod));
let node_crypto = require("node:crypto");
let node_fs = require("node:fs");
let node_os = require("node:os");
let node_path = require("node:path");
let node_util = require("node:util");
let node_child_process = require("node:child_process");
node_fs = __toESM(node_fs, 1);
node_os = __toESM(node_os, 1);
node_path = __toESM(node_path, 1);
// vrz/skillVersions.ts
var SHIPPED_SKILL_SHA256 = ["b224f9e256baa86347e760a1c43c90b7497609b101778f110ae86c3142ee9031", "e481b5aa789fa17c4024fdce3cbd15d164dd407ba0bbfea9517a621466d5f93e"];
// vrz/stateFile.ts
function readStateFile(file, maxBytes) {
	const flags = node_fs.default.constants.O_RDONLY | node_fs.default.constants.O_NOFOLLOW | node_fs.default.constants.O_NONBLOCK;
	let fd;
	try {
		fd = node_fs.default.openSync(file, flags);
	} catch (e) {
		const code = e.code;
		if (code === "ENOENT" || code === "ENOTDIR") return { missing: true };
		if (code === "ELOOP") return { error: `${file} 是一个链接，没有读` };
		return { error: e instanceof Error ? e.message : String(e) };
	}
	try {
		const st = node_fs.default.fstatSync(fd);
		if (!st.isFile()) return { error: `${file} 不是普通文件（是文件夹、设备或管道），没有读` };
		const tooLarge = { error: `${file} 超过 ${maxBytes} 字节，没有读` };
		if (st.size > maxBytes) return tooLarge;
		const buffer = Buffer.alloc(Math.min(st.size, maxBytes) + 1);
		let length = 0;
		for (;;) {
			if (length === buffer.length) return tooLarge;
			const n = node_fs.default.readSync(fd, buffer, length, buffer.length - length, null);
			if (n === 0) break;
			length += n;
		}
		return { text: buffer.subarray(0, length) };
	} catch (e) {
		return { error: e instanceof Error ? e.message : String(e) };
	} finally {
		node_fs.default.closeSync(fd);
	}
}
// vrz/installSkill.ts
var MAX_SKILL_BYTES = 1048576;
var ASSISTANTS = [
	{
		name: "WorkBuddy",
		home: ".workbuddy"
	},
	{
		name: "Claude Code",
		home: ".claude"
	},
	{
		name: "Codex",
		home: ".codex"
	},
	{
		name: "OpenClaw",
		home: ".openclaw"
	}
];
var names = (list) => list.map((a) => a.name).join("、");
var reason$1 = (e) => e instanceof Error ? e.message : String(e);
var sha256 = (data) => (0, node_crypto.createHash)("sha256").update(data).digest("hex");
function lstatOrNull(file) {
	try {
		return node_fs.default.lstatSync(file);
	} catch (e) {
		if (e.code === "ENOENT") return null;
		throw e;
	}
}
var pad = (n) => String(n).padStart(2, "0");
function backupName(file, now) {
	const stamp = `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}-${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
	for (let n = 1;; n++) {
		const name = `${file}.bak-${stamp}${n > 1 ? `-${n}` : ""}`;
		if (!lstatOrNull(name)) return name;
	}
}
function moveAsideUsersFile(target, now) {
	const stat = lstatOrNull(target);
	if (!stat) return null;
	const wasLink = stat.isSymbolicLink();
	if (!wasLink && !stat.isFile()) throw new Error(`${target} 不是文件，没有动它`);
	if (!wasLink && SHIPPED_SKILL_SHA256.includes(sha256(node_fs.default.readFileSync(target)))) return null;
	const file = backupName(target, now);
	node_fs.default.renameSync(target, file);
	return {
		file,
		wasLink
	};
}
function writeSkill(target, text, now) {
	const dir = node_path.default.dirname(target);
	node_fs.default.mkdirSync(dir, { recursive: true });
	const temp = node_path.default.join(dir, `.${node_path.default.basename(target)}.${process.pid}-${(0, node_crypto.randomBytes)(4).toString("hex")}.tmp`);
	node_fs.default.writeFileSync(temp, text, {
		flag: "wx",
		mode: 420
	});
	let backup = null;
	try {
		backup = moveAsideUsersFile(target, now);
		node_fs.default.renameSync(temp, target);
		return backup;
	} catch (e) {
		node_fs.default.rmSync(temp, { force: true });
		if (backup) throw new Error(`${reason$1(e)}；原来的 SKILL.md 在 ${backup.file}`);
		throw e;
	}
}
function backupLine(assistant, backup) {
	const what = backup.wasLink ? "原来的 SKILL.md 是个链接，已改名留作备份（它指向的文件没动）" : "原来的 SKILL.md 和 Vantaro 装过的任何一版都不一样，已改名留作备份";
	return `${assistant.name} ${what}：${backup.file}`;
}
function installSkill(layout, homeDir = node_os.default.homedir()) {
	const skill = readStateFile(layout.skillFile, MAX_SKILL_BYTES);
	if ("missing" in skill) return {
		code: 1,
		stdout: "",
		stderr: `找不到技能文件：${layout.skillFile}`
	};
	const found = ASSISTANTS.filter((a) => {
		try {
			return node_fs.default.statSync(node_path.default.join(homeDir, a.home)).isDirectory();
		} catch {
			return false;
		}
	});
	if (found.length === 0) return {
		code: 1,
		stdout: "",
		stderr: `这台电脑上没找到 ${names(ASSISTANTS)} 中的任何一个，装好其中一个后再点「一键接入」。`
	};
	if ("error" in skill) return {
		code: 1,
		stdout: "",
		stderr: `读不了技能文件：${skill.error}`
	};
	const text = skill.text;
	const now = /* @__PURE__ */ new Date();
	const installed = [];
	const notes = [];
	const failures = [];
	for (const a of found) {
		const target = node_path.default.join(homeDir, a.home, "skills", "vantaro", "SKILL.md");
		try {
			const backup = writeSkill(target, text, now);
			installed.push(a);
			if (backup) notes.push(backupLine(a, backup));
		} catch (e) {
			failures.push(`${a.name} 没装上：${reason$1(e)}`);
		}
	}
	if (installed.length === 0) return {
		code: 1,
		stdout: "",
		stderr: failures.join("\n")
	};
	return {
		code: 0,
		stdout: [
			`已接入 ${names(installed)}。`,
			...notes,
			...failures,
			"重启助手后，对它说「把这条发到小红书和抖音」就能发。"
		].join("\n"),
		stderr: ""
	};
}
// vrz/layout.ts
function layoutFor(scriptPath) {
	const dataDir = node_path.default.dirname(node_path.default.dirname(node_path.default.resolve(scriptPath)));
	const prefixDir = node_path.default.join(dataDir, "runtime", "prefix");
	return {
		dataDir,
		binDir: node_path.default.join(dataDir, "runtime", "bin"),
		prefixDir,
		cliEntry: node_path.default.join(prefixDir, "node_modules/@hollisfen/opencli/dist/src/main.js"),
		settingsFile: node_path.default.join(dataDir, "settings.json"),
		historyFile: node_path.default.join(dataDir, "history.jsonl"),
		skillFile: node_path.default.join(dataDir, "skill", "vantaro", "SKILL.md")
	};
}
// src/data/postKinds.ts
var POST_KINDS = [
	{
		key: "note",
		label: "图文笔记",
		hint: "配图 + 短文案，发小红书、抖音、微博"
	},
	{
		key: "article",
		label: "长文章",
		hint: "标题 + 正文，发公众号、知乎、头条等"
	},
	{
		key: "video",
		label: "视频",
		hint: "视频文件 + 标题，发抖音、视频号、快手等"
	}
];
function kindLabel(kind) {
	return POST_KINDS.find((k) => k.key === kind)?.label ?? "";
}
// src/settings.ts
var PLATFORM_ADDRESSES = {
	douyin: {
		domain: "douyin.com",
		homeUrl: "https://creator.douyin.com/"
	},
	"wechat-channels": {
		domain: "channels.weixin.qq.com",
		homeUrl: "https://channels.weixin.qq.com/platform"
	},
	kuaishou: {
		domain: "kuaishou.com",
		homeUrl: "https://cp.kuaishou.com/"
	},
	bilibili: {
		domain: "bilibili.com",
		homeUrl: "https://member.bilibili.com/platform/home"
	},
	xiaohongshu: {
		domain: "xiaohongshu.com",
		homeUrl: "https://creator.xiaohongshu.com/"
	},
	weibo: {
		domain: "weibo.com",
		homeUrl: "https://weibo.com/"
	},
	douban: {
		domain: "douban.com",
		homeUrl: "https://www.douban.com/"
	},
	weixin: {
		domain: "mp.weixin.qq.com",
		homeUrl: "https://mp.weixin.qq.com/"
	},
	zhihu: {
		domain: "zhihu.com",
		homeUrl: "https://www.zhihu.com/creator"
	},
	toutiao: {
		domain: "toutiao.com",
		homeUrl: "https://mp.toutiao.com/"
	},
	baijiahao: {
		domain: "baijiahao.baidu.com",
		homeUrl: "https://baijiahao.baidu.com/builder/rc/home"
	},
	sohu: {
		domain: "sohu.com",
		homeUrl: "https://mp.sohu.com/"
	},
	jianshu: {
		domain: "jianshu.com",
		homeUrl: "https://www.jianshu.com/writer"
	},
	juejin: {
		domain: "juejin.cn",
		homeUrl: "https://juejin.cn/editor/drafts"
	},
	csdn: {
		domain: "csdn.net",
		homeUrl: "https://mp.csdn.net/"
	}
};
var PLATFORMS = [
	[
		"douyin",
		"抖音",
		"shortvideo"
	],
	[
		"wechat-channels",
		"视频号",
		"shortvideo"
	],
	[
		"kuaishou",
		"快手",
		"shortvideo"
	],
	[
		"bilibili",
		"哔哩哔哩",
		"shortvideo"
	],
	[
		"xiaohongshu",
		"小红书",
		"social"
	],
	[
		"weibo",
		"微博",
		"social"
	],
	[
		"douban",
		"豆瓣",
		"social"
	],
	[
		"weixin",
		"微信公众号",
		"article"
	],
	[
		"zhihu",
		"知乎",
		"article"
	],
	[
		"toutiao",
		"今日头条",
		"article"
	],
	[
		"baijiahao",
		"百家号",
		"article"
	],
	[
		"sohu",
		"搜狐号",
		"article"
	],
	[
		"jianshu",
		"简书",
		"article"
	],
	[
		"juejin",
		"掘金",
		"tech"
	],
	[
		"csdn",
		"CSDN",
		"tech"
	]
].map(([site, name, category]) => ({
	site,
	name,
	category,
	...PLATFORM_ADDRESSES[site]
}));
function findPlatform(site) {
	return PLATFORMS.find((p) => p.site === site);
}
function platformName(site) {
	return findPlatform(site)?.name ?? site;
}
// src/data/capabilities.ts
function f(role, name, flags = "") {
	return {
		role,
		name,
		positional: flags.includes("P"),
		required: flags.includes("*")
	};
}
function row(site, kind, command, description, fields, { execute = false, draft = false, file = false, extras = [] } = {}) {
	return {
		site,
		kind,
		command,
		description,
		fields,
		positionals: fields.filter((x) => x.positional).map(({ role, name }) => ({
			role,
			name
		})),
		extras,
		needsExecute: execute,
		supportsDraft: draft,
		bodyFileArg: file ? "file" : null
	};
}
var CAPABILITIES = [
	row("xiaohongshu", "note", "publish", "小红书发布图文笔记 (creator center UI automation)", [
		f("body", "content", "P"),
		f("title", "title", "*"),
		f("images", "images"),
		f("topics", "topics")
	], {
		draft: true,
		file: true
	}),
	row("xiaohongshu", "video", "publish-video", "小红书发布视频笔记（creator center UI 自动化）", [
		f("body", "content", "P"),
		f("title", "title", "*"),
		f("video", "video", "*"),
		f("topics", "topics")
	], {
		draft: true,
		file: true
	}),
	row("douyin", "note", "publish-image", "发布图文（图集）到抖音（UI 自动化，最多 35 张图；话题以 #词 写进正文）", [
		f("body", "content", "P"),
		f("title", "title", "*"),
		f("images", "images", "*"),
		f("topics", "topics")
	], {
		draft: true,
		file: true
	}),
	row("douyin", "video", "publish", "定时发布视频到抖音（必须设置 2h ~ 14天后的发布时间）", [
		f("video", "video", "P*"),
		f("title", "title", "*"),
		f("body", "caption")
	], {
		file: true,
		extras: [{
			name: "schedule",
			type: "str",
			help: "定时发布时间（ISO8601 或 Unix 秒，2h ~ 14天后）",
			optionsCommand: null
		}]
	}),
	row("weibo", "note", "publish", "Publish a new Weibo post immediately", [f("body", "text", "P*"), f("images", "images")]),
	row("weibo", "article", "article", "把长文以微博头条文章形式保存到草稿箱（card.weibo.com）。正文默认 Markdown，外链/本机图片自动转存到微博图床，支持 --cover 题图。注意：平台接口只到草稿态，正式发布需在微博头条文章编辑器里手动操作。", [f("title", "title", "P*"), f("body", "text", "P")], {
		execute: true,
		draft: true,
		file: true
	}),
	row("wechat-channels", "video", "publish", "发布视频到视频号", [
		f("video", "video", "P*"),
		f("title", "title"),
		f("body", "caption")
	], {
		draft: true,
		file: true
	}),
	row("kuaishou", "video", "publish", "发布视频到快手（一条命令完成上传+填写+发布；可选封面/定时/话题）", [
		f("video", "video", "P*"),
		f("title", "title", "*"),
		f("body", "desc"),
		f("topics", "tags")
	], { file: true }),
	row("bilibili", "article", "article", "发布 B站专栏长文（opus/article）。默认正式发布，加 --draft 仅存草稿。正文默认 Markdown，图片自动转存至 B站图床。正式发布必填 --category（合法值用 `bilibili categories` 取）。", [
		f("title", "title", "P*"),
		f("body", "text", "P"),
		f("topics", "tags")
	], {
		execute: true,
		draft: true,
		file: true
	}),
	row("bilibili", "video", "upload", "投稿视频到 B站（在真实浏览器登录态里走 web 投稿：preupload→upos 分块→add/v3）。默认仅 dry-run 校验，加 --execute 才真正上传并提交。", [
		f("video", "file", "P*"),
		f("title", "title"),
		f("topics", "tag", "*"),
		f("body", "desc")
	], {
		execute: true,
		draft: true,
		extras: [{
			name: "tid",
			type: "number",
			help: "分区 id（B站 typeid，必填，禁止臆造）。合法值用 `bilibili partitions` 列举后取。",
			optionsCommand: ["bilibili", "partitions"]
		}]
	}),
	row("weixin", "article", "article", "通过 API 把文章发布到微信公众号草稿箱。正文默认 Markdown，外链图片自动转存到微信 CDN。", [f("title", "title", "P*"), f("body", "text", "P")], {
		execute: true,
		draft: true,
		file: true
	}),
	row("zhihu", "article", "article", "Publish a Zhihu article (文章/专栏). Body is Markdown by default; images (incl. local paths) and --cover are auto-rehosted to Zhihu.", [f("title", "title", "P*"), f("body", "text", "P")], {
		execute: true,
		draft: true,
		file: true
	}),
	row("toutiao", "article", "article", "正式发布头条号图文文章（会立即公开，头条无可靠的存草稿接口，故不支持草稿）。正文默认 Markdown，图片自动转存到头条图床。标题需 2~30 字；封面可选（--cover，不传则头条自动从正文图选封面）。", [f("title", "title", "P*"), f("body", "text", "P")], {
		execute: true,
		file: true
	}),
	row("baijiahao", "article", "article", "发布百家号文章。默认正式发布（需 --cover 封面），加 --draft 仅存草稿（草稿不需要封面）。正文默认 Markdown，图片自动转存到百家号图床。", [f("title", "title", "P*"), f("body", "text", "P")], {
		execute: true,
		draft: true,
		file: true
	}),
	row("baijiahao", "video", "publish", "发布视频到百家号（一条命令完成上传+填写+发布；可选定时）", [f("video", "video", "P*"), f("title", "title", "*")]),
	row("juejin", "article", "article", "发布掘金文章。默认正式发布（需 --category 和 --tags）；加 --draft 仅存草稿。正文默认 Markdown；正文图片与 --cover 封面自动转存至掘金图床（字节 ImageX）。", [
		f("title", "title", "P*"),
		f("body", "text", "P"),
		f("topics", "tags")
	], {
		execute: true,
		draft: true,
		file: true
	}),
	row("csdn", "article", "article", "发布 CSDN 博客文章。默认正式发布，加 --draft 仅存草稿。正文默认 Markdown，图片自动转存到 CSDN 图床。", [
		f("title", "title", "P*"),
		f("body", "text", "P"),
		f("topics", "tags")
	], {
		execute: true,
		draft: true,
		file: true
	}),
	row("sohu", "article", "article", "发布文章到搜狐号（HTML 格式，外链图片自动转存到搜狐图床）。默认正式发布，加 --draft 仅存草稿。频道必填，合法值用 `sohu channels` 取。", [
		f("title", "title", "P*"),
		f("body", "text", "P"),
		f("topics", "topics")
	], {
		execute: true,
		draft: true,
		file: true
	}),
	row("douban", "article", "article", "发布豆瓣日记。正文默认 Markdown，图片自动转存到豆瓣图床；正文以 Draft.js 提交到新版 rexxar 接口。", [f("title", "title", "P*"), f("body", "text", "P")], {
		execute: true,
		draft: true,
		file: true
	}),
	row("jianshu", "article", "article", "发布简书文章。默认正式发布；加 --draft 仅存草稿。必须指定文集 --notebook（用 `jianshu notebooks` 查看）。正文为 Markdown；图片自动转存至简书图床（七牛）。", [f("title", "title", "P*"), f("body", "text", "P")], {
		execute: true,
		draft: true,
		file: true,
		extras: [{
			name: "notebook",
			type: "str",
			help: "【必填】文集名（精确匹配；也接受文集数字 ID）。可用 `jianshu notebooks` 查看全部文集。",
			optionsCommand: ["jianshu", "notebooks"]
		}]
	})
];
var EXTRA_LABELS = {
	"douyin.schedule": "发布时间",
	"bilibili.tid": "投稿分区",
	"jianshu.notebook": "文集"
};
function extraKey(site, extraName) {
	return `${site}.${extraName}`;
}
function findCapability(site, kind) {
	return CAPABILITIES.find((c) => c.site === site && c.kind === kind);
}
function extraLabel(site, extraName) {
	return EXTRA_LABELS[extraKey(site, extraName)] ?? extraName;
}
// src/compose/post.ts
var COMMA_IN_PATH = "文件路径里有英文逗号（,），发布组件会把它拆成两个文件：请把文件或它所在的文件夹改个名字再选";
function pathsWithComma(paths) {
	return paths.filter((p) => p.includes(","));
}
// src/compose/topics.ts
function parseTopics(text) {
	return text.split(/[,，\s]+/u).map((piece) => piece.replace(/^#/, "").trim()).filter((piece) => piece !== "");
}
var SCHEDULE_MIN_MS = 72e5;
var SCHEDULE_MAX_MS = 12096e5;
var ROLE_LABELS = {
	title: "标题",
	body: "正文",
	images: "配图",
	video: "视频文件",
	topics: "话题"
};
function roleMissing(role, post) {
	switch (role) {
		case "title": return post.title.trim() === "";
		case "body": return post.content.trim() === "";
		case "images": return post.images.length === 0;
		case "video": return post.video === "";
		case "topics": return post.topics.length === 0;
	}
}
var COMMA_LACKS = {
	images: ["路径里没有英文逗号（,）的配图", (post) => post.images],
	video: ["路径里没有英文逗号（,）的视频文件", (post) => [post.video]]
};
function checkSchedule(value, now = Date.now()) {
	const trimmed = value.trim();
	const seconds = trimmed === "" ? 0 : Number(trimmed);
	if (!Number.isFinite(seconds) || seconds <= 0) return "一个合法的发布时间";
	const at = seconds * 1e3;
	if (at < now + SCHEDULE_MIN_MS) return `一个 2 小时之后的发布时间`;
	if (at > now + SCHEDULE_MAX_MS) return `一个 14 天以内的发布时间`;
	return "";
}
var NOT_SUPPORTED = "该平台不支持这种内容";
function lacks(site, post, now) {
	const cap = findCapability(site, post.kind);
	if (!cap) return [{ label: NOT_SUPPORTED }];
	const missing = [];
	for (const field of cap.fields) {
		const comma = COMMA_LACKS[field.role];
		if (field.required && roleMissing(field.role, post)) missing.push({ label: ROLE_LABELS[field.role] });
		else if (comma && pathsWithComma(comma[1](post)).length > 0) missing.push({ label: comma[0] });
	}
	for (const extra of cap.extras) {
		const key = extraKey(site, extra.name);
		const value = post.extras[key] ?? "";
		const problem = value === "" ? extraLabel(site, extra.name) : extra.name === "schedule" ? checkSchedule(value, now) : "";
		if (problem) missing.push({
			label: problem,
			extra: key
		});
	}
	return missing;
}
function validatePost(site, post, now = Date.now()) {
	return lacks(site, post, now).map((l) => l.label);
}
// src/history/record.ts
var DRAFT_NOT_SUPPORTED = "这个平台不能存草稿，为免直接公开发布，这次没有发送任何内容";
var text = (v) => typeof v === "string" ? v : v == null ? "" : String(v);
function cutText(text, units) {
	const cut = text.slice(0, units);
	return /[\uD800-\uDBFF]$/.test(cut) ? cut.slice(0, -1) : cut;
}
function postHeadline(post, fallback) {
	return post.title || cutText(post.content, 20) || fallback;
}
function newBatch(id, createdAt, post, sites, from = "app") {
	const batch = {
		id,
		createdAt,
		from,
		title: postHeadline(post, "未命名内容"),
		kind: post.kind,
		tasks: sites.map((site) => ({
			id: `${id}-${site}`,
			site,
			state: "waiting",
			message: "",
			link: ""
		}))
	};
	if (post.draftOnly) batch.draft = true;
	return batch;
}
function batchToRecord(batch, at = Date.now()) {
	if (!Array.isArray(batch.tasks)) throw new Error(`发布批次 ${text(batch.id)} 没有任务列表`);
	const record = {
		id: text(batch.id),
		at,
		from: text(batch.from),
		kind: text(batch.kind),
		title: text(batch.title),
		results: batch.tasks.map((task) => ({
			site: text(task.site),
			ok: task.state === "success",
			message: text(task.message),
			link: text(task.link)
		}))
	};
	if (batch.draft === true) record.draft = true;
	return record;
}
function historyLine(record) {
	return JSON.stringify(record) + "\n";
}
function patchTask(batches, batchId, site, patch) {
	return batches.map((b) => b.id !== batchId ? b : {
		...b,
		tasks: b.tasks.map((t) => t.site === site ? {
			...t,
			...patch
		} : t)
	});
}
typeof window === "undefined" || window.__VANTARO_IPC__;
// src/bridge/commands.ts
function errorText(e) {
	return e instanceof Error ? e.message : String(e);
}
// src/compose/schedule.ts
function scheduleKeys(site, post) {
	return (findCapability(site, post.kind)?.extras ?? []).filter((e) => e.name === "schedule").map((e) => extraKey(site, e.name));
}
function scheduleProblem(site, post, now) {
	const problems = scheduleKeys(site, post).map((key) => {
		const value = post.extras[key] ?? "";
		return value === "" ? extraLabel(site, "schedule") : checkSchedule(value, now);
	}).filter((p) => p !== "");
	return problems.length === 0 ? "" : `${platformName(site)}还需要填：${problems.join("、")}`;
}
function needsBodyFile(cap, content) {
	return !!cap?.bodyFileArg && content.length > 500;
}
function roleValue(role, post, bodyInFile) {
	switch (role) {
		case "title": return post.title;
		case "body": return bodyInFile ? "" : post.content;
		case "images": return post.images.join(",");
		case "video": return post.video;
		case "topics": return post.topics.join(",");
		default: return "";
	}
}
function buildCliArgs(site, post, bodyFilePath) {
	const cap = findCapability(site, post.kind);
	if (!cap) throw new Error(`${site} 不支持发布这种内容`);
	const filePath = cap.bodyFileArg && bodyFilePath ? bodyFilePath : "";
	const value = (role) => roleValue(role, post, filePath !== "");
	const args = [site, cap.command];
	const positionals = cap.positionals.map((p) => value(p.role));
	while (positionals.length > 0 && positionals[positionals.length - 1] === "") positionals.pop();
	args.push(...positionals);
	for (const field of cap.fields) {
		if (field.positional) continue;
		const v = value(field.role);
		if (v !== "") args.push(`--${field.name}`, v);
	}
	for (const extra of cap.extras) {
		const v = post.extras[extraKey(site, extra.name)] ?? "";
		if (v !== "") args.push(`--${extra.name}`, v);
	}
	if (filePath) args.push(`--${cap.bodyFileArg}`, filePath);
	if (post.draftOnly && cap.supportsDraft) args.push("--draft");
	if (cap.needsExecute) args.push("--execute");
	args.push("-f", "json");
	return args;
}
// src/publish/json.ts
function parseLenientJson(text) {
	try {
		return JSON.parse(text);
	} catch {}
	const openers = [text.indexOf("["), text.indexOf("{")].filter((i) => i >= 0);
	const first = openers.length > 0 ? Math.min(...openers) : -1;
	const last = Math.max(text.lastIndexOf("]"), text.lastIndexOf("}"));
	if (first >= 0 && last > first) return JSON.parse(text.slice(first, last + 1));
	throw new Error("无法解析组件输出");
}
// src/publish/outcome.ts
var ERROR_RULES = [
	[[
		"not logged in",
		"login required",
		"login_required",
		"not_logged_in",
		"session expired",
		"unauthorized",
		"未登录",
		"登录"
	], "这个账号的登录已失效，请重新登录后再发"],
	[/托管浏览器[^\r\n]{0,6}没在运行/, "发布用的浏览器没启动，回到「账号管理」点一下任意平台的「登录」把它唤起来"],
	[["browser_connect", "browser bridge"], "没连上浏览器，请确认浏览器已打开"],
	[[
		"enoent",
		"no such file",
		"文件不存在"
	], "找不到要上传的图片或视频，确认文件还在原来的位置"],
	[[
		"econnrefused",
		"enotfound",
		"eai_again",
		"net::err",
		"network error"
	], "网络连不上，检查网络后重试"],
	[["timeout", "超时"], "平台页面响应超时，稍后重试"],
	[[
		"风控",
		"risk",
		"too frequent",
		"rate limit",
		"频繁"
	], "平台提示操作过于频繁，先歇一会儿再发"]
];
var TIMED_OUT_CODE = 124;
var TIMED_OUT_LINE = /^opencli_run timed out after \d+ s$/;
var RUN_TIMED_OUT = "发布超时：这次发布太久没有结束，已被停止；请先到平台上看看是否已经发出，再决定要不要重发";
function matches(rule, text, lower) {
	return rule instanceof RegExp ? rule.test(text) : rule.some((word) => lower.includes(word));
}
function friendlyError(stdout, stderr, code) {
	if (code === TIMED_OUT_CODE && TIMED_OUT_LINE.test(stderr.trimEnd().split("\n").pop() ?? "")) return RUN_TIMED_OUT;
	const text = `${stdout} ${stderr}`;
	const lower = text.toLowerCase();
	for (const [rule, message] of ERROR_RULES) if (matches(rule, text, lower)) return message;
	const lastLine = (stderr.trim().split("\n").pop() ?? "").trim().replace(/corvelle/gi, "Vantaro");
	return lastLine ? `这个平台没发出去：${lastLine}` : `这个平台没发出去（错误码 ${code}）`;
}
var LINK_KEYS = [
	"url",
	"link",
	"note_url",
	"detail"
];
function extractLink(stdout) {
	let value;
	try {
		value = parseLenientJson(stdout);
	} catch (e) {
		console.error("从组件输出里取发布链接失败：", e);
		return "";
	}
	const first = Array.isArray(value) ? value[0] : value;
	if (typeof first !== "object" || first === null) return "";
	const record = first;
	for (const key of LINK_KEYS) {
		const v = record[key];
		if (typeof v === "string" && (v.startsWith("http://") || v.startsWith("https://"))) return v;
	}
	return "";
}
var FAILED_STATUS = /"status"\s*:\s*"(?:failed|error)"/i;
function interpretRun(run, post) {
	if (run.code !== 0 || FAILED_STATUS.test(run.stdout)) return {
		ok: false,
		message: friendlyError(run.stdout, run.stderr, run.code),
		link: ""
	};
	return {
		ok: true,
		message: post.draftOnly ? "已存为草稿" : "已发布",
		link: extractLink(run.stdout)
	};
}
async function publishToSite(runner, site, post) {
	const bodyFile = needsBodyFile(findCapability(site, post.kind), post.content) ? await runner.writeTempText(post.content) : null;
	return interpretRun(await runner.run(buildCliArgs(site, post, bodyFile)), post);
}
// src/history/run.ts
function cannotSaveDraft(site, kind) {
	const cap = findCapability(site, kind);
	return cap !== void 0 && !cap.supportsDraft;
}
async function publishSite(runner, site, post, now = Date.now()) {
	if (post.draftOnly && cannotSaveDraft(site, post.kind)) return {
		ok: false,
		message: DRAFT_NOT_SUPPORTED,
		link: ""
	};
	const stale = scheduleProblem(site, post, now);
	if (stale !== "") return {
		ok: false,
		message: stale,
		link: ""
	};
	return publishToSite(runner, site, post);
}
function outcomeState(outcome) {
	if (outcome.ok) return "success";
	return outcome.message === "这个平台不能存草稿，为免直接公开发布，这次没有发送任何内容" ? "skipped" : "failed";
}
async function runSites(runner, post, sites, onTask, now = Date.now) {
	for (const site of sites) {
		const startedAt = now();
		onTask(site, {
			state: "running",
			startedAt
		});
		try {
			const outcome = await publishSite(runner, site, post, startedAt);
			onTask(site, {
				state: outcomeState(outcome),
				message: outcome.message,
				link: outcome.link,
				finishedAt: now()
			});
		} catch (e) {
			onTask(site, {
				state: "failed",
				message: errorText(e),
				finishedAt: now()
			});
		}
	}
}
// vrz/bodyFile.ts
var MAX_BODY_FILE_BYTES = 2097152;
var reason = (e) => e instanceof Error ? e.message : String(e);
function notRegular(file, stat) {
	return stat.isFile() ? null : `正文文件 ${file} 不是普通文件（是文件夹、设备或管道）：请给一个存着正文的文本文件`;
}
function tooLarge(size) {
	return size > 2097152 ? `正文文件太大（${size} 字节），最多 ${MAX_BODY_FILE_BYTES / 1024 / 1024} MiB：请缩短正文再发` : null;
}
function readBodyFile(file) {
	let fd;
	try {
		const before = notRegular(file, node_fs.default.statSync(file));
		if (before) return { error: before };
		fd = node_fs.default.openSync(file, node_fs.default.constants.O_RDONLY | (node_fs.default.constants.O_NONBLOCK ?? 0));
	} catch (e) {
		return { error: `读不了正文文件：${reason(e)}` };
	}
	try {
		const stat = node_fs.default.fstatSync(fd);
		const refused = notRegular(file, stat) ?? tooLarge(stat.size);
		if (refused) return { error: refused };
		const buffer = Buffer.alloc(2097153);
		let length = 0;
		while (length < buffer.length) {
			const n = node_fs.default.readSync(fd, buffer, length, buffer.length - length, null);
			if (n === 0) break;
			length += n;
		}
		const grown = tooLarge(length);
		if (grown) return { error: grown };
		let content;
		try {
			content = new TextDecoder("utf-8", { fatal: true }).decode(buffer.subarray(0, length));
		} catch {
			return { error: `正文文件 ${file} 不是 UTF-8 编码的文本：请把它存成 UTF-8 再发` };
		}
		if (content.includes("\0")) return { error: `正文文件 ${file} 里有空字符（NUL），不像文本文件：请看看是不是给错了文件` };
		return { content };
	} catch (e) {
		return { error: `读不了正文文件：${reason(e)}` };
	} finally {
		node_fs.default.closeSync(fd);
	}
}
// vrz/publish.ts
var PUBLISH_USAGE = `用法：
  vrz publish --kind <note|article|video> --site <平台>[,<平台>...]
              [--title <标题>] [--body <正文> | --body-file <文件>]
              [--image <图片>]... [--video <视频>] [--topics <话题>]
              [--extra <平台.名称>=<值>]... [--draft]`;
var USAGE_ERROR = 2;
function unknownSites(unknown) {
	const hints = unknown.flatMap((s) => {
		const byName = PLATFORMS.find((p) => p.name === s);
		return byName ? [`${s} 要写成 ${byName.site}`] : [];
	});
	return `不认识的平台：${unknown.join("、")}${hints.length > 0 ? `（${hints.join("，")}）` : ""}\n--site 要写这些名字：${PLATFORMS.map((p) => `${p.site}（${p.name}）`).join("、")}`;
}
function parsePublishArgs(argv) {
	let values;
	try {
		({values} = (0, node_util.parseArgs)({
			args: [...argv],
			strict: true,
			allowPositionals: false,
			options: {
				kind: { type: "string" },
				site: {
					type: "string",
					multiple: true
				},
				title: { type: "string" },
				body: { type: "string" },
				"body-file": { type: "string" },
				image: {
					type: "string",
					multiple: true
				},
				video: { type: "string" },
				topics: { type: "string" },
				extra: {
					type: "string",
					multiple: true
				},
				draft: { type: "boolean" }
			}
		}));
	} catch (e) {
		return { error: `参数写错了：${e instanceof Error ? e.message : String(e)}\n${PUBLISH_USAGE}` };
	}
	const kind = values.kind;
	if (!kind || !POST_KINDS.some((k) => k.key === kind)) return { error: `--kind 要写 note、article 或 video 之一\n${PUBLISH_USAGE}` };
	const sites = [...new Set((values.site ?? []).flatMap((s) => s.split(",")).map((s) => s.trim()).filter(Boolean))];
	if (sites.length === 0) return { error: `至少要用 --site 指定一个平台\n${PUBLISH_USAGE}` };
	const unknown = sites.filter((s) => !findPlatform(s));
	if (unknown.length > 0) return { error: unknownSites(unknown) };
	if (values.body !== void 0 && values["body-file"] !== void 0) return { error: "--body 和 --body-file 只能用一个" };
	let content = values.body ?? "";
	if (values["body-file"] !== void 0) {
		const read = readBodyFile(values["body-file"]);
		if ("error" in read) return read;
		content = read.content;
	}
	const images = values.image ?? [];
	if (images.length > 9) return { error: `最多 9 张图片，这次给了 ${images.length} 张：请去掉几张再发` };
	const video = values.video ?? "";
	const withComma = pathsWithComma([...images, video]);
	if (withComma.length > 0) return { error: `${COMMA_IN_PATH}：${withComma.join("、")}` };
	const extras = {};
	for (const item of values.extra ?? []) {
		const eq = item.indexOf("=");
		const key = eq > 0 ? item.slice(0, eq) : "";
		if (!/^[a-z-]+\.[a-z]+$/.test(key)) return { error: `--extra 要写成 <平台.名称>=<值>，例如 douyin.schedule=1767225600：${item}` };
		extras[key] = item.slice(eq + 1);
	}
	const known = sites.flatMap((site) => (findCapability(site, kind)?.extras ?? []).map((e) => extraKey(site, e.name)));
	const strange = Object.keys(extras).filter((k) => !known.includes(k));
	if (strange.length > 0) {
		const valid = known.length > 0 ? `这次的平台能用的是：${known.join("、")}` : `这次的平台发${kindLabel(kind)}不用 --extra`;
		return { error: `不认识的 --extra：${strange.join("、")}。${valid}` };
	}
	return {
		sites,
		post: {
			kind,
			title: values.title ?? "",
			content,
			images,
			video,
			topics: parseTopics(values.topics ?? ""),
			draftOnly: values.draft === true,
			extras
		}
	};
}
function missingFields(post, sites, now = Date.now()) {
	return sites.flatMap((site) => {
		if (!findCapability(site, post.kind)) return [`${platformName(site)}不发${kindLabel(post.kind)}，换个平台或换一种内容`];
		const missing = validatePost(site, post, now);
		return missing.length === 0 ? [] : [`${platformName(site)}还需要填：${missing.join("、")}`];
	});
}
function appendHistoryLine(file, line) {
	const flags = node_fs.default.constants.O_RDWR | node_fs.default.constants.O_APPEND | node_fs.default.constants.O_CREAT | node_fs.default.constants.O_NOFOLLOW | node_fs.default.constants.O_NONBLOCK;
	let fd;
	try {
		fd = node_fs.default.openSync(file, flags, 420);
	} catch (e) {
		if (e.code === "ELOOP") throw new Error(`${file} 是一个链接，没有写入`);
		throw e;
	}
	try {
		const st = node_fs.default.fstatSync(fd);
		if (!st.isFile()) throw new Error(`${file} 不是普通文件，没有写入`);
		let torn = false;
		if (st.size > 0) {
			const last = Buffer.alloc(1);
			node_fs.default.readSync(fd, last, 0, 1, st.size - 1);
			torn = last[0] !== 10;
		}
		node_fs.default.writeSync(fd, torn ? `\n${line}` : line);
	} finally {
		node_fs.default.closeSync(fd);
	}
}
async function publishCommand(argv, layout, runner, log) {
	const request = parsePublishArgs(argv);
	if ("error" in request) return {
		code: USAGE_ERROR,
		stdout: "",
		stderr: request.error
	};
	const { post, sites } = request;
	const missing = missingFields(post, sites);
	if (missing.length > 0) return {
		code: USAGE_ERROR,
		stdout: "",
		stderr: [...missing, "一个平台都没发。"].join("\n")
	};
	const started = Date.now();
	let batch = newBatch(String(started), started, post, sites, "cli");
	let done = 0;
	await runSites(runner, post, sites, (site, patch) => {
		batch = patchTask([batch], batch.id, site, patch)[0];
		if (patch.state === "success" || patch.state === "failed" || patch.state === "skipped") {
			done += 1;
			const result = patch.state === "success" ? patch.message : `${patch.state === "failed" ? "失败" : "未发送"}，${patch.message}`;
			const link = patch.link ? ` ${patch.link}` : "";
			log(`[${done}/${sites.length}] ${platformName(site)}：${result}${link}`);
		}
	});
	const stderr = [];
	try {
		appendHistoryLine(layout.historyFile, historyLine(batchToRecord(batch)));
	} catch (e) {
		stderr.push(`写发布记录失败：${e instanceof Error ? e.message : String(e)}`);
	}
	const ok = batch.tasks.filter((t) => t.state === "success").length;
	return {
		code: ok === sites.length ? 0 : 1,
		stdout: `成功 ${ok}/${sites.length}`,
		stderr: stderr.join("\n")
	};
}
// vrz/processTree.ts
var TERM_GRACE_MS = 2e3;
var KILL_WAIT_MS = 1e3;
var POLL_MS = 50;
function readEntry(pid) {
	let stat;
	try {
		stat = node_fs.default.readFileSync(`/proc/${pid}/stat`, "utf8");
	} catch {
		return null;
	}
	const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
	return {
		ppid: Number(fields[1]),
		start: fields[19] ?? "",
		zombie: fields[0] === "Z"
	};
}
function procPids() {
	try {
		return node_fs.default.readdirSync("/proc").filter((n) => /^\d+$/.test(n)).map(Number);
	} catch {
		return [];
	}
}
function collectDescendants(known) {
	const children = /* @__PURE__ */ new Map();
	const live = /* @__PURE__ */ new Map();
	for (const pid of procPids()) {
		const e = readEntry(pid);
		if (!e || e.zombie) continue;
		live.set(pid, e.start);
		const list = children.get(e.ppid) ?? [];
		list.push({
			pid,
			start: e.start
		});
		children.set(e.ppid, list);
	}
	const queue = [...known].filter(([pid, start]) => live.get(pid) === start).map(([pid]) => pid);
	while (queue.length > 0) for (const c of children.get(queue.pop()) ?? []) {
		if (known.get(c.pid) === c.start) continue;
		known.set(c.pid, c.start);
		queue.push(c.pid);
	}
}
function alive(pid, start) {
	const e = readEntry(pid);
	return e !== null && !e.zombie && e.start === start;
}
function signalTree(group, tree, signal) {
	try {
		process.kill(-group, signal);
	} catch {}
	for (const [pid, start] of tree) {
		if (!alive(pid, start)) continue;
		try {
			process.kill(pid, signal);
		} catch {}
	}
}
var sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function endProcessTree(leader, graceMs = TERM_GRACE_MS) {
	const first = readEntry(leader);
	const tree = new Map(first ? [[leader, first.start]] : []);
	const waitForEnd = async (ms) => {
		const deadline = Date.now() + ms;
		for (;;) {
			collectDescendants(tree);
			if (![...tree].some(([pid, start]) => alive(pid, start))) return true;
			if (Date.now() >= deadline) return false;
			await sleep(POLL_MS);
		}
	};
	collectDescendants(tree);
	signalTree(leader, tree, "SIGTERM");
	if (await waitForEnd(graceMs)) return;
	signalTree(leader, tree, "SIGKILL");
	await waitForEnd(KILL_WAIT_MS);
}
// vrz/runner.ts
var RUN_INTERRUPTED = "vrz 在发布途中被中断，这个平台可能已经收到了内容：再发之前先去平台上看一眼";
var NOT_STARTED = "vrz 在发布途中被中断，这个平台还没开始发送";
var MAX_SETTINGS_BYTES = 1048576;
function browserForeground(settingsFile) {
	const read = readStateFile(settingsFile, MAX_SETTINGS_BYTES);
	if (!("text" in read)) return false;
	try {
		const value = JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(read.text));
		return typeof value === "object" && value !== null && value.browserForeground === true;
	} catch {
		return false;
	}
}
function cliEnv(layout, base = process.env) {
	const inherited = base.PATH;
	return {
		...base,
		PATH: inherited === void 0 ? layout.binDir : `${layout.binDir}${node_path.default.delimiter}${inherited}`,
		BUN_INSTALL: layout.prefixDir,
		OPENCLI_WINDOW: browserForeground(layout.settingsFile) ? "foreground" : "background",
		CORVELLE_SITE_SESSION: "persistent"
	};
}
var EXIT_DRAIN_GRACE_MS = 500;
var RUN_TIME_LIMIT_MS = 18e5;
function runTimeLimitMs() {
	const set = Number(process.env.VANTARO_CLI_RUN_TIMEOUT_MS);
	return Number.isInteger(set) && set > 0 ? set : RUN_TIME_LIMIT_MS;
}
function signalStatus(signal) {
	const n = node_os.default.constants.signals[signal];
	return n ? 128 + n : -1;
}
function exitCode(code, signal) {
	if (code !== null) return code;
	return signal ? signalStatus(signal) : -1;
}
function processRunner(layout) {
	let tempDir = "";
	let counter = 0;
	let interrupted = false;
	let current = null;
	return {
		run(args) {
			if (interrupted) return Promise.reject(/* @__PURE__ */ new Error(NOT_STARTED));
			if (!node_fs.default.existsSync(layout.cliEntry)) return Promise.reject(/* @__PURE__ */ new Error("cvcli 尚未就绪，请先完成运行环境准备"));
			return new Promise((resolve, reject) => {
				const child = (0, node_child_process.spawn)(process.execPath, [layout.cliEntry, ...args], {
					env: cliEnv(layout),
					stdio: [
						"ignore",
						"pipe",
						"pipe"
					],
					detached: process.platform !== "win32"
				});
				const out = [];
				const err = [];
				child.stdout.on("data", (b) => out.push(b));
				child.stderr.on("data", (b) => err.push(b));
				let timedOut = false;
				let exit = null;
				const limit = setTimeout(() => {
					if (exit !== null) return;
					timedOut = true;
					if (child.pid !== void 0) endProcessTree(child.pid);
				}, runTimeLimitMs());
				let drain;
				let settled = false;
				const run = {
					child,
					ended: false,
					answerNow: () => letGo(),
					fail: reject
				};
				current = run;
				const finish = (code, signal) => {
					if (settled) return;
					settled = true;
					clearTimeout(limit);
					clearTimeout(drain);
					if (current === run) current = null;
					if (interrupted && !run.ended) return reject(/* @__PURE__ */ new Error(RUN_INTERRUPTED));
					let stderr = new TextDecoder().decode(Buffer.concat(err));
					if (timedOut) {
						const seconds = Math.floor(runTimeLimitMs() / 1e3);
						stderr += `${stderr === "" || stderr.endsWith("\n") ? "" : "\n"}opencli_run timed out after ${seconds} s`;
					}
					resolve({
						stdout: new TextDecoder().decode(Buffer.concat(out)),
						stderr,
						code: timedOut ? 124 : exitCode(code, signal)
					});
				};
				const letGo = () => {
					for (const stream of [child.stdout, child.stderr]) {
						stream.removeAllListeners("data");
						stream.on("data", () => {});
						stream.on("error", () => {});
						stream.unref?.();
					}
					child.unref();
					finish(exit?.code ?? null, exit?.signal ?? null);
				};
				child.on("error", (e) => {
					clearTimeout(limit);
					reject(/* @__PURE__ */ new Error(`failed to launch cvcli: ${e.message}`));
				});
				child.on("exit", (code, signal) => {
					exit = {
						code,
						signal
					};
					if (!interrupted && !timedOut) run.ended = true;
					drain = setTimeout(letGo, EXIT_DRAIN_GRACE_MS);
				});
				child.on("close", finish);
			});
		},
		async interrupt() {
			interrupted = true;
			const run = current;
			if (!run) return;
			if (run.ended) return run.answerNow();
			const child = run.child;
			if (child.pid !== void 0) await endProcessTree(child.pid);
			child.stdout?.destroy();
			child.stderr?.destroy();
			child.unref();
			run.fail(/* @__PURE__ */ new Error(RUN_INTERRUPTED));
		},
		async writeTempText(content) {
			if (interrupted) throw new Error(NOT_STARTED);
			if (!tempDir) tempDir = node_fs.default.mkdtempSync(node_path.default.join(node_os.default.tmpdir(), "vantaro-"));
			const file = node_path.default.join(tempDir, `body-${Date.now()}-${counter++}.md`);
			node_fs.default.writeFileSync(file, content, {
				encoding: "utf8",
				flag: "wx",
				mode: 384
			});
			return file;
		},
		close() {
			if (tempDir) node_fs.default.rmSync(tempDir, {
				recursive: true,
				force: true
			});
		}
	};
}
// vrz/main.ts
var USAGE = `Vantaro 发布助手
  vrz install-skill    把发布技能装进这台电脑上的 AI 助手
${PUBLISH_USAGE}`;
var STOP_SIGNALS = [
	"SIGINT",
	"SIGTERM",
	"SIGHUP"
];
var broken = /* @__PURE__ */ new Set();
function writeOut(stream, text) {
	if (broken.has(stream)) return;
	try {
		stream.write(text);
	} catch {
		broken.add(stream);
	}
}
async function publishUntilStopped(argv, layout, runner) {
	let stoppedBy = null;
	const stop = (signal) => {
		if (stoppedBy) return;
		stoppedBy = signal;
		runner.interrupt();
	};
	for (const s of STOP_SIGNALS) process.on(s, stop);
	process.on("SIGPIPE", () => stop("SIGPIPE"));
	for (const stream of [process.stdout, process.stderr]) stream.on("error", () => {
		broken.add(stream);
		stop("SIGPIPE");
	});
	const result = await publishCommand(argv, layout, runner, (line) => writeOut(process.stdout, line + "\n"));
	return stoppedBy ? {
		...result,
		code: signalStatus(stoppedBy)
	} : result;
}
async function run(argv) {
	const layout = layoutFor(__filename);
	const [command, ...rest] = argv;
	if (command === "install-skill" && rest.length === 0) return installSkill(layout);
	if (command === "publish") {
		const runner = processRunner(layout);
		try {
			return await publishUntilStopped(rest, layout, runner);
		} finally {
			runner.close();
		}
	}
	if (command === "--help" || command === "help") return {
		code: 0,
		stdout: USAGE,
		stderr: ""
	};
	return {
		code: 2,
		stdout: "",
		stderr: `${command === void 0 ? "没说要做什么" : command === "install-skill" ? `install-skill 不带参数：${rest.join(" ")}` : `不认识的命令：${command}`}\n${USAGE}`
	};
}
run(process.argv.slice(2)).then((result) => {
	if (result.stdout) writeOut(process.stdout, result.stdout + "\n");
	if (result.stderr) writeOut(process.stderr, result.stderr + "\n");
	process.exitCode = result.code;
}, (e) => {
	writeOut(process.stderr, `${e instanceof Error ? e.message : String(e)}\n`);
	process.exitCode = 1;
});
