import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useParams } from "react-router-dom";
import { shell } from "../../shell";
import { ConfirmDialog, ModalFrame } from "../../app/dialogs";
import { openContextMenu } from "../../app/menu";
import { Icon } from "../../style/icons";
import { useDateLocale, useTranslate } from "../../i18n/translate";
import { useAppStore } from "../../state/store";
import { notify } from "../../state/notify";
import { messageOf } from "../../state/errors";
import { formatRelativeTime } from "../../state/format";
import {
  BUCKETS, durationParts, groupLines, LEVEL_COLOURS, parseLogLine, splitLines, visibleRows, type Bucket, type Level,
  consoleText,
} from "./logs";

export { parseLogLine } from "./logs";

export const LIVE = "__live__";

interface LogEntry { name: string; kind: "log" | "crash"; size: number; modified: string }
interface LastSession { seconds: number; ended?: string | null; crashed: boolean }

const DIM = "rgba(255,244,220,0.4)";
const EMPTY: string[] = [];

function highlight(text: string, query: string): ReactNode {
  const q = query.trim().toLowerCase();
  if (!q) return text;
  const out: ReactNode[] = [];
  const lower = text.toLowerCase();
  let at = 0;
  for (let i = lower.indexOf(q); i >= 0; i = lower.indexOf(q, at)) {
    if (i > at) out.push(text.slice(at, i));
    out.push(<mark key={i} style={{ background: "rgba(255,184,48,0.32)", color: "inherit" }}>{text.slice(i, i + q.length)}</mark>);
    at = i + q.length;
  }
  out.push(text.slice(at));
  return out;
}

export const LogLine = memo(function LogLine({ line: stored, query, continuationLevel }: { line: string; query: string; continuationLevel: Level | null }) {
  const line = consoleText(stored);
  // a blank line keeps the height of one line of text
  const style = { whiteSpace: "pre-wrap" as const, wordBreak: "break-all" as const, minHeight: "1lh" };
  if (continuationLevel) {
    return <div data-testid="log-row" data-level={continuationLevel} style={{ ...style, color: LEVEL_COLOURS[continuationLevel].message }}>{highlight(line, query)}</div>;
  }
  const p = parseLogLine(line);
  const c = LEVEL_COLOURS[p.level];
  let meta: ReactNode = p.meta;
  if (p.token) {
    const i = p.meta.indexOf(p.token);
    meta = <>{p.meta.slice(0, i)}<span style={{ color: c.accent, fontWeight: 700 }} data-testid="log-token">{p.token}</span>{p.meta.slice(i + p.token.length)}</>;
  }
  return (
    <div data-testid="log-row" data-level={p.level} style={style}>
      {(p.ts || p.meta) && <span style={{ color: DIM }}>{p.ts}{p.ts && p.meta ? " " : ""}{meta} </span>}
      <span style={{ color: c.message }}>{highlight(p.message, query)}</span>
    </div>
  );
});

function LogUploadedDialog({ url, onClose }: { url: string; onClose: () => void }) {
  const t = useTranslate();
  const [copied, setCopied] = useState(false);
  const copy = () => shell.clipboard.writeText(url).then(() => setCopied(true)).catch(() => {});
  useEffect(() => { void copy(); /* eslint-disable-next-line react-hooks/exhaustive-deps */ }, []);
  return (
    <ModalFrame title={t("instanceView.sharedTitle")} onClose={onClose}>
      <div className="modal-subtitle">{copied ? t("instanceView.sharedCopied") : t("instanceView.sharedHint")}</div>
      <input className="input" readOnly value={url} onFocus={(e) => e.target.select()} style={{ fontFamily: "var(--font-mono)" }} data-testid="uploaded-url" />
      <div className="modal-actions">
        <button type="button" className="btn-ghost" onClick={() => void copy()}>{t("instanceView.sharedCopy")}</button>
        <a className="btn-ghost" href={url} target="_blank" rel="noreferrer noopener">{t("instanceView.sharedOpen")}</a>
        <button type="button" className="btn-primary" onClick={onClose}>{t("common.close")}</button>
      </div>
    </ModalFrame>
  );
}

function LastSessionCard({ session, latestLog, crashReport, onPick }: { session: LastSession | null; latestLog?: LogEntry; crashReport?: LogEntry; onPick: (name: string) => void }) {
  const t = useTranslate();
  const locale = useDateLocale();
  const ready = <div style={{ color: DIM, fontSize: 12 }}>{t("console.readyHint")}</div>;
  const card = (children: ReactNode) => (
    <div className="panel" data-testid="last-session" style={{ maxWidth: 460, margin: "40px auto", padding: 20, display: "flex", flexDirection: "column", gap: 10, alignItems: "center", textAlign: "center", fontFamily: "var(--font-ui)" }}>{children}</div>
  );
  if (!session) {
    return card(<>
      <Icon name="terminal" size={24} />
      <div style={{ fontWeight: 600 }}>{t("console.readyTitle")}</div>
      {ready}
      {latestLog && <button type="button" className="btn-ghost" onClick={() => onPick(latestLog.name)}>{t("console.viewLastLog")}</button>}
    </>);
  }
  const d = durationParts(session.seconds);
  const cell = (label: string, value: ReactNode) => (
    <div style={{ display: "flex", flexDirection: "column", gap: 2, minWidth: 100 }}><span style={{ fontSize: 10, color: DIM }}>{label}</span><span>{value}</span></div>
  );
  return card(<>
    {session.crashed ? <Icon name="warning" size={22} style={{ color: "#FF6A1A" }} /> : <Icon name="checkCircle" size={22} style={{ color: "#7FDC6A" }} />}
    <div style={{ fontWeight: 600 }}>{t("console.lastSession")}</div>
    <div style={{ display: "flex", gap: 12 }}>
      {cell(t("console.played"), t(d.key, { s: d.s, h: d.h, m: d.m }))}
      {cell(t("console.ended"), formatRelativeTime(session.ended, locale) ?? "-")}
      {cell(t("console.result"), session.crashed
        ? <span style={{ color: "#FF6A1A" }}>{t("console.crashed")}</span>
        : <span style={{ color: "#7FDC6A" }}>{t("console.closedNormally")}</span>)}
    </div>
    <div style={{ display: "flex", gap: 8 }}>
      {latestLog && <button type="button" className="btn-ghost" onClick={() => onPick(latestLog.name)} data-testid="view-last-log">{t("console.viewLastLog")}</button>}
      {session.crashed && crashReport && <button type="button" className="btn-ghost" onClick={() => onPick(crashReport.name)} data-testid="view-crash-report">{t("console.viewCrashReport")}</button>}
    </div>
    {ready}
  </>);
}

export default function InstanceView() {
  const t = useTranslate();
  const { id = "" } = useParams();
  const instance = useAppStore((s) => s.instances.find((i) => i.id === id));
  const status = useAppStore((s) => s.instanceStatus[id] ?? "idle");
  const liveLines = useAppStore((s) => s.instanceLogs[id] ?? EMPTY);
  const liveSeq = useAppStore((s) => s.instanceLogSeq[id] ?? 0);
  const watched = useAppStore((s) => !!s.instanceWatched[id]);
  const [logs, setLogs] = useState<LogEntry[]>([]);
  const [source, setSource] = useState(LIVE);
  const [fileLines, setFileLines] = useState<string[] | null>(null);
  const [fileError, setFileError] = useState<string | null>(null);
  const [hidden, setHidden] = useState<Set<Bucket>>(new Set());
  const [search, setSearch] = useState("");
  const [confirmUpload, setConfirmUpload] = useState(false);
  const [uploading, setUploading] = useState(false);
  const [uploaded, setUploaded] = useState<string | null>(null);
  const body = useRef<HTMLDivElement>(null);
  const pick = useRef(0);

  const idle = status === "idle";
  useEffect(() => {
    let live = true;
    shell.invoke<LogEntry[]>("cmd_list_logs", { instanceId: id }).then((l) => { if (live) setLogs(Array.isArray(l) ? l : []); }).catch(() => { if (live) setLogs([]); });
    return () => { live = false; };
  }, [id, idle]);
  useEffect(() => setSource(LIVE), [id]);
  useEffect(() => { if (status === "preparing") setSource(LIVE); }, [status]);
  useEffect(() => {
    setFileError(null);
    setFileLines(null);
    if (source === LIVE) return;
    const mine = ++pick.current;
    shell.invoke<string>("cmd_read_log", { instanceId: id, name: source })
      .then((text) => { if (mine === pick.current) setFileLines(splitLines(String(text ?? ""))); })
      .catch((e) => { if (mine === pick.current) { setFileLines([]); setFileError(messageOf(e)); } });
  }, [source, id]);

  const isLive = source === LIVE;
  const lines = isLive ? liveLines : fileLines ?? EMPTY;
  const groups = useMemo(() => groupLines(lines), [lines]);
  const view = useMemo(() => visibleRows(groups, hidden, search, isLive ? liveSeq : 0), [groups, hidden, search, isLive, liveSeq]);

  useLayoutEffect(() => {
    const el = body.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [view.rows.length, source]);

  const latestLog = logs.find((l) => l.kind === "log");
  const crashReport = logs.find((l) => l.kind === "crash");
  const toggle = (b: Bucket) => setHidden((h) => { const n = new Set(h); n.has(b) ? n.delete(b) : n.add(b); return n; });

  const upload = async () => {
    setConfirmUpload(false);
    setUploading(true);
    try {
      const r = await shell.invoke<{ url: string }>("cmd_upload_log", { content: lines.join("\n") });
      setUploaded(r.url);
    } catch (e) {
      notify(t("instanceView.shareFailed", { error: messageOf(e) }), "error");
    } finally {
      setUploading(false);
    }
  };
  const copyAll = () => shell.clipboard.writeText(view.rows.map((r) => r.line).join("\n")).then(() => notify(t("instanceView.logCopied"))).catch(() => {});
  const onMenu = (e: React.MouseEvent) => {
    const selected = window.getSelection()?.toString() ?? "";
    openContextMenu(e, [
      { label: t("menu.copy"), hint: "Ctrl+C", disabled: selected.trim() === "", onClick: () => void shell.clipboard.writeText(selected).catch(() => {}) },
      { label: t("instanceView.copyAll"), disabled: view.rows.length === 0, onClick: () => void copyAll() },
      "separator",
      { label: t("instanceView.shareLog"), disabled: lines.length === 0 || uploading, onClick: () => setConfirmUpload(true) },
    ]);
  };

  let content: ReactNode;
  if (!isLive && fileError) content = <div style={{ color: "#FF6A1A" }} data-testid="log-error">{fileError}</div>;
  else if (!isLive && fileLines === null) content = <div style={{ color: DIM }}>{t("common.loading")}</div>;
  else if (isLive && lines.length === 0 && (status === "idle" || status === "importing" || status === "exporting")) {
    content = <LastSessionCard session={(instance?.lastSession as LastSession | undefined) ?? null} latestLog={latestLog} crashReport={crashReport} onPick={setSource} />;
  } else if (isLive && lines.length === 0 && status === "running" && watched) {
    content = <div style={{ color: DIM }} data-testid="console-unavailable">{t("console.notAvailable")}</div>;
  } else if (lines.length === 0) content = <div style={{ color: DIM }} data-testid="log-empty">{isLive ? t("instanceView.waitingOutput") : t("instanceView.logFileEmpty")}</div>;
  else if (view.rows.length === 0) content = <div style={{ color: DIM }} data-testid="log-empty">{search.trim() ? t("instanceView.logSearchEmpty") : t("instanceView.logFilterEmpty")}</div>;
  else content = view.rows.map((r) => <LogLine key={r.key} line={r.line} query={search} continuationLevel={r.continuationLevel} />);

  const bucketAccent: Record<Bucket, string> = { error: LEVEL_COLOURS.ERROR.accent, warn: LEVEL_COLOURS.WARN.accent, info: LEVEL_COLOURS.INFO.accent, debug: LEVEL_COLOURS.DEBUG.accent };
  return (
    <div data-screen="InstanceView" style={{ display: "flex", flexDirection: "column", gap: 8, padding: "12px 24px 24px", height: "calc(100vh - 230px)", minHeight: 320 }}>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 8, alignItems: "center" }}>
        <select className="input" title={t("instanceView.logSourceTitle")} value={source} onChange={(e) => setSource(e.target.value)} data-testid="log-source">
          <option value={LIVE}>{t("instanceView.logSourceLive")}</option>
          {logs.map((l) => <option key={l.name} value={l.name}>{l.kind === "crash" ? `${t("instanceView.logSourceCrash")} · ` : ""}{l.name.split("/").pop()}</option>)}
        </select>
        {lines.length > 0 && <span style={{ fontSize: 11, color: DIM }}>{t("instanceView.logFilterLabel")}</span>}
        {lines.length > 0 && BUCKETS.filter((b) => view.counts[b] > 0 || hidden.has(b)).map((b) => (
          <button key={b} type="button" className="btn-ghost" data-testid={`log-filter-${b}`} title={hidden.has(b) ? t("instanceView.logFilterShow") : t("instanceView.logFilterHide")}
            onClick={() => toggle(b)} style={{ fontSize: 11, padding: "2px 8px", display: "inline-flex", gap: 5, alignItems: "center", textDecoration: hidden.has(b) ? "line-through" : undefined, opacity: hidden.has(b) ? 0.45 : 1 }}>
            <span style={{ width: 6, height: 6, borderRadius: "50%", background: bucketAccent[b] }} />
            {t(`instanceView.logFilter_${b}`)} <span>{view.counts[b]}</span>
          </button>
        ))}
        <span style={{ flex: 1 }} />
        <button type="button" className="btn-ghost btn-with-icon" title={t("instanceView.shareLogTitle")} disabled={lines.length === 0 || uploading} onClick={() => setConfirmUpload(true)} data-testid="log-share">
          <Icon name="upload" size={13} />{uploading ? t("instanceView.sharing") : t("instanceView.shareLog")}
        </button>
        {search.trim() && <span style={{ fontSize: 11, color: DIM }} data-testid="log-matches">{t("instanceView.logSearchMatches", { count: view.matches })}</span>}
        <div className="search-box">
          <Icon name="search" size={13} />
          <input className="input" data-search title="Ctrl+F" spellCheck={false} value={search} placeholder={t("instanceView.logSearchPlaceholder")} onChange={(e) => setSearch(e.target.value)} data-testid="log-search" />
          {search && <button type="button" className="btn-icon" title={t("instanceView.logSearchClear")} onClick={() => setSearch("")}><Icon name="close" size={12} /></button>}
        </div>
      </div>
      <div ref={body} className="panel selectable" data-no-scroll-memory data-testid="log-body" onContextMenu={onMenu}
        style={{ flex: 1, overflow: "auto", fontFamily: "var(--font-mono)", fontSize: 12, lineHeight: 1.6, padding: 12, userSelect: "text" }}>
        {content}
      </div>
      {confirmUpload && (
        <ConfirmDialog title={t("instanceView.shareDialogTitle")} message={t("instanceView.shareDialogMessage")} confirmLabel={t("instanceView.shareDialogConfirm")}
          cancelLabel={t("common.cancel")} onConfirm={() => void upload()} onCancel={() => setConfirmUpload(false)} />
      )}
      {uploaded && <LogUploadedDialog url={uploaded} onClose={() => setUploaded(null)} />}
    </div>
  );
}
