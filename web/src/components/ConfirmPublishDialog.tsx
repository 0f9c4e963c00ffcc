import { platformName } from "../data";
import type { Post } from "../publish";
import { postHeadline } from "../history/record";
import { PlatformIcon } from "./PlatformIcon";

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
  return (
    <div className="modal-mask" onClick={onCancel}>
      <div
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby="confirm-title"
        onClick={(e) => e.stopPropagation()}
      >
        <h3 className="modal-title" id="confirm-title">
          确认发布
        </h3>
        <p className="modal-text">这条内容会立刻发到下面 {sites.length} 个账号，发出去无法撤回。</p>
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
          <button type="button" className="btn btn-primary" onClick={onConfirm}>
            确认发布
          </button>
        </div>
      </div>
    </div>
  );
}
