import { useCallback, useEffect, useRef, useState } from "react";
import { activatable } from "../../app/activate";
import { useParams } from "react-router-dom";
import { ConfirmDialog, ErrorNotice, TabToolbar, useEscape } from "../../app/dialogs";
import { openContextMenu, type MenuEntry } from "../../app/menu";
import { keysReach } from "../../app/layers";
import { translate, useDateLocale, useTranslate } from "../../i18n/translate";
import { shell } from "../../shell";
import { messageOf } from "../../state/errors";
import { notify } from "../../state/notify";
import { useAppStore } from "../../state/store";
import { Icon } from "../../style/icons";

export interface ScreenshotEntry {
  name: string;
  path: string;
  size: number;
  modified: number;
}

/** The list without `name`, and where an open viewer lands (null: closed). */
export function afterDelete(list: ScreenshotEntry[], name: string, viewer: number | null): { list: ScreenshotEntry[]; viewer: number | null } {
  const next = list.filter((s) => s.name !== name);
  if (viewer === null) return { list: next, viewer: null };
  if (next.length === 0) return { list: next, viewer: null };
  return { list: next, viewer: Math.min(viewer, next.length - 1) };
}

/** Puts a picture on the clipboard through the shell (the web view refuses page writes of images). */
export function copyImage(path: string): Promise<void> {
  return shell.clipboard.writeImage(path);
}

export default function Screenshots() {
  const t = useTranslate();
  const locale = useDateLocale();
  const { id = "" } = useParams();
  const status = useAppStore((s) => s.instanceStatus[id] ?? "idle");
  const revision = useAppStore((s) => s.contentRevision[id] ?? 0);
  const [list, setList] = useState<ScreenshotEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [viewer, setViewer] = useState<number | null>(null);
  const [pending, setPending] = useState<ScreenshotEntry | null>(null);
  const [copied, setCopied] = useState(false);
  const alive = useRef(true);
  useEffect(() => () => { alive.current = false; }, []);

  const load = useCallback(async () => {
    try {
      const l = await shell.invoke<ScreenshotEntry[]>("cmd_list_screenshots", { instanceId: id });
      if (alive.current) setList(Array.isArray(l) ? l : []);
    } catch (e) {
      if (alive.current) setError(messageOf(e));
    } finally {
      if (alive.current) setLoading(false);
    }
  }, [id]);

  useEffect(() => { void load(); }, [load, status, revision]);

  // pictures taken in the game show as soon as the launcher window is back
  useEffect(() => {
    let off: (() => void) | null = null;
    let stopped = false;
    void shell.window.onFocusChanged((focused) => { if (focused) void load(); }).then((u) => { if (stopped) u(); else off = u; });
    return () => { stopped = true; off?.(); };
  }, [load]);

  useEffect(() => setCopied(false), [viewer]);

  const urlOf = (s: ScreenshotEntry) => shell.convertFileSrc(s.path);

  const copyFromMenu = (s: ScreenshotEntry) => {
    copyImage(s.path)
      .then(() => notify(translate("screenshots.copiedToast"), "success"))
      .catch((e) => notify(translate("screenshots.copyFailed", { error: messageOf(e) }), "error"));
  };

  const reveal = (s: ScreenshotEntry) => {
    shell.invoke("cmd_reveal_screenshot", { instanceId: id, name: s.name }).catch((e) => setError(messageOf(e)));
  };

  // the viewer's menu acts on the picture shown when an entry is chosen, not the one it opened over
  const shownNow = useRef<ScreenshotEntry | null>(null);
  const menuFor = (e: React.MouseEvent, tile: ScreenshotEntry | null, index: number | null) => {
    const pick = () => tile ?? shownNow.current;
    const act = (f: (s: ScreenshotEntry) => void) => () => { const s = pick(); if (s) f(s); };
    const items: MenuEntry[] = [
      index !== null && { label: translate("screenshots.view"), onClick: () => setViewer(index) },
      { label: translate("screenshots.copy"), onClick: act(copyFromMenu) },
      { label: translate("screenshots.showInFolder"), onClick: act(reveal) },
      "separator",
      { label: translate("common.delete"), danger: true, onClick: act(setPending) },
    ];
    openContextMenu(e, items);
  };

  const remove = async (s: ScreenshotEntry) => {
    setPending(null);
    try {
      await shell.invoke("cmd_delete_screenshot", { instanceId: id, name: s.name });
      if (!alive.current) return;
      const r = afterDelete(list, s.name, viewer);
      setList(r.list);
      setViewer(r.viewer);
    } catch (e) {
      if (alive.current) setError(messageOf(e));
    }
  };

  const open = viewer !== null && viewer >= 0 && viewer < list.length ? list[viewer] : null;
  shownNow.current = open;
  const dateOf = (ms: number) => new Date(ms).toLocaleString(locale, { dateStyle: "medium", timeStyle: "short" });

  return (
    <div data-screen="Screenshots" className="screen-pad">
      <TabToolbar
        summary={loading ? "" : t(list.length === 1 ? "screenshots.count_one" : "screenshots.count_other", { count: list.length })}
        actions={<button type="button" className="btn-ghost btn-with-icon" data-testid="open-screenshots-folder"
          onClick={() => { shell.invoke("cmd_open_screenshots_folder", { instanceId: id }).catch((e) => setError(messageOf(e))); }}>
          <Icon name="folder" size={13} /> {t("screenshots.openFolder")}
        </button>}
      />
      <ErrorNotice message={error} />
      {loading ? <div className="page-subtitle">{t("common.loading")}</div>
        : list.length === 0 ? <div className="empty-state" data-testid="screenshots-empty">{t("screenshots.empty")}</div>
        : (
          <div data-testid="screenshot-grid" style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(220px, 1fr))", gap: 12 }}>
            {list.map((s, i) => (
              <div key={s.name} data-testid="screenshot" title={s.name} style={{ cursor: "pointer" }}
                onClick={() => setViewer(i)} {...activatable(() => setViewer(i))} onContextMenu={(e) => menuFor(e, s, i)}>
                <div style={{ aspectRatio: "16 / 9", overflow: "hidden", borderRadius: 6, background: "rgba(255,255,255,0.05)" }}>
                  <img src={urlOf(s)} alt="" loading="lazy" decoding="async" style={{ width: "100%", height: "100%", objectFit: "cover", display: "block" }} />
                </div>
                <div className="page-subtitle" style={{ fontSize: 11, marginTop: 4 }}>{dateOf(s.modified)}</div>
              </div>
            ))}
          </div>
        )}

      {open && viewer !== null && (
        <Viewer
          entry={open} index={viewer} count={list.length} url={urlOf(open)} copied={copied} blocked={!!pending}
          onIndex={setViewer} onClose={() => setViewer(null)}
          onCopy={() => copyImage(open.path).then(() => { if (alive.current) setCopied(true); })
            .catch((e) => { if (alive.current) setError(translate("screenshots.copyFailed", { error: messageOf(e) })); })}
          onReveal={() => reveal(open)} onDelete={() => setPending(open)}
          onMenu={(e) => menuFor(e, null, null)}
        />
      )}

      {pending && (
        <ConfirmDialog danger title={t("screenshots.deleteTitle")} message={t("screenshots.deleteMessage", { name: pending.name })}
          confirmLabel={t("common.delete")} cancelLabel={t("common.cancel")}
          onConfirm={() => void remove(pending)} onCancel={() => setPending(null)} />
      )}
    </div>
  );
}

function Viewer({ entry, index, count, url, copied, blocked, onIndex, onClose, onCopy, onReveal, onDelete, onMenu }: {
  entry: ScreenshotEntry; index: number; count: number; url: string; copied: boolean; blocked: boolean;
  onIndex: (i: number) => void; onClose: () => void; onCopy: () => void; onReveal: () => void; onDelete: () => void;
  onMenu: (e: React.MouseEvent) => void;
}) {
  const t = useTranslate();
  // the confirmation on top takes Escape first
  useEscape(blocked ? null : onClose);
  const self = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // its menu or its confirmation in front hears the arrows, not the viewer behind it
      if (blocked || !keysReach(self.current)) return;
      if (e.key === "ArrowLeft" && index > 0) onIndex(index - 1);
      if (e.key === "ArrowRight" && index < count - 1) onIndex(index + 1);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [index, count, blocked, onIndex]);
  const side = (visible: boolean): React.CSSProperties => ({ visibility: visible ? "visible" : "hidden", pointerEvents: visible ? "auto" : "none" });
  return (
    <div ref={self} data-testid="viewer" role="dialog" aria-modal="true" aria-label={entry.name} onClick={onClose}
      style={{ position: "fixed", inset: 0, zIndex: 900, background: "rgba(5, 6, 10, 0.86)", backdropFilter: "blur(6px)", display: "flex", flexDirection: "column", alignItems: "center", justifyContent: "center", gap: 12, padding: 24 }}>
      <div style={{ display: "flex", alignItems: "center", gap: 12, maxWidth: "100%", minHeight: 0, flex: "0 1 auto" }} onClick={(e) => e.stopPropagation()}>
        <button type="button" className="btn-icon" data-testid="viewer-prev" aria-label={t("screenshots.previous")} title={t("screenshots.previous")}
          tabIndex={index > 0 ? 0 : -1} style={side(index > 0)} onClick={() => onIndex(index - 1)}><Icon name="chevronLeft" size={22} /></button>
        <img src={url} alt="" data-testid="viewer-image" onContextMenu={onMenu} style={{ maxWidth: "80vw", maxHeight: "75vh", objectFit: "contain", borderRadius: 6 }} />
        <button type="button" className="btn-icon" data-testid="viewer-next" aria-label={t("screenshots.next")} title={t("screenshots.next")}
          tabIndex={index < count - 1 ? 0 : -1} style={side(index < count - 1)} onClick={() => onIndex(index + 1)}><Icon name="chevronRight" size={22} /></button>
      </div>
      <div style={{ display: "flex", alignItems: "center", gap: 8 }} onClick={(e) => e.stopPropagation()}>
        <span data-testid="viewer-position" style={{ fontSize: 12, marginRight: 8 }}>{index + 1} / {count} · {entry.name}</span>
        <button type="button" className="btn-ghost" data-testid="viewer-copy" onClick={onCopy}>{copied ? t("screenshots.copied") : t("screenshots.copy")}</button>
        <button type="button" className="btn-ghost" onClick={onReveal}>{t("screenshots.showInFolder")}</button>
        <button type="button" className="btn-ghost" data-testid="viewer-delete" style={{ color: "#f5a524" }} onClick={onDelete}>{t("common.delete")}</button>
        <button type="button" className="btn-ghost" data-testid="viewer-close" onClick={onClose}>{t("common.close")}</button>
      </div>
    </div>
  );
}
