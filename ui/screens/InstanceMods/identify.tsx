// Finding which catalogue project an unlinked file is, and linking it: the
// notice over the lists, the review of recognised files and the one-file dialog.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { shell } from "../../shell";
import { ErrorNotice, useEscape } from "../../app/dialogs";
import { Icon } from "../../style/icons";
import { useTranslate } from "../../i18n/translate";
import { notify } from "../../state/notify";
import { messageOf } from "../../state/errors";
import { cancelTask } from "../../state/tasks";
import {
  adoptContentFile, candidatesOf, fileKey, identifyContent, identifyTask, ignoreContentFile, linkContent, PROJECT_TYPE, quickIdentify,
  reasonKey, unresolvedFiles, IDENTIFY_PROGRESS, type Candidate, type IdentifyProgress, type IdentifyResult, type UnresolvedFile,
} from "../../state/identify";
import type { Instance } from "../../state/types";
import type { ContentItem, Folder } from "./content";

type Lists = Record<Folder, ContentItem[]>;
type Results = Record<string, IdentifyResult>;
export interface FileTarget { folder: Folder; item: ContentItem }

interface ModrinthVersion { id: string; name?: string; versionNumber?: string; gameVersions?: string[] }

const merge = (old: Results, list: IdentifyResult[]): Results => {
  const next = { ...old };
  for (const r of list) next[fileKey(r.folder, r.filename)] = r;
  return next;
};

/**
 * The identification state of one content page: results per file, the quiet
 * quick run whenever the unresolved set changes, and the "Find all" run.
 */
export function useIdentification(instanceId: string, lists: Lists, loaded: boolean, ops: {
  setError: (e: string) => void;
  patch: (folder: Folder, filename: string, p: Partial<ContentItem>) => void;
}) {
  const t = useTranslate();
  const [results, setResults] = useState<Results>({});
  const [identifying, setIdentifying] = useState(false);
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const [reviewing, setReviewing] = useState(false);
  const [linkTarget, setLinkTarget] = useState<FileTarget | null>(null);
  const current = useRef(instanceId);
  current.current = instanceId;
  const opsRef = useRef(ops);
  opsRef.current = ops;

  useEffect(() => { setResults({}); setReviewing(false); setLinkTarget(null); }, [instanceId]);

  const unresolved = useMemo(() => unresolvedFiles(lists) as UnresolvedFile<ContentItem>[], [lists]);
  const setKey = unresolved.map((u) => u.key).join("\n");
  useEffect(() => {
    if (!loaded || !setKey) return;
    const asked = instanceId;
    quickIdentify(asked, setKey.split("\n"))
      .then((found) => { if (current.current === asked) setResults((r) => merge(r, found)); })
      .catch(() => {});
  }, [instanceId, setKey, loaded]);

  const recognised = unresolved.filter((u) => results[u.key]?.matched);

  const findAll = useCallback(async () => {
    const asked = instanceId;
    setIdentifying(true);
    setProgress(null);
    opsRef.current.setError("");
    const off = await shell.listen<IdentifyProgress>(IDENTIFY_PROGRESS, ({ payload }) => {
      if (payload && payload.instanceId === asked) setProgress({ done: payload.done, total: payload.total });
    }).catch(() => () => {});
    try {
      const found = await identifyContent(asked, { quick: false });
      if (current.current !== asked) return;
      setResults((r) => merge(r, found));
      if (found.some((r) => r.matched)) setReviewing(true);
      else notify(t("instanceMods.unresolvedBanner.noMatches"), "info");
      if (found.some((r) => !r.matched)) setListOpen(true);
    } catch (e) {
      opsRef.current.setError(messageOf(e));
    } finally {
      off();
      setIdentifying(false);
      setProgress(null);
    }
  }, [instanceId, t]);

  const ignore = async (u: UnresolvedFile<ContentItem>) => {
    try {
      await ignoreContentFile(instanceId, u.folder, u.item.filename);
      opsRef.current.patch(u.folder as Folder, u.item.filename, { ignored: true });
    } catch (e) {
      opsRef.current.setError(messageOf(e));
    }
  };

  const linked = (target: FileTarget) => {
    opsRef.current.patch(target.folder, target.item.filename, { modrinth: true });
    setResults((r) => {
      const next = { ...r };
      delete next[fileKey(target.folder, target.item.filename)];
      return next;
    });
  };

  return {
    results, unresolved, recognised, identifying, progress, listOpen, setListOpen, reviewing, setReviewing, linkTarget, setLinkTarget,
    findAll, ignore, linked, stop: () => cancelTask(identifyTask(instanceId)),
  };
}

export type Identification = ReturnType<typeof useIdentification>;

export function UnresolvedNotice({ id, running }: { id: Identification; running: boolean }) {
  const t = useTranslate();
  const { unresolved, recognised, results, identifying, progress, listOpen } = id;
  if (unresolved.length === 0) return null;
  const count = unresolved.length;
  const showReview = recognised.length > 0 && !identifying;
  return (
    <div className="notice" data-testid="unresolved-notice" style={{ margin: "0 24px", display: "flex", flexDirection: "column", alignItems: "stretch", gap: 8 }}>
      <div role="button" tabIndex={0} style={{ display: "flex", gap: 10, alignItems: "center", cursor: "pointer" }} data-testid="unresolved-toggle"
        onClick={() => id.setListOpen((o) => !o)} onKeyDown={(e) => { if (e.key === "Enter" || e.key === " ") { e.preventDefault(); id.setListOpen((o) => !o); } }}>
        <Icon name="info" size={16} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ fontWeight: 600 }} data-testid="unresolved-title">{t(count === 1 ? "instanceMods.unresolvedBanner.title_one" : "instanceMods.unresolvedBanner.title_other", { count })}</div>
          <div style={{ fontSize: 11, opacity: 0.7 }} data-testid="unresolved-hint">
            {recognised.length > 0 ? t("instanceMods.unresolvedBanner.hintRecognised", { count: recognised.length }) : t("instanceMods.unresolvedBanner.hint")}
          </div>
        </div>
        <div style={{ display: "flex", gap: 6, alignItems: "center" }} onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
          {showReview && (
            <button type="button" className="btn-primary" disabled={running} onClick={() => id.setReviewing(true)} data-testid="unresolved-review">
              {t("instanceMods.unresolvedBanner.review", { count: recognised.length })}
            </button>
          )}
          <button type="button" className={showReview ? "btn-ghost btn-with-icon" : "btn-primary btn-with-icon"} disabled={running} aria-disabled={identifying || undefined}
            onClick={() => { if (!identifying) void id.findAll(); }} data-testid="unresolved-find-all">
            {identifying ? <><Icon name="spinner" size={12} className="spin" />{progress && progress.total > 1 ? `${progress.done + 1} / ${progress.total}` : t("instanceMods.unresolvedBanner.findingAll")}</>
              : t("instanceMods.unresolvedBanner.findAll")}
          </button>
          {identifying && <button type="button" className="btn-ghost" title={t("instanceMods.identifyStopTitle")} onClick={id.stop} data-testid="unresolved-stop">{t("common.stop")}</button>}
          <span style={{ display: "inline-flex", transform: listOpen ? "rotate(180deg)" : undefined, transition: "transform 0.15s" }}><Icon name="chevronDown" size={14} /></span>
        </div>
      </div>
      {listOpen && (
        <div style={{ display: "flex", flexDirection: "column", gap: 4 }} data-testid="unresolved-list">
          {unresolved.map((u) => {
            const r = results[u.key];
            const line = !r ? null
              : r.matched ? <span style={{ color: "#7FDC6A" }}>{t("instanceMods.unresolvedBanner.matches", { name: r.matched.title })}</span>
                : r.suggestions?.[0] ? <span>{t("instanceMods.unresolvedBanner.probably", { name: r.suggestions[0].title })}</span>
                  : <span>{t("instanceMods.unresolvedBanner.notFound")}</span>;
            return (
              <div key={u.key} data-testid="unresolved-file" data-file={u.item.filename} style={{ display: "flex", gap: 8, alignItems: "center", fontSize: 12 }}>
                <div style={{ flex: 1, minWidth: 0 }}>
                  <div style={{ fontFamily: "var(--font-mono)", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{u.item.filename}</div>
                  {line && <div style={{ fontSize: 11, opacity: 0.8 }} data-testid="unresolved-status">{line}</div>}
                </div>
                <button type="button" className="btn-ghost" disabled={running} onClick={() => id.setLinkTarget({ folder: u.folder as Folder, item: u.item })} data-testid="unresolved-find">{t("instanceMods.unresolvedBanner.findBtn")}</button>
                <button type="button" className="btn-ghost" disabled={running} onClick={() => void id.ignore(u)} data-testid="unresolved-ignore">{t("instanceMods.unresolvedBanner.ignoreBtn")}</button>
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}

function ReasonTag({ reason }: { reason?: string | null }) {
  const t = useTranslate();
  const key = reasonKey(reason);
  return key ? <span className="status-chip" data-testid="reason-tag">{t(key)}</span> : null;
}

function ProjectIcon({ url, size }: { url?: string | null; size: number }) {
  return (
    <span style={{ width: size, height: size, borderRadius: 6, overflow: "hidden", background: "#3A0C06", display: "inline-flex", alignItems: "center", justifyContent: "center", flexShrink: 0 }}>
      {url ? <img src={url} alt="" width={size} height={size} /> : <Icon name="package" size={Math.round(size / 2)} />}
    </span>
  );
}

export function LinkReviewDialog({ instanceId, proposals, onClose, onDone }: { instanceId: string; proposals: IdentifyResult[]; onClose: () => void; onDone: () => void }) {
  const t = useTranslate();
  const [ticked, setTicked] = useState<Set<string>>(() => new Set(proposals.map((p) => fileKey(p.folder, p.filename))));
  const [keep, setKeep] = useState(false);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState("");
  const close = working ? null : onClose;
  useEscape(close);
  const chosen = proposals.filter((p) => ticked.has(fileKey(p.folder, p.filename)));
  const unticked = proposals.filter((p) => !ticked.has(fileKey(p.folder, p.filename)));
  const confirm = async () => {
    setWorking(true);
    setError("");
    try {
      const count = chosen.length === 0 ? 0 : await linkContent(instanceId, chosen.map((p) => ({
        folder: p.folder, filename: p.filename, projectId: p.matched!.projectId, versionId: p.matched!.versionId,
      })));
      if (keep) for (const p of unticked) await ignoreContentFile(instanceId, p.folder, p.filename);
      if (count > 0) notify(t("instanceMods.review.linkedToast", { count }));
      onDone();
    } catch (e) {
      setError(messageOf(e));
      setWorking(false);
    }
  };
  const label = working ? t("instanceMods.review.linking") : chosen.length === 0 ? t("instanceMods.review.save") : t("instanceMods.review.link", { count: chosen.length });
  return (
    <div className="modal-overlay" data-testid="review-dialog" onClick={(e) => { if (e.target === e.currentTarget) close?.(); }}>
      <div className="modal-card" role="dialog" aria-modal="true" style={{ width: 560, maxHeight: "82vh", display: "flex", flexDirection: "column" }}>
        <div className="modal-title">{t("instanceMods.review.title")}</div>
        <div className="modal-subtitle">{t("instanceMods.review.subtitle")}</div>
        <div style={{ display: "flex", gap: 6 }}>
          <button type="button" className="btn-ghost" disabled={working} onClick={() => setTicked(new Set(proposals.map((p) => fileKey(p.folder, p.filename))))}>{t("instanceMods.review.all")}</button>
          <button type="button" className="btn-ghost" disabled={working} onClick={() => setTicked(new Set())} data-testid="review-none">{t("instanceMods.review.none")}</button>
        </div>
        <div style={{ overflow: "auto", flex: 1, display: "flex", flexDirection: "column", gap: 4 }}>
          {proposals.map((p) => {
            const key = fileKey(p.folder, p.filename);
            const on = ticked.has(key);
            return (
              <label key={key} data-testid="review-row" data-file={p.filename} style={{ display: "flex", gap: 8, alignItems: "center", fontSize: 12, padding: "4px 6px", opacity: on ? 1 : 0.45 }}>
                <input type="checkbox" checked={on} disabled={working}
                  onChange={() => setTicked((s) => { const n = new Set(s); n.has(key) ? n.delete(key) : n.add(key); return n; })} />
                <ProjectIcon url={p.matched?.iconUrl} size={28} />
                <span style={{ fontWeight: 600 }}>{p.matched?.title}</span>
                <ReasonTag reason={p.matched?.method} />
                <span style={{ opacity: 0.55, fontFamily: "var(--font-mono)", marginLeft: "auto", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{p.filename}</span>
              </label>
            );
          })}
        </div>
        {unticked.length > 0 && (
          <label style={{ display: "flex", gap: 6, fontSize: 12 }}>
            <input type="checkbox" checked={keep} disabled={working} onChange={(e) => setKeep(e.target.checked)} data-testid="review-keep" />
            {t(unticked.length === 1 ? "instanceMods.review.keepUnlinked_one" : "instanceMods.review.keepUnlinked_other", { count: unticked.length })}
          </label>
        )}
        <ErrorNotice message={error} />
        <div className="modal-actions">
          <button type="button" className="btn-ghost" disabled={working} onClick={onClose}>{t("common.cancel")}</button>
          <button type="button" className="btn-primary" disabled={working || (chosen.length === 0 && !keep)} onClick={() => void confirm()} data-testid="review-confirm">{label}</button>
        </div>
      </div>
    </div>
  );
}

export function LinkFileDialog({ instance, folder, item, hint, onClose, onLinked }: {
  instance: Instance; folder: Folder; item: ContentItem; hint?: IdentifyResult; onClose: () => void; onLinked: () => void;
}) {
  const t = useTranslate();
  const projectType = PROJECT_TYPE[folder];
  const gameVersion = folder === "mods" ? instance.minecraftVersion : null;
  const loader = folder === "mods" ? instance.loader : null;
  const [query, setQuery] = useState("");
  const typed = useRef(false);
  const immediate = useRef(false);
  const [candidates, setCandidates] = useState<Candidate[]>([]);
  const [identifying, setIdentifying] = useState(!hint);
  const [hits, setHits] = useState<Candidate[]>([]);
  const [searching, setSearching] = useState(false);
  const [picked, setPicked] = useState<Candidate | null>(null);
  const [versions, setVersions] = useState<ModrinthVersion[] | null>(null);
  const [versionId, setVersionId] = useState("");
  const [working, setWorking] = useState(false);
  const [error, setError] = useState("");
  useEscape(working ? null : onClose);

  const pickedId = useRef<string | null>(null);
  const pick = useCallback((c: Candidate) => {
    pickedId.current = c.id;
    setPicked(c);
    setVersions(null);
    setVersionId("");
    setError("");
    shell.invoke<ModrinthVersion[]>("cmd_get_modrinth_versions", { projectId: c.id, gameVersion, loader })
      .then((l) => {
        if (pickedId.current !== c.id) return;
        const list = Array.isArray(l) ? l : [];
        setVersions(list);
        setVersionId(list.find((v) => v.id === c.versionId)?.id ?? list[0]?.id ?? "");
      })
      .catch(() => {});
  }, [gameVersion, loader]);

  const applyHint = useCallback((h: IdentifyResult | undefined) => {
    const list = candidatesOf(h);
    setCandidates(list);
    if (list[0]) pick(list[0]);
    if (typed.current) return;
    immediate.current = true;
    setQuery(h ? h.query : item.name);
  }, [item.name, pick]);

  useEffect(() => {
    if (hint) { applyHint(hint); return; }
    let live = true;
    identifyContent(instance.id, { folder, filename: item.filename, quick: false })
      .then((l) => { if (live) applyHint(l[0]); })
      .catch(() => { if (live) applyHint(undefined); })
      .finally(() => { if (live) setIdentifying(false); });
    return () => { live = false; };
    // the lookup runs once per opened dialog
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const q = query.trim();
    const now = immediate.current;
    immediate.current = false;
    if (!q) { setHits([]); setSearching(false); return; }
    let live = true;
    setSearching(true);
    const timer = setTimeout(() => {
      shell.invoke<{ hits?: Candidate[] }>("cmd_search_modrinth", { query: q, projectType, gameVersion, loader, offset: 0, limit: 10 })
        .then((page) => { if (live) setHits(Array.isArray(page?.hits) ? page!.hits : []); })
        .catch(() => {})
        .finally(() => { if (live) setSearching(false); });
    }, now ? 0 : 300);
    return () => { live = false; clearTimeout(timer); };
  }, [query, projectType, gameVersion, loader]);

  const others = hits.filter((h) => !candidates.some((c) => c.id === h.id));
  const link = async () => {
    if (!picked || !versionId) return;
    setWorking(true);
    setError("");
    try {
      await adoptContentFile(instance.id, { folder, filename: item.filename, projectId: picked.id, versionId });
      onLinked();
    } catch (e) {
      setError(messageOf(e));
      setWorking(false);
    }
  };
  const row = (c: Candidate) => (
    <button type="button" key={c.id} className="menu-item" data-testid="link-candidate" data-project={c.id} onClick={() => pick(c)}
      style={{ display: "flex", gap: 8, alignItems: "center", textAlign: "left", width: "100%", background: picked?.id === c.id ? "rgba(200,32,10,0.15)" : undefined }}>
      <ProjectIcon url={c.iconUrl} size={28} />
      <span style={{ flex: 1, minWidth: 0 }}>
        <span style={{ display: "flex", gap: 6, alignItems: "center" }}><span style={{ fontWeight: 600 }}>{c.title}</span><ReasonTag reason={c.reason} /></span>
        {c.description && <span style={{ display: "block", fontSize: 11, opacity: 0.55, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>{c.description}</span>}
      </span>
      {picked?.id === c.id && <Icon name="check" size={14} />}
    </button>
  );
  return (
    <div className="modal-overlay" data-testid="link-dialog" onClick={(e) => { if (e.target === e.currentTarget && !working) onClose(); }}>
      <div className="modal-card" role="dialog" aria-modal="true" style={{ width: 520, maxHeight: 640, display: "flex", flexDirection: "column" }}>
        <div style={{ display: "flex", alignItems: "center" }}>
          <div style={{ flex: 1, minWidth: 0 }}>
            <div className="modal-title">{t("instanceMods.resolveDialog.title")}</div>
            <div className="modal-subtitle" style={{ fontFamily: "var(--font-mono)" }}>{item.filename}</div>
          </div>
          <button type="button" className="btn-icon" disabled={working} title={t("common.close")} onClick={onClose}><Icon name="close" size={14} /></button>
        </div>
        <input className="input" autoFocus value={query} placeholder={t("instanceMods.resolveDialog.searchPlaceholder")} data-testid="link-search"
          onChange={(e) => { typed.current = true; setQuery(e.target.value); }} />
        <div style={{ overflow: "auto", flex: 1, display: "flex", flexDirection: "column", gap: 2, minHeight: 80 }}>
          {identifying && <div style={{ fontSize: 12, opacity: 0.7 }} data-testid="link-identifying">{t("instanceMods.resolveDialog.identifying")}</div>}
          {candidates.length > 0 && <><div className="section-heading">{t("instanceMods.resolveDialog.suggested")}</div>{candidates.map(row)}</>}
          {(others.length > 0 || searching) && <div className="section-heading">{t("instanceMods.resolveDialog.searchResults")}</div>}
          {others.length > 0 ? others.map(row) : searching && <div style={{ fontSize: 12, opacity: 0.7 }}>{t("instanceMods.resolveDialog.searching")}</div>}
          {!identifying && !searching && candidates.length === 0 && others.length === 0 && <div style={{ fontSize: 12, opacity: 0.7 }} data-testid="link-none">{t("instanceMods.resolveDialog.noResults")}</div>}
        </div>
        {picked && (
          <label style={{ display: "flex", flexDirection: "column", gap: 4, fontSize: 12 }}>
            <span>{t("instanceMods.resolveDialog.versionLabel")}</span>
            {versions === null ? <span style={{ opacity: 0.7 }}>{t("instanceMods.resolveDialog.loadingVersions")}</span> : (
              <select className="input" value={versionId} onChange={(e) => setVersionId(e.target.value)} data-testid="link-version">
                {versions.map((v) => <option key={v.id} value={v.id}>{(v.name || v.versionNumber) ?? v.id}{v.gameVersions?.[0] ? ` - ${v.gameVersions[0]}` : ""}</option>)}
              </select>
            )}
          </label>
        )}
        <ErrorNotice message={error} />
        <div className="modal-actions">
          <button type="button" className="btn-ghost" disabled={working} onClick={onClose}>{t("instanceMods.resolveDialog.cancelBtn")}</button>
          <button type="button" className="btn-primary" disabled={working || !picked || !versionId} onClick={() => void link()} data-testid="link-confirm">
            {working ? t("instanceMods.resolveDialog.linkingBtn") : t("instanceMods.resolveDialog.linkBtn")}
          </button>
        </div>
      </div>
    </div>
  );
}

