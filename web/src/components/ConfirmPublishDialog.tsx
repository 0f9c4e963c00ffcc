import { useRef } from "react";
import { createPortal } from "react-dom";
import { platformName } from "../data";
import type { Post } from "../publish";
import { postHeadline } from "../history/record";
import { scheduleText, scheduledSites } from "../compose/schedule";
import { useModalFocus } from "./focusRing";
import { PlatformIcon } from "./PlatformIcon";

// A modal dialog: while it is open nothing behind the mask can be reached, by mouse or by
// keyboard; focus starts on the confirm button and goes back where it came from, ringed.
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

  const cycle = useModalFocus(mask, box, confirm, onCancel);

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
