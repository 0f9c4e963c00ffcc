import { useEffect, useLayoutEffect, useRef } from "react";
import type { KeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { platformName } from "../data";
import type { Post } from "../publish";
import { postHeadline } from "../history/record";
import { scheduleText, scheduledSites } from "../compose/schedule";
import { PlatformIcon } from "./PlatformIcon";

const FOCUSABLE = "button:not([disabled]), [href], input:not([disabled]), select, textarea, [tabindex]:not([tabindex='-1'])";

// A modal dialog: while it is open nothing behind the mask can be reached, by mouse or by
// keyboard; focus starts on the confirm button and goes back where it came from.
export function ConfirmPublishDialog({
  post,
  sites,
  onCancel,
  onConfirm,
}: {
  post: Post;
  sites: readonly string[];
  onCancel: () => void;
  onConfirm: () => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const confirm = useRef<HTMLButtonElement>(null);
  const mask = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const host = mask.current;
    // Everything else in the document stops taking focus and clicks.
    const behind = Array.from(document.body.children).filter(
      (el): el is HTMLElement => el instanceof HTMLElement && el !== host && !el.hasAttribute("inert"),
    );
    for (const el of behind) el.setAttribute("inert", "");
    confirm.current?.focus();
    return () => {
      for (const el of behind) el.removeAttribute("inert");
      if (opener?.isConnected) opener.focus();
    };
  }, []);

  // Escape is read on the document: focus may have left the box (a click on its text).
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        onCancel();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onCancel]);

  const cycle = (e: KeyboardEvent) => {
    if (e.key !== "Tab" || !box.current) return;
    const stops = Array.from(box.current.querySelectorAll<HTMLElement>(FOCUSABLE));
    if (stops.length === 0) return;
    const at = stops.indexOf(document.activeElement as HTMLElement);
    const next = e.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : at === stops.length - 1 ? 0 : at + 1;
    e.preventDefault();
    stops[next].focus();
  };

  const scheduled = scheduledSites(sites, post);
  const others = sites.length - scheduled.length;
  return createPortal(
    <div className="modal-mask" ref={mask} onClick={onCancel} onKeyDown={cycle}>
      <div
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="confirm-title"
        ref={box}
        onClick={(e) => e.stopPropagation()}
      >
        <h3 className="modal-title" id="confirm-title">
          确认发布
        </h3>
        {scheduled.length === 0 ? (
          <p className="modal-text">这条内容会立刻发到下面 {sites.length} 个账号，发出去无法撤回。</p>
        ) : (
          <div className="modal-text">
            <p>这条内容会发到下面 {sites.length} 个账号，发出去无法撤回：</p>
            {scheduled.map(({ site, at }) => (
              <p className="modal-schedule" key={site}>
                {platformName(site)}定时在 {scheduleText(at)} 发布
              </p>
            ))}
            {others > 0 && <p className="modal-schedule">其余 {others} 个立刻发出</p>}
          </div>
        )}
        <div className="modal-quote">{postHeadline(post, "（没有标题）")}</div>
        <div className="modal-sites">
          {sites.map((site) => (
            <span className="chip" key={site}>
              <PlatformIcon site={site} />
              {platformName(site)}
            </span>
          ))}
        </div>
        <div className="modal-foot">
          <button type="button" className="btn" onClick={onCancel}>
            再改改
          </button>
          <button type="button" className="btn btn-primary" ref={confirm} onClick={onConfirm}>
            确认发布
          </button>
        </div>
      </div>
    </div>,
    document.body,
  );
}
