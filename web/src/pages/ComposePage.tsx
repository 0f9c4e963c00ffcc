import { useMemo, useState } from "react";
import { errorText, openFileDialog, type FileDialogOptions } from "../bridge";
import { POST_KINDS, kindLabel, platformName, sitesForKind, type PostKind } from "../data";
import type { Post } from "../publish";
import { ConfirmPublishDialog } from "../components/ConfirmPublishDialog";
import { PlatformIcon } from "../components/PlatformIcon";
import { PlatformSettingsCard } from "../components/PlatformSettingsCard";
import { ProgressCard } from "../components/ProgressCard";
import { showField } from "../components/focusRing";
import {
  COMMA_IN_PATH,
  IMAGE_FILTERS,
  MAX_IMAGES,
  VIDEO_FILTERS,
  fileBaseName,
  limitTitle,
  newPost,
  pathsWithComma,
  titleLimit,
} from "../compose/post";
import { isBlankPost } from "../compose/kept";
import { parseTopics } from "../compose/topics";
import { blockingExtra, blockingMessage, lackingExtras } from "../compose/validate";
import { cannotSaveDraft } from "../history/run";
import { CHECKING_LOGIN, useAccounts } from "../providers/AccountsProvider";
import { useCompose } from "../providers/ComposeProvider";
import { useTasks } from "../providers/TasksProvider";

export function ComposePage() {
  const { accounts, checking, signIn, signingIn } = useAccounts();
  const { publish, running, batches, heldReason, ended } = useTasks();

  // Kept outside the page, so leaving it and coming back loses nothing.
  const {
    post,
    setPost,
    selection,
    setSelection,
    topicsText,
    setTopicsText,
    lastHandOver,
    setLastHandOver,
    restored,
    goneFiles,
    keepNote,
    startNewPost,
  } = useCompose();
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [handOverError, setHandOverError] = useState("");
  const [imagesDropped, setImagesDropped] = useState(0);
  // Why the last file choice was refused; the post keeps its files.
  const [pickError, setPickError] = useState("");
  // How long the last typed or pasted title was when the limit cut it; 0 when nothing was cut.
  const [titleCut, setTitleCut] = useState(0);
  // Bumped by a hand-over that finds the post blocked by the clock alone.
  const [recheck, setRecheck] = useState(0);

  const targets = useMemo(
    () =>
      sitesForKind(post.kind).map((site) => ({
        site,
        name: platformName(site),
        loggedIn: accounts.find((a) => a.site === site)?.loggedIn ?? false,
      })),
    [post.kind, accounts],
  );
  const loggedInSites = targets.filter((t) => t.loggedIn).map((t) => t.site);
  const chosen = selection.filter((s) => loggedInSites.includes(s));
  const topics = useMemo(() => parseTopics(topicsText), [topicsText]);
  const finalPost = useMemo(() => ({ ...post, topics }), [post, topics]);
  const chosenKey = chosen.join(",");
  const { blocking, missingExtras, firstMissing } = useMemo(() => {
    const sites = chosenKey === "" ? [] : chosenKey.split(",");
    return {
      blocking: blockingMessage(sites, finalPost),
      missingExtras: lackingExtras(sites, finalPost),
      firstMissing: blockingExtra(sites, finalPost),
    };
  }, [chosenKey, finalPost, recheck]);
  const noDraftNames = chosen.filter((s) => cannotSaveDraft(s, post.kind)).map(platformName);
  // Such a draft batch could only fail at every site.
  const noDraftAtAll = chosen.length > 0 && noDraftNames.length === chosen.length;
  const noDraftLine =
    noDraftNames.length === 0
      ? ""
      : `${noDraftNames.join("、")}不能存草稿：` +
        (noDraftAtAll
          ? "要存草稿，请至少选一个能存草稿的平台。"
          : `存为草稿时不会发给${noDraftNames.length > 1 ? "它们" : "它"}。`);

  const isRunning = running !== null;
  // The batch ended after a clear is still the one to show.
  const shownBatch =
    running ?? batches.find((b) => b.id === lastHandOver?.id) ?? (ended && ended.id === lastHandOver?.id ? ended : null);
  // A re-send always sends the shown batch's own post, whatever the page holds now.
  const shownPost = shownBatch && lastHandOver?.id === shownBatch.id ? lastHandOver.draft : null;
  // A draft for a site that cannot keep drafts fails again every time: not offered.
  const failedSites = shownPost
    ? shownBatch!.tasks
        .filter((t) => t.state === "failed" && !(shownPost.draftOnly && cannotSaveDraft(t.site, shownPost.kind)))
        .map((t) => t.site)
    : [];
  const disabled = blocking !== "" || isRunning;

  // Bumped by a re-send that finds a schedule stale by the clock of the click.
  const [resendCheck, setResendCheck] = useState(0);
  // Bumped by each batch this page starts: focus goes to the progress card.
  const [progressFocus, setProgressFocus] = useState(0);
  const setResendExtra = (key: string, value: string) =>
    setLastHandOver((h) => h && { ...h, draft: { ...h.draft, extras: { ...h.draft.extras, [key]: value } } });

  const edit = (patch: Partial<Post>) => setPost((p) => ({ ...p, ...patch }));

  const switchKind = (kind: PostKind) => {
    if (kind === post.kind) return;
    setPost((p) => ({ ...newPost(kind), title: p.title, content: p.content }));
    setSelection([]);
    setImagesDropped(0);
    setPickError("");
    setTitleCut(0);
  };

  // The chosen paths, or null when the dialog was cancelled or the choice refused.
  const pick = async (options: FileDialogOptions): Promise<string[] | null> => {
    let answer: string | string[] | null;
    try {
      answer = await openFileDialog(options);
    } catch (e) {
      setPickError(errorText(e));
      return null;
    }
    if (answer == null) return null;
    const paths = Array.isArray(answer) ? answer : [answer];
    const refused = pathsWithComma(paths);
    setPickError(refused.length > 0 ? `${COMMA_IN_PATH}（${refused.map(fileBaseName).join("、")}）` : "");
    return refused.length > 0 ? null : paths;
  };

  const chooseImages = async () => {
    const paths = await pick({ multiple: true, filters: IMAGE_FILTERS });
    if (paths === null) return;
    edit({ images: paths.slice(0, MAX_IMAGES) });
    setImagesDropped(Math.max(0, paths.length - MAX_IMAGES));
  };

  const chooseVideo = async () => {
    const paths = await pick({ multiple: false, filters: VIDEO_FILTERS });
    if (paths?.[0]) edit({ video: paths[0] });
  };

  const toggle = (site: string, on: boolean) =>
    setSelection((s) => (on ? [...s.filter((x) => x !== site), site] : s.filter((x) => x !== site)));

  const allChosen = chosen.length === loggedInSites.length;
  const toggleAll = () => setSelection(allChosen ? [] : loggedInSites);

  // The blocking message was computed when the post last changed: by the click a
  // schedule may have left its window. `shown` says where the page already shows it.
  const handOver = async (draft: Post, sites: readonly string[], shown: "blocking" | "error") => {
    setConfirmOpen(false);
    const blocked = blockingMessage(sites, draft);
    if (blocked !== "") (shown === "blocking" ? setRecheck : setResendCheck)((n) => n + 1);
    setHandOverError(shown === "error" ? blocked : "");
    if (blocked !== "") return;
    try {
      // Known from the batch's start, so its end is shown at once with its own post.
      await publish(draft, sites, (id) => {
        setLastHandOver({ id, draft });
        setProgressFocus((n) => n + 1);
      });
    } catch (e) {
      setHandOverError(errorText(e));
    }
  };

  const limit = titleLimit(post.kind);

  return (
    <div className="page compose">
      <div className="compose-main">
        <section className="card">
          <div className="kind-tabs">
            {POST_KINDS.map((k) => (
              <button
                type="button"
                key={k.key}
                className={`kind-tab${k.key === post.kind ? " is-active" : ""}`}
                onClick={() => switchKind(k.key)}
              >
                <span className="kind-label">{k.label}</span>
                <span className="kind-hint">{k.hint}</span>
              </button>
            ))}
          </div>
          <div className="form">
            {restored && (
              <div className="hint restore-note">
                这是上次没发完的内容，已经找回。
                {goneFiles.length > 0 && (
                  <span className="hint-warn">
                    {" "}
                    这些文件已经不在原来的位置，没有放进来：{goneFiles.join("、")}，请重新选择。
                  </span>
                )}
              </div>
            )}
            {keepNote !== "" && <div className="hint hint-warn keep-note">{keepNote}</div>}
            <div className="field">
              <label className="field-label" htmlFor="compose-title">
                标题
                {post.kind === "note" && <span className="field-note">小红书最多 20 个字</span>}
                <span className="field-count">
                  {post.title.length}/{limit}
                </span>
              </label>
              {/* No maxLength: the entry would cut a paste without a word. */}
              <input
                id="compose-title"
                className="input"
                placeholder="一句话说清这条内容讲什么"
                value={post.title}
                onChange={(e) => {
                  const next = e.target.value;
                  const kept = limitTitle(next, post.title, limit);
                  setTitleCut(kept.length < next.length ? next.length : 0);
                  setPost((p) => ({ ...p, title: kept }));
                }}
              />
              {titleCut > 0 && (
                <div className="hint hint-warn title-cut">
                  标题有 {titleCut} 个字，{kindLabel(post.kind)}的标题最多 {limit} 个字，后面的没有放进来。
                </div>
              )}
            </div>
            <div className="field">
              <label className="field-label" htmlFor="compose-content">
                正文
                <span className="field-count">{post.content.length} 字</span>
              </label>
              <textarea
                id="compose-content"
                className="textarea"
                rows={post.kind === "article" ? 16 : 8}
                placeholder={post.kind === "article" ? "文章正文，支持 Markdown" : "写点什么…"}
                value={post.content}
                onChange={(e) => edit({ content: e.target.value })}
              />
            </div>
            {post.kind === "note" && (
              <div className="field">
                <div className="field-label">
                  配图<span className="field-note">最多 9 张</span>
                </div>
                <div className="file-row">
                  <button type="button" className="btn" onClick={chooseImages}>
                    选择图片
                  </button>
                  {post.images.length > 0 && (
                    <span className="file-chosen">
                      <span className="file-list" title={post.images.map(fileBaseName).join("、")}>
                        已选 {post.images.length} 张：{post.images.map(fileBaseName).join("、")}
                      </span>
                      {imagesDropped > 0 && (
                        <span className="hint hint-warn file-note">
                          选了 {MAX_IMAGES + imagesDropped} 张，只留下前 {MAX_IMAGES} 张
                        </span>
                      )}
                      <button
                        type="button"
                        className="btn btn-text btn-sm"
                        onClick={() => {
                          edit({ images: [] });
                          setImagesDropped(0);
                        }}
                      >
                        清空
                      </button>
                    </span>
                  )}
                </div>
                {pickError !== "" && <div className="hint hint-warn pick-error">{pickError}</div>}
              </div>
            )}
            {post.kind === "video" && (
              <div className="field">
                <div className="field-label">视频文件</div>
                <div className="file-row">
                  <button type="button" className="btn" onClick={chooseVideo}>
                    选择视频
                  </button>
                  {post.video !== "" && <span className="file-list">{fileBaseName(post.video)}</span>}
                </div>
                {pickError !== "" && <div className="hint hint-warn pick-error">{pickError}</div>}
              </div>
            )}
            <div className="field">
              <label className="field-label" htmlFor="compose-topics">
                话题<span className="field-note">用空格或逗号隔开，不用打 #</span>
              </label>
              <input
                id="compose-topics"
                className="input"
                placeholder="例如：职场 效率工具"
                value={topicsText}
                onChange={(e) => setTopicsText(e.target.value)}
              />
            </div>
            <div className="form-foot">
              <button
                type="button"
                className="btn btn-text btn-sm"
                disabled={isBlankPost(post, topicsText)}
                onClick={() => {
                  startNewPost();
                  setTitleCut(0);
                  setImagesDropped(0);
                  setPickError("");
                }}
              >
                清空，写新的一条
              </button>
            </div>
          </div>
        </section>
        <PlatformSettingsCard
          post={post}
          sites={chosen}
          missing={missingExtras}
          onExtra={(key, value) => setPost((p) => ({ ...p, extras: { ...p.extras, [key]: value } }))}
        />
      </div>

      <div className="compose-side">
        <section className="card">
          <div className="card-head">
            <h3 className="card-title">发布到</h3>
            <button type="button" className="btn btn-text btn-sm" onClick={toggleAll}>
              {allChosen && loggedInSites.length > 0 ? "取消全选" : "全选"}
            </button>
          </div>
          <div className="target-list">
            {targets.map((t) => (
              <div className={`target${t.loggedIn ? "" : " is-disabled"}`} key={t.site}>
                <label className="target-main">
                  <input
                    type="checkbox"
                    checked={selection.includes(t.site)}
                    disabled={!t.loggedIn || isRunning}
                    onChange={(e) => toggle(t.site, e.target.checked)}
                  />
                  <PlatformIcon site={t.site} />
                  <span>{t.name}</span>
                </label>
                {cannotSaveDraft(t.site, post.kind) && <span className="target-note">不能存草稿</span>}
                {!t.loggedIn && checking && <span className="target-note">{CHECKING_LOGIN}</span>}
                {!t.loggedIn && !checking && (
                  <button
                    type="button"
                    className="btn btn-text btn-sm"
                    disabled={signingIn === t.site}
                    onClick={() => void signIn(t.site).catch(() => {})}
                  >
                    {signingIn === t.site ? "登录中…" : "去登录"}
                  </button>
                )}
              </div>
            ))}
          </div>
          <div className="publish-bar">
            {blocking !== "" && (
              <div className={isRunning ? "hint hint-warn is-held" : "hint hint-warn"} aria-hidden={isRunning || undefined}>
                {blocking}
                {firstMissing !== "" && (
                  <button type="button" className="btn btn-text btn-sm hint-action" onClick={() => showField(firstMissing)}>
                    去填写
                  </button>
                )}
              </div>
            )}
            {handOverError !== "" && <div className="hint hint-warn">{handOverError}</div>}
            {heldReason !== "" && <div className="hint hint-warn held-reason">{heldReason}</div>}
            <button
              type="button"
              className="btn btn-primary btn-block"
              disabled={disabled}
              onClick={() => setConfirmOpen(true)}
            >
              {isRunning ? "发布中…" : `发布到 ${chosen.length} 个账号`}
            </button>
            <button
              type="button"
              className="btn btn-block"
              disabled={disabled || noDraftAtAll}
              onClick={() => void handOver({ ...finalPost, draftOnly: true }, chosen, "blocking")}
            >
              存为草稿
            </button>
            {noDraftLine !== "" && <div className="hint">{noDraftLine}</div>}
            {/* Under the buttons: a line above them would push them down while publishing. */}
            {running && (
              <div className="hint">
                正在发布，已完成 {running.tasks.filter((t) => t.state !== "waiting" && t.state !== "running").length}/
                {running.tasks.length}
              </div>
            )}
          </div>
        </section>

        {shownBatch && (
          <ProgressCard
            batch={shownBatch}
            post={shownPost}
            running={isRunning}
            failedSites={failedSites}
            recheck={resendCheck}
            focusKey={progressFocus}
            onExtra={setResendExtra}
            onResend={() => shownPost && void handOver(shownPost, failedSites, "error")}
          />
        )}
      </div>

      {confirmOpen && (
        <ConfirmPublishDialog
          post={finalPost}
          sites={chosen}
          onCancel={() => setConfirmOpen(false)}
          onConfirm={() => void handOver({ ...finalPost, draftOnly: false }, chosen, "blocking")}
        />
      )}
    </div>
  );
}
