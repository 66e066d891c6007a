import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { useBlocker, useParams } from "react-router-dom";
import { ConfirmDialog } from "../../app/dialogs";
import { useTranslate } from "../../i18n/translate";
import { shell } from "../../shell";
import { messageOf } from "../../state/errors";
import { usePageState } from "../../state/nav";
import { notify } from "../../state/notify";
import { useAppStore } from "../../state/store";
import { Icon } from "../../style/icons";
import { ConfigEditor, type ConfigEditorHandle } from "./Editor";
import { SettingsForm } from "./SettingsForm";
import { parseSettings, replaceSettingValue } from "./settings";
import {
  FILES_HIDDEN_KEY,
  fileName,
  folderOf,
  groupMatches,
  matchingFiles,
  normaliseText,
  readStored,
  SEARCH_DELAY_MS,
  SEARCH_MIN,
  toFileText,
  VIEW_KEY,
  writeStored,
  type ConfigFileEntry,
  type ConfigSearchResult,
} from "./logic";

export { ConfigEditor, type ConfigEditorHandle };

interface OpenFile {
  path: string;
  saved: string;
  modified: number;
  eol: "\n" | "\r\n";
}

type Remembered = { search: string; path: string | null };
type View = "settings" | "text" | "both";
const readView = (): View => {
  const v = readStored(VIEW_KEY);
  return v === "text" || v === "both" ? v : "settings";
};
type PendingOpen = { path: string; line?: number } | null;

export default function Configs() {
  const t = useTranslate();
  const { id = "" } = useParams();
  const revision = useAppStore((s) => s.contentRevision[id] ?? 0);
  const running = useAppStore((s) => (s.instanceStatus[id] ?? "idle") !== "idle");
  const [files, setFiles] = useState<ConfigFileEntry[] | null>(null);
  const [open, setOpen] = useState<OpenFile | null>(null);
  const [text, setText] = useState("");
  const [saving, setSaving] = useState(false);
  const [conflict, setConflict] = useState(false);
  const [pendingOpen, setPendingOpen] = useState<PendingOpen>(null);
  const [filesHidden, setFilesHidden] = useState(() => readStored(FILES_HIDDEN_KEY) === "1");
  const [view, setView] = useState<View>(readView);
  const [visitView, setVisitView] = useState<View | null>(null);
  const stateRef = useRef<Remembered>({ search: "", path: null });
  const remembered = usePageState<Remembered>(() => stateRef.current);
  const [search, setSearch] = useState(remembered?.search ?? "");
  const [result, setResult] = useState<ConfigSearchResult | null>(null);
  const editor = useRef<ConfigEditorHandle>(null);
  const alive = useRef(true);
  useEffect(() => () => { alive.current = false; }, []);
  stateRef.current = { search, path: open?.path ?? null };

  const dirty = !!open && text !== open.saved;
  const textRef = useRef(text);
  textRef.current = text;

  useEffect(() => {
    shell.invoke<ConfigFileEntry[]>("cmd_list_configs", { instanceId: id })
      .then((l) => { if (alive.current) setFiles(Array.isArray(l) ? l : []); })
      .catch((e) => { if (alive.current) { notify(messageOf(e), "error"); setFiles([]); } });
  }, [id, revision]);

  // one answer per query: later keystrokes make earlier answers stale
  const searchSeq = useRef(0);
  const query = search.trim();
  useEffect(() => {
    const n = ++searchSeq.current;
    if (query.length < SEARCH_MIN) {
      setResult(null);
      return;
    }
    const timer = setTimeout(() => {
      shell.invoke<ConfigSearchResult>("cmd_search_configs", { instanceId: id, query })
        .then((r) => { if (alive.current && n === searchSeq.current) setResult(r); })
        .catch((e) => { if (alive.current && n === searchSeq.current) notify(messageOf(e), "error"); });
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [query, id, revision]);

  const read = useCallback(async (path: string, line?: number) => {
    try {
      const r = await shell.invoke<{ text: string; modified: number }>("cmd_read_config", { instanceId: id, path });
      if (!alive.current) return;
      const n = normaliseText(r.text ?? "");
      setOpen({ path, saved: n.text, modified: r.modified, eol: n.eol });
      setText(n.text);
      setVisitView(null);
      if (line) requestAnimationFrame(() => requestAnimationFrame(() => editor.current?.goToLine(line)));
    } catch (e) {
      if (alive.current) notify(messageOf(e), "error");
    }
  }, [id]);

  useEffect(() => {
    if (remembered?.path) void read(remembered.path);
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const requestOpen = (path: string, line?: number) => {
    if (open && path === open.path && line) {
      requestAnimationFrame(() => editor.current?.goToLine(line));
      return;
    }
    if (dirty && open && path !== open.path) {
      setPendingOpen({ path, line });
      return;
    }
    void read(path, line);
  };

  const write = async (file: OpenFile, sent: string, modified: number) => {
    setSaving(true);
    try {
      const next = await shell.invoke<number>("cmd_write_config", { instanceId: id, path: file.path, text: toFileText(sent, file.eol), modified });
      if (!alive.current) return;
      setOpen((o) => (o && o.path === file.path ? { ...o, saved: sent, modified: next } : o));
      notify(t("configs.saved", { name: fileName(file.path) }), "success");
    } catch (e) {
      if (!alive.current) return;
      if (messageOf(e) === "changed") setConflict(true);
      else notify(messageOf(e), "error");
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const save = () => {
    if (!open || saving) return;
    void write(open, textRef.current, open.modified);
  };

  const overwrite = async () => {
    setConflict(false);
    if (!open) return;
    try {
      const r = await shell.invoke<{ text: string; modified: number }>("cmd_read_config", { instanceId: id, path: open.path });
      if (!alive.current) return;
      await write(open, textRef.current, r.modified);
    } catch (e) {
      if (alive.current) notify(messageOf(e), "error");
    }
  };

  const blocker = useBlocker(({ currentLocation, nextLocation }) => dirty && currentLocation.pathname !== nextLocation.pathname);

  const toggleFiles = () => {
    setFilesHidden((h) => {
      writeStored(FILES_HIDDEN_KEY, h ? "0" : "1");
      return !h;
    });
  };

  // the form reads a deferred copy so typing in the editor never waits for parsing
  const deferred = useDeferredValue(text);
  const settings = useMemo(() => (open ? parseSettings(open.path, deferred) : []), [open?.path, deferred]); // eslint-disable-line react-hooks/exhaustive-deps
  const hasSettings = settings.length > 0;
  const shownView: View = !hasSettings ? "text" : visitView ?? view;
  const onSettingValue = useCallback((sid: string, value: string) => {
    if (!open) return;
    setText(replaceSettingValue(open.path, textRef.current, sid, value));
  }, [open]);
  const goTo = useCallback((line: number) => requestAnimationFrame(() => editor.current?.goToLine(line)), []);
  const onGoTo = useCallback((line: number) => {
    if (shownView === "settings") setVisitView("both");
    requestAnimationFrame(() => goTo(line));
  }, [shownView, goTo]);
  const onEditAsText = useCallback((line: number) => {
    setVisitView("both");
    requestAnimationFrame(() => goTo(line));
  }, [goTo]);
  const chooseView = (v: View) => {
    setView(v);
    setVisitView(null);
    writeStored(VIEW_KEY, v);
  };

  const searching = query.length >= SEARCH_MIN;
  const fileHits = searching && files ? matchingFiles(files, query) : [];
  const groups = result ? groupMatches(result.matches ?? []) : [];

  return (
    // the editor goes below the file list when the two do not fit side by side (a large interface scale)
    <div data-screen="Configs" className="screen-pad" style={{ display: "flex", flexWrap: "wrap", gap: 12, alignItems: "stretch", minHeight: 480 }}>
      {!filesHidden && (
        <aside data-testid="config-files" style={{ width: 260, maxWidth: "100%", flexShrink: 0, display: "flex", flexDirection: "column", gap: 6 }}>
          <div className="search-box">
            <Icon name="search" size={13} />
            <input className="input" data-search data-testid="config-search" title="Ctrl+F" placeholder={t("configs.searchPlaceholder")}
              value={search} onChange={(e) => setSearch(e.target.value)} />
          </div>
          <div style={{ overflow: "auto", display: "flex", flexDirection: "column", gap: 2 }}>
            {files === null && <div className="page-subtitle">{t("configs.loading")}</div>}
            {files !== null && files.length === 0 && !searching && <div className="page-subtitle" style={{ fontSize: 12 }}>{t("configs.empty")}</div>}
            {!searching && files?.map((f) => (
              <button key={f.path} type="button" className={`nav-link${open?.path === f.path ? " nav-link-active" : ""}`} data-testid="config-file"
                title={f.path} onClick={() => requestOpen(f.path)} style={{ textAlign: "left", display: "block" }}>
                <div>{fileName(f.path)}</div>
                {folderOf(f.path) && <div className="page-subtitle" style={{ fontSize: 10 }}>{folderOf(f.path)}</div>}
              </button>
            ))}
            {searching && (
              <>
                {fileHits.map((f) => (
                  <button key={f.path} type="button" className="nav-link" data-testid="config-file-hit" title={f.path} onClick={() => requestOpen(f.path)} style={{ textAlign: "left" }}>
                    {fileName(f.path)}
                  </button>
                ))}
                {groups.map((g) => (
                  <div key={g.path} data-testid="config-match-group">
                    <div className="label" title={g.path}>{fileName(g.path)}</div>
                    {g.matches.map((m) => (
                      <button key={`${m.line}`} type="button" className="nav-link" data-testid="config-match" title={m.text}
                        onClick={() => requestOpen(m.path, m.line)} style={{ textAlign: "left", fontSize: 11, display: "flex", gap: 6, width: "100%" }}>
                        <span className="page-subtitle">{m.line}</span>
                        <span style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap", fontFamily: "'JetBrains Mono', monospace" }}>{m.text}</span>
                      </button>
                    ))}
                  </div>
                ))}
                {result && fileHits.length === 0 && groups.length === 0 && <div className="page-subtitle" data-testid="config-no-results">{t("configs.noResults")}</div>}
                {result?.truncated && <div className="page-subtitle" data-testid="config-truncated" style={{ fontSize: 11 }}>{t("configs.truncated", { count: result.matches.length })}</div>}
              </>
            )}
          </div>
        </aside>
      )}

      <div style={{ flex: "1 1 320px", minWidth: 0, display: "flex", flexDirection: "column", gap: 8 }}>
        <div className="tab-toolbar" style={{ display: "flex", flexWrap: "wrap", alignItems: "center", gap: 8, padding: "8px 0" }}>
          <button type="button" className="btn-icon" data-testid="toggle-files" title={filesHidden ? t("configs.showFiles") : t("configs.hideFiles")} onClick={toggleFiles}>
            <Icon name={filesHidden ? "chevronRight" : "chevronLeft"} size={14} />
          </button>
          {/* room for a name of its own: the controls wrap to the next line before the name is cut to a letter */}
          <span style={{ flex: "1 1 12em", minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap", fontWeight: 600 }} title={open?.path} data-testid="config-title">{open ? `${fileName(open.path)}${dirty ? " *" : ""}` : ""}</span>
          {open && (
            <>
              <span className="label">{t("configs.viewLabel")}</span>
              <div className="segmented" data-testid="config-view" title={hasSettings ? undefined : t("configs.noSettings")}>
                {(["settings", "text", "both"] as const).map((v) => (
                  <button key={v} type="button" data-testid={`view-${v}`} disabled={!hasSettings && v !== "text"} aria-pressed={shownView === v}
                    className={shownView === v ? "segmented-active" : ""} style={{ width: "auto", padding: "0 10px" }} onClick={() => chooseView(v)}>
                    {t(`configs.view${v[0].toUpperCase()}${v.slice(1)}`)}
                  </button>
                ))}
              </div>
              <button type="button" className="btn-ghost" data-testid="config-revert" disabled={!dirty || saving} onClick={() => setText(open.saved)}>{t("configs.revertBtn")}</button>
              <button type="button" className="btn-primary" data-testid="config-save" title="Ctrl+S" disabled={!dirty || saving} onClick={save}>
                {saving ? t("configs.savingBtn") : t("configs.saveBtn")}
              </button>
            </>
          )}
        </div>
        {running && <div className="notice" data-testid="config-running" style={{ fontSize: 12 }}><Icon name="warning" size={14} /> {t("configs.running")}</div>}
        {open
          ? (
            <div style={{ display: "flex", gap: 12, flex: 1, minHeight: 0 }}>
              {shownView !== "text" && <SettingsForm key={open.path} settings={settings} onValue={onSettingValue} onGoTo={onGoTo} onEditAsText={onEditAsText} />}
              {shownView !== "settings" && (
                <div style={{ flex: 1, minWidth: 0, display: "flex" }}>
                  <ConfigEditor ref={editor} path={open.path} value={text} label={open.path} onChange={setText} onSave={save} />
                </div>
              )}
            </div>
          )
          : <div className="empty-state" data-testid="config-pick">{t("configs.pick")}</div>}
      </div>

      {pendingOpen && open && (
        <ConfirmDialog danger title={t("configs.discardTitle")} message={t("configs.discardMessage", { name: fileName(open.path) })}
          confirmLabel={t("configs.discardConfirm")} cancelLabel={t("common.cancel")}
          onConfirm={() => { const p = pendingOpen; setPendingOpen(null); void read(p.path, p.line); }}
          onCancel={() => setPendingOpen(null)} />
      )}
      {blocker.state === "blocked" && open && (
        <ConfirmDialog danger title={t("configs.discardTitle")} message={t("configs.discardMessage", { name: fileName(open.path) })}
          confirmLabel={t("configs.discardConfirm")} cancelLabel={t("common.cancel")}
          onConfirm={() => blocker.proceed?.()} onCancel={() => blocker.reset?.()} />
      )}
      {conflict && (
        <ConfirmDialog danger title={t("configs.conflictTitle")} message={t("configs.conflictMessage")}
          confirmLabel={t("configs.conflictConfirm")} cancelLabel={t("common.cancel")}
          onConfirm={() => void overwrite()} onCancel={() => setConflict(false)} />
      )}
    </div>
  );
}
