import { useEffect, useRef, useState } from "react";
import { APP_VERSION } from "../../app/frame";
import { ConfirmDialog, ErrorNotice, PageHeader, SuccessNotice } from "../../app/dialogs";
import { useLanguageOptions, useTranslate } from "../../i18n/translate";
import { shell } from "../../shell";
import { messageOf } from "../../state/errors";
import { appStore, useAppStore } from "../../state/store";
import type { JavaSettings, LauncherSettings } from "../../state/types";
import { applyUiScale, defaultUiScale, readUiScale, uiScaleSteps } from "../../uiScale";
import JavaSettingsPanel from "../JavaSettingsPanel";
import { formatStorageSize, usagePercent, VISIBLE_INSTANCES, type CleanupResult, type DataDirInfo } from "./storage";

/** Saves the stored record with one field replaced; a failure changes nothing and says nothing. */
function saveField<K extends keyof LauncherSettings>(key: K, value: LauncherSettings[K]): void {
  const current = appStore.getState().settings;
  appStore.getState().saveSettings({ ...current, [key]: value }).catch(() => {});
}

const sectionStyle: React.CSSProperties = { display: "flex", flexDirection: "column", gap: 12, padding: 16 };

function Section({ title, children, testId }: { title: string; children: React.ReactNode; testId?: string }) {
  return (
    <section className="panel" style={sectionStyle} data-testid={testId}>
      <div className="section-heading">{title}</div>
      {children}
    </section>
  );
}

function ToggleRow({ label, desc, on, onToggle, testId }: { label: string; desc: string; on: boolean; onToggle: () => void; testId: string }) {
  return (
    <div role="switch" aria-checked={on} tabIndex={0} data-testid={testId} onClick={onToggle}
      onKeyDown={(e) => { if (e.key === " " || e.key === "Enter") { e.preventDefault(); onToggle(); } }}
      style={{ display: "flex", alignItems: "center", gap: 12, cursor: "pointer", padding: "6px 0" }}>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div>{label}</div>
        <div className="page-subtitle" style={{ fontSize: 12, whiteSpace: "normal" }}>{desc}</div>
      </div>
      <span className={`switch${on ? " switch-on" : ""}`} />
    </div>
  );
}

function UsageBar({ label, sub, bytes, total, testId }: { label: string; sub?: string | null; bytes: number; total: number; testId?: string }) {
  return (
    <div data-testid={testId} style={{ display: "flex", flexDirection: "column", gap: 3 }}>
      <div style={{ display: "flex", fontSize: 12 }}>
        <span style={{ flex: 1 }}>{label}{sub ? <span className="page-subtitle"> · {sub}</span> : null}</span>
        <span>{formatStorageSize(bytes)}</span>
      </div>
      <div className="progress-track"><div className="progress-fill" data-testid="usage-fill" style={{ width: `${usagePercent(bytes, total)}%` }} /></div>
    </div>
  );
}

function UiScaleRow() {
  const t = useTranslate();
  const [value, setValue] = useState(() => readUiScale());
  const auto = defaultUiScale();
  const first = uiScaleSteps[0];
  const last = uiScaleSteps[uiScaleSteps.length - 1];
  const apply = (v: number) => applyUiScale(v);
  return (
    <div style={{ display: "flex", flexDirection: "column", gap: 6 }}>
      <div style={{ display: "flex", gap: 8 }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div>{t("launcher.uiScaleLabel")}</div>
          <div className="page-subtitle" style={{ fontSize: 12, whiteSpace: "normal" }}>{t("launcher.uiScaleDesc")}</div>
        </div>
        <strong data-testid="ui-scale-value" style={{ flexShrink: 0 }}>{Math.round(value * 100)}%</strong>
      </div>
      <input type="range" className="ui-scale-slider" data-testid="ui-scale" min={first} max={last} step={0.25} value={value}
        onChange={(e) => setValue(parseFloat(e.target.value))}
        onPointerUp={(e) => apply(parseFloat((e.target as HTMLInputElement).value))}
        onKeyUp={(e) => apply(parseFloat((e.target as HTMLInputElement).value))} />
      <div style={{ display: "flex", justifyContent: "space-between", fontSize: 11 }}>
        {uiScaleSteps.map((s) => (
          <span key={s} style={{ fontWeight: Math.abs(s - value) < 0.001 ? 700 : 400, opacity: Math.abs(s - value) < 0.001 ? 1 : 0.6 }}>
            {Math.round(s * 100)}%{Math.abs(s - auto) < 0.001 ? " auto" : ""}
          </span>
        ))}
      </div>
    </div>
  );
}

function UpdatesRow() {
  const t = useTranslate();
  const pending = useAppStore((s) => s.pendingUpdate);
  const state = useAppStore((s) => s.updateCheckState);
  const label = pending ? t("launcher.installUpdateBtn")
    : state === "checking" ? t("launcher.checkingBtn")
    : state === "up-to-date" ? t("launcher.upToDate")
    : t("launcher.checkUpdatesBtn");
  return (
    <div style={{ display: "flex", alignItems: "center", gap: 12 }}>
      <div style={{ flex: 1 }}>
        <div>{t("launcher.versionLabel")}</div>
        <div className="page-subtitle" data-testid="version-line" style={{ fontSize: 12 }}>
          {pending ? t("launcher.versionAvailable", { version: pending.version }) : t("launcher.versionCurrent", { version: APP_VERSION })}
        </div>
      </div>
      <button type="button" className="btn-ghost" data-testid="update-check" disabled={!pending && state === "checking"}
        onClick={() => {
          // a pending update re-opens the frame's dialog through the store
          if (pending) appStore.getState().setPendingUpdate(pending);
          else void appStore.getState().checkForLauncherUpdate();
        }}>{label}</button>
    </div>
  );
}

type PendingMove = { kind: "path"; path: string } | { kind: "default" } | null;

export function StorageSection() {
  const t = useTranslate();
  const [info, setInfo] = useState<DataDirInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [showAll, setShowAll] = useState(false);
  const [pendingMove, setPendingMove] = useState<PendingMove>(null);
  const [moving, setMoving] = useState(false);
  const [progress, setProgress] = useState<{ copied: number; total: number } | null>(null);
  const [scan, setScan] = useState<CleanupResult | null>(null);
  const [busy, setBusy] = useState(false);
  const [confirmClean, setConfirmClean] = useState(false);
  const alive = useRef(true);
  useEffect(() => () => { alive.current = false; }, []);

  const loadInfo = () =>
    shell.invoke<DataDirInfo>("cmd_get_storage_info")
      .then((i) => { if (alive.current) setInfo(i); })
      .catch((e) => { if (alive.current) setError(messageOf(e)); });

  useEffect(() => { void loadInfo(); }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const choose = async () => {
    try {
      const path = await shell.dialog.open({ title: t("launcher.storageChooseTitle"), directory: true, multiple: false });
      if (typeof path === "string" && path) setPendingMove({ kind: "path", path });
    } catch (e) {
      setError(messageOf(e));
    }
  };

  const move = async (target: NonNullable<PendingMove>) => {
    setPendingMove(null);
    setMoving(true);
    setError(null);
    setSuccess(null);
    let off: (() => void) | null = null;
    let done = false;
    void shell.listen<{ copied: number; total: number }>("storage:progress", ({ payload }) => {
      if (alive.current && payload) setProgress(payload);
    }).then((u) => { if (done) u(); else off = u; });
    try {
      const newPath = await shell.invoke<string>("cmd_set_data_dir", { path: target.kind === "path" ? target.path : null });
      if (alive.current) {
        setSuccess(t("launcher.storageMoved", { path: newPath }));
        setScan(null);
        void loadInfo();
      }
    } catch (e) {
      if (alive.current) setError(messageOf(e));
    } finally {
      done = true;
      (off as (() => void) | null)?.();
      if (alive.current) {
        setMoving(false);
        setProgress(null);
      }
    }
  };

  const runScan = async () => {
    setError(null);
    setSuccess(null);
    setBusy(true);
    try {
      const r = await shell.invoke<CleanupResult>("cmd_cleanup_storage", { dryRun: true });
      if (alive.current) setScan(r);
    } catch (e) {
      if (alive.current) setError(messageOf(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const runCleanup = async () => {
    setConfirmClean(false);
    setError(null);
    setSuccess(null);
    setBusy(true);
    try {
      const r = await shell.invoke<CleanupResult>("cmd_cleanup_storage", { dryRun: false });
      if (alive.current) {
        setSuccess(t("launcher.storageCleaned", { size: formatStorageSize(r?.bytes ?? 0) }));
        setScan(null);
        void loadInfo();
      }
    } catch (e) {
      if (alive.current) setError(messageOf(e));
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const instances = info?.instances ?? [];
  const shown = showAll ? instances : instances.slice(0, VISIBLE_INSTANCES);
  const total = info?.total ?? 0;
  const instBytes = instances.reduce((n, i) => n + (i.bytes || 0), 0);
  const found = !!scan && scan.bytes > 0;
  const movePath = pendingMove ? (pendingMove.kind === "path" ? pendingMove.path : info?.defaultDir ?? "") : "";

  return (
    <Section title={t("launcher.sectionStorage")} testId="storage-section">
      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div>{t("launcher.storageLocation")}</div>
          <div className="page-subtitle" style={{ fontSize: 12, whiteSpace: "normal" }}>{t("launcher.storageLocationDesc")}</div>
          <div className="selectable" data-testid="data-dir" title={info?.dataDir} style={{ fontSize: 12, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
            {info?.dataDir ?? "…"}
          </div>
        </div>
        <button type="button" className="btn-ghost" data-testid="storage-change" disabled={moving || !info} onClick={() => void choose()}>
          {t("launcher.storageChange")}
        </button>
        {info?.isCustom && (
          <button type="button" className="btn-ghost" data-testid="storage-reset" disabled={moving} onClick={() => setPendingMove({ kind: "default" })}>
            {t("launcher.storageReset")}
          </button>
        )}
      </div>
      {moving && (
        <div data-testid="move-progress">
          <div className="page-subtitle" style={{ fontSize: 12 }}>
            {progress && progress.total > 0
              ? t("launcher.storageMovingProgress", { copied: progress.copied, total: progress.total })
              : t("launcher.storageMoving")}
          </div>
          <div className="progress-track">
            <div className="progress-fill" style={{ width: `${progress && progress.total > 0 ? Math.min(100, (progress.copied / progress.total) * 100) : 0}%` }} />
          </div>
        </div>
      )}

      <div style={{ display: "flex" }}>
        <span style={{ flex: 1 }}>{t("launcher.storageUsage")}</span>
        <strong data-testid="usage-total">{info ? formatStorageSize(info.total) : t("common.loading")}</strong>
      </div>
      {info && (
        <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
          <UsageBar label={t("launcher.storageInstances")} total={total} bytes={instBytes}
            sub={t(instances.length === 1 ? "instances.count_one" : "instances.count_other", { count: instances.length })} />
          <div style={{ display: "flex", flexDirection: "column", gap: 6, paddingLeft: 12 }} data-testid="instance-bars">
            {shown.map((i) => (
              <UsageBar key={i.id} testId="instance-bar" label={i.name} bytes={i.bytes} total={total}
                sub={i.backupBytes > 0 ? t("launcher.storageBackups", { size: formatStorageSize(i.backupBytes) }) : null} />
            ))}
            {instances.length > VISIBLE_INSTANCES && (
              <button type="button" className="btn-ghost" data-testid="show-all" style={{ alignSelf: "flex-start" }} onClick={() => setShowAll((v) => !v)}>
                {showAll ? t("launcher.storageShowLess") : t("launcher.storageShowAll", { count: instances.length })}
              </button>
            )}
          </div>
          <UsageBar label={t("launcher.storageGameFiles")} bytes={info.gameFiles} total={total} />
          <UsageBar label={t("launcher.storageJava")} bytes={info.javaRuntimes} total={total} />
          <UsageBar label={t("launcher.storageCaches")} bytes={info.caches} total={total} />
        </div>
      )}

      <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <div style={{ flex: 1, minWidth: 0 }}>
          <div>{t("launcher.storageCleanup")}</div>
          <div className="page-subtitle" data-testid="cleanup-line" style={{ fontSize: 12, whiteSpace: "normal" }}>
            {!scan ? t("launcher.storageCleanupDesc")
              : found ? t("launcher.storageCleanupFound", { size: formatStorageSize(scan.bytes), count: scan.files })
              : t("launcher.storageCleanupNothing")}
          </div>
        </div>
        {found ? (
          <button type="button" className="btn-ghost" data-testid="cleanup" disabled={busy} style={{ flexShrink: 0 }} onClick={() => setConfirmClean(true)}>
            {busy ? t("launcher.storageCleaning") : t("launcher.storageCleanupBtn")}
          </button>
        ) : (
          <button type="button" className="btn-ghost" data-testid="scan" disabled={busy || moving} style={{ flexShrink: 0 }} onClick={() => void runScan()}>
            {busy ? t("launcher.storageScanning") : t("launcher.storageScanBtn")}
          </button>
        )}
      </div>

      <SuccessNotice message={success} onDismiss={() => setSuccess(null)} />
      <ErrorNotice message={error} />

      {pendingMove && (
        <ConfirmDialog
          title={pendingMove.kind === "default" ? t("launcher.storageResetTitle") : t("launcher.storageMoveTitle")}
          message={t("launcher.storageMoveMessage", { path: movePath })}
          confirmLabel={t("launcher.storageMoveConfirm")}
          cancelLabel={t("common.cancel")}
          onConfirm={() => void move(pendingMove)}
          onCancel={() => setPendingMove(null)}
        />
      )}
      {confirmClean && scan && (
        <ConfirmDialog
          danger
          title={t("launcher.storageCleanupTitle")}
          message={t("launcher.storageCleanupMessage", { size: formatStorageSize(scan.bytes) })}
          confirmLabel={t("launcher.storageCleanupBtn")}
          cancelLabel={t("common.cancel")}
          onConfirm={() => void runCleanup()}
          onCancel={() => setConfirmClean(false)}
        />
      )}
    </Section>
  );
}

export default function LauncherSettingsPage() {
  const t = useTranslate();
  const settings = useAppStore((s) => s.settings);
  const languages = useLanguageOptions();

  return (
    <div data-screen="LauncherSettingsPage" className="screen-pad">
      <PageHeader title={t("launcher.title")} subtitle={`Morvex v${APP_VERSION}`} />
      <div style={{ maxWidth: 680, display: "flex", flexDirection: "column", gap: 18 }}>
        <Section title={t("launcher.sectionGeneral")}>
          <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
            <span style={{ flex: 1 }}>{t("launcher.languageLabel")}</span>
            <select className="input" data-testid="language" value={settings.language} onChange={(e) => saveField("language", e.target.value)}>
              {!languages.some((l) => l.code === settings.language) && <option value={settings.language}>{settings.language}</option>}
              {languages.map((l) => <option key={l.code} value={l.code}>{l.label}</option>)}
            </select>
            <button type="button" className="btn-ghost" data-testid="open-locale-dir" title={t("launcher.openLocaleDirTitle")}
              onClick={() => { shell.invoke("cmd_open_locale_dir").catch(() => {}); }}>{t("launcher.openLocaleDirBtn")}</button>
          </div>
        </Section>
        <Section title={t("launcher.sectionInterface")}>
          <UiScaleRow />
        </Section>
        <Section title={t("launcher.sectionJava")}>
          <JavaSettingsPanel settings={settings.java as JavaSettings} onChange={(java) => saveField("java", java as LauncherSettings["java"])} />
        </Section>
        <Section title={t("launcher.sectionUpdates")}>
          <UpdatesRow />
        </Section>
        <StorageSection />
        <Section title={t("launcher.sectionBehavior")}>
          <ToggleRow testId="toggle-keep-open" label={t("launcher.keepOpenLabel")} desc={t("launcher.keepOpenDesc")}
            on={settings.keepLauncherOpen} onToggle={() => saveField("keepLauncherOpen", !settings.keepLauncherOpen)} />
          <ToggleRow testId="toggle-discord" label={t("launcher.discordRpcLabel")} desc={t("launcher.discordRpcDesc")}
            on={settings.discordRpc} onToggle={() => saveField("discordRpc", !settings.discordRpc)} />
          <ToggleRow testId="toggle-mod-sides" label={t("launcher.showModSidesLabel")} desc={t("launcher.showModSidesDesc")}
            on={settings.showModSides} onToggle={() => saveField("showModSides", !settings.showModSides)} />
        </Section>
      </div>
    </div>
  );
}
