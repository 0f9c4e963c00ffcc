import { useEffect, useRef, useState } from "react";
import { callCommand, errorText, openUrl } from "../bridge";
import { LEGAL_LINKS, SUPPORT_CONTACTS, type LegalLinks, type SupportContacts } from "../settings";

export const UI_VERSION = "0.1.0";
export const AI_ASSISTANTS = ["WorkBuddy", "Claude Code", "Codex", "OpenClaw"] as const;

const COPIED_MS = 2000;

const CONTACT_ROWS: { key: keyof SupportContacts; label: string }[] = [
  { key: "wechat", label: "客服微信" },
  { key: "group", label: "用户交流群" },
  { key: "email", label: "邮箱" },
];

const LEGAL_BUTTONS: { key: keyof LegalLinks; label: string }[] = [
  { key: "terms", label: "用户协议" },
  { key: "privacy", label: "隐私政策" },
  { key: "help", label: "帮助中心" },
];

function AssistantCard() {
  const [busy, setBusy] = useState(false);
  const [done, setDone] = useState("");
  const [failed, setFailed] = useState("");

  const connect = async () => {
    setBusy(true);
    setDone("");
    setFailed("");
    try {
      const answer = await callCommand<string>("install_skill");
      setDone(typeof answer === "string" ? answer : "");
    } catch (e) {
      setFailed(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="card">
      <div className="card-head">
        <div>
          <h3 className="card-title">让 AI 助手帮你发</h3>
          <div className="card-desc">
            {`装了 ${AI_ASSISTANTS.join("、")} 这类 AI 助手，说一句「把这条发到小红书和抖音」就能发出去， 发完把每个平台的结果回给你。`}
          </div>
        </div>
      </div>
      <div className="kv">
        <div className="kv-row">
          <div className="kv-k">怎么接</div>
          <div className="kv-v">
            点一下，Vantaro会把发布能力装进你电脑上已有的 AI 助手，重启助手就能用。
            <div className="assistant-action">
              <button type="button" className="btn btn-primary btn-sm" disabled={busy} onClick={() => void connect()}>
                {busy ? "接入中…" : "一键接入"}
              </button>
            </div>
            {done !== "" ? (
              <div className="hint assistant-result">{done}</div>
            ) : failed !== "" ? (
              <div className="setup-error assistant-result">{failed}</div>
            ) : null}
          </div>
        </div>
        <div className="kv-row">
          <div className="kv-k">发布规则一致</div>
          <div className="kv-v">
            {"AI 发布走的是和这个界面完全相同的一套流程：同样的必填检查、同样一次只发一个 平台，不会因为换成 AI 发就绕开什么。"}
          </div>
        </div>
      </div>
    </section>
  );
}

function SupportCard() {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  const rows = CONTACT_ROWS.filter((r) => SUPPORT_CONTACTS[r.key] !== "");
  if (rows.length === 0) return null;

  const copy = async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };

  return (
    <section className="card">
      <div className="card-head">
        <div>
          <h3 className="card-title">遇到问题</h3>
          <div className="card-desc">发布失败、账号掉线、想加平台，都可以直接找我们，工作日一般当天回复。</div>
        </div>
      </div>
      <div className="kv">
        {rows.map((r) => (
          <div className="kv-row" key={r.key}>
            <div className="kv-k">{r.label}</div>
            <div className="kv-v">
              {SUPPORT_CONTACTS[r.key]}
              <button
                type="button"
                className="btn btn-text btn-sm"
                onClick={() => void copy(SUPPORT_CONTACTS[r.key])}
              >
                {copied ? "已复制" : "复制"}
              </button>
            </div>
          </div>
        ))}
      </div>
    </section>
  );
}

function AboutCard() {
  const links = LEGAL_BUTTONS.filter((b) => LEGAL_LINKS[b.key] !== "");
  return (
    <section className="card">
      <div className="card-head">
        <h3 className="card-title">关于</h3>
      </div>
      <div className="kv">
        <div className="kv-row">
          <div className="kv-k">版本</div>
          <div className="kv-v">{UI_VERSION}</div>
        </div>
        <div className="kv-row">
          <div className="kv-k">账号与密码</div>
          <div className="kv-v">登录在你自己的浏览器里完成，我们不接触、也不保存你的密码。</div>
        </div>
      </div>
      {links.length > 0 && (
        <div className="legal-links">
          {links.map((b) => (
            <button
              type="button"
              key={b.key}
              className="btn btn-text btn-sm"
              onClick={() => void openUrl(LEGAL_LINKS[b.key]).catch(() => {})}
            >
              {b.label}
            </button>
          ))}
        </div>
      )}
    </section>
  );
}

export function SettingsPage() {
  return (
    <div className="page">
      <AssistantCard />
      <SupportCard />
      <AboutCard />
    </div>
  );
}
