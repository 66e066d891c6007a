import { useCallback, useEffect, useRef, useState } from "react";
import { activatable } from "../../app/activate";
import { shell } from "../../shell";
import { messageOf } from "../../state/errors";
import type { JavaSettings } from "../../state/types";
import { Icon } from "../../style/icons";
import { useTranslate } from "../../i18n/translate";
import {
  downloadPercent,
  isInstalledLabel,
  javaGameRange,
  committedMemory,
  javaPresets,
  memoryBounds,
  parseExtraArgs,
  ramLevel,
  withMaxMemory,
  withMinMemory,
  type JavaDetection,
  type JavaDownloadProgress,
  type JavaInstallation,
} from "./logic";

export interface JavaSettingsPanelProps {
  settings: JavaSettings;
  onChange: (next: JavaSettings) => void;
}

const row: React.CSSProperties = { display: "flex", alignItems: "center", gap: 8 };
const badge = (color: string): React.CSSProperties => ({
  fontSize: 10, fontWeight: 600, padding: "1px 6px", borderRadius: 4, color, border: `1px solid ${color}`, letterSpacing: 0.4,
});

export default function JavaSettingsPanel({ settings, onChange }: JavaSettingsPanelProps) {
  const t = useTranslate();
  const [detection, setDetection] = useState<JavaDetection | null>(null);
  const [scanning, setScanning] = useState(false);
  const [argsText, setArgsText] = useState(settings.extraJvmArgs.join("\n"));
  const [customPath, setCustomPath] = useState("");
  const [verify, setVerify] = useState<{ ok: boolean; message: string } | null>(null);
  const [verifying, setVerifying] = useState(false);
  const [ramMb, setRamMb] = useState(0);
  const [downloads, setDownloads] = useState<Record<number, JavaDownloadProgress>>({});
  // the chosen path the last scan could not find
  const [missing, setMissing] = useState<string | null>(null);

  // scans and downloads finish later; they must act on the owner's record as it is then
  const latest = useRef({ settings, onChange });
  latest.current = { settings, onChange };
  const alive = useRef(true);
  useEffect(() => () => { alive.current = false; }, []);

  const argsKey = JSON.stringify(settings.extraJvmArgs);
  useEffect(() => setArgsText(settings.extraJvmArgs.join("\n")), [argsKey]); // eslint-disable-line react-hooks/exhaustive-deps

  const scan = useCallback(async () => {
    setScanning(true);
    try {
      const found = await shell.invoke<JavaDetection>("cmd_detect_java");
      if (!alive.current) return;
      setDetection(found);
      // a scan only looks: the record changes when the user picks something
      const path = latest.current.settings.javaPath;
      const known = (found?.installations ?? []).some((i) => i.path === path);
      if (path && !known) {
        try {
          await shell.invoke("cmd_verify_java_path", { path });
          if (alive.current) setMissing((m) => (m === path ? null : m));
        } catch {
          if (alive.current) setMissing(path);
        }
      }
    } catch {
      // the previous list stays
    } finally {
      if (alive.current) setScanning(false);
    }
  }, []);

  useEffect(() => {
    void scan();
    shell.invoke<number>("cmd_get_system_ram_mb").then((mb) => { if (alive.current && typeof mb === "number") setRamMb(mb); }).catch(() => {});
    let off: (() => void) | null = null;
    let stopped = false;
    const timers: ReturnType<typeof setTimeout>[] = [];
    void shell.listen<JavaDownloadProgress>("java:download:progress", ({ payload }) => {
      if (!payload || typeof payload.major !== "number") return;
      setDownloads((d) => ({ ...d, [payload.major]: payload }));
      if (isInstalledLabel(payload.label ?? "")) {
        timers.push(setTimeout(() => {
          if (!alive.current) return;
          setDownloads((d) => {
            const next = { ...d };
            delete next[payload.major];
            return next;
          });
          void scan();
        }, 1500));
      }
    }).then((u) => { if (stopped) u(); else off = u; });
    return () => {
      stopped = true;
      off?.();
      timers.forEach(clearTimeout);
    };
  }, [scan]);

  const download = async (major: number) => {
    setDownloads((d) => ({ ...d, [major]: { major, downloaded: 0, total: 0, label: "Starting download…" } }));
    try {
      await shell.invoke("cmd_download_java", { major });
    } catch {
      if (!alive.current) return;
      setDownloads((d) => {
        const next = { ...d };
        delete next[major];
        return next;
      });
    }
  };

  const remove = async (inst: JavaInstallation) => {
    try {
      await shell.invoke("cmd_delete_managed_java", { major: inst.major });
      void scan();
    } catch {
      // nothing changes on screen
    }
  };

  const runVerify = async () => {
    const path = customPath.trim();
    if (!path) return;
    setVerifying(true);
    setVerify(null);
    try {
      const found = await shell.invoke<JavaInstallation>("cmd_verify_java_path", { path });
      if (alive.current) setVerify({ ok: true, message: t("java.verifyOk", { msg: `Java ${found.major} (${found.version})` }) });
    } catch (e) {
      if (alive.current) setVerify({ ok: false, message: t("java.verifyFail", { msg: messageOf(e) }) });
    } finally {
      if (alive.current) setVerifying(false);
    }
  };

  const installs = detection?.installations ?? [];
  const chosenKnown = installs.some((i) => i.path === settings.javaPath);
  const gone = !!settings.javaPath && missing === settings.javaPath;
  const automatic = !settings.javaPath;
  const chooseAutomatic = () => {
    if (automatic) return;
    const { javaPath: _cleared, ...rest } = settings;
    onChange(rest as JavaSettings);
  };
  const recommended = installs.find((i) => i.path === detection?.recommended) ?? null;
  const bounds = memoryBounds(settings, ramMb);
  const commitMemory = (next: JavaSettings) => {
    const now = latest.current.settings;
    if (next.minMemoryMb !== now.minMemoryMb || next.maxMemoryMb !== now.maxMemoryMb) latest.current.onChange(next);
  };
  const level = ramLevel(settings.maxMemoryMb, ramMb);
  const barColour = level === "critical" ? "#ff8a4d" : level === "high" ? "#ffb830" : "#ff6a1a";

  return (
    <div data-testid="java-panel" style={{ display: "flex", flexDirection: "column", gap: 14 }}>
      <div style={{ ...row, justifyContent: "space-between" }}>
        <div className="label">{t("java.installationsLabel")}</div>
        <button type="button" className="btn-ghost btn-with-icon" data-testid="java-refresh" disabled={scanning} onClick={() => void scan()}>
          {scanning ? <><Icon name="spinner" size={13} /> {t("java.scanning")}</> : <><Icon name="refresh" size={13} /> {t("java.refresh")}</>}
        </button>
      </div>

      <div data-testid="java-list" style={{ display: "flex", flexDirection: "column", gap: 6 }}>
        {detection === null && <div className="page-subtitle">{t("java.scanningForJava")}</div>}
        <div className="panel" data-testid="java-auto-row" data-chosen={automatic ? "1" : undefined} aria-pressed={automatic}
          onClick={chooseAutomatic} {...activatable(chooseAutomatic)}
          style={{ cursor: "pointer", padding: "8px 10px", border: automatic ? "1px solid rgba(255,106,26,0.7)" : undefined, background: automatic ? "rgba(200,32,10,0.1)" : undefined }}>
          <div style={row}>
            <strong>{t("java.automaticLabel")}</strong>
            {recommended && <span className="page-subtitle" data-testid="java-auto-recommended">· {t("java.automaticRecommended", { major: recommended.major })}</span>}
            <span style={{ flex: 1 }} />
            {automatic && <span aria-label="chosen">✓</span>}
          </div>
          <div className="page-subtitle" style={{ fontSize: 11 }}>{t("java.automaticHint")}</div>
        </div>
        {detection !== null && installs.length === 0 && <div className="page-subtitle">{t("java.noInstallations")}</div>}
        {installs.map((inst) => {
          const chosen = inst.path === settings.javaPath;
          const range = javaGameRange(inst.major);
          return (
            <div key={inst.path} className="panel" data-testid="java-row" data-chosen={chosen ? "1" : undefined}
              onClick={() => onChange({ ...settings, javaPath: inst.path })} {...activatable(() => onChange({ ...settings, javaPath: inst.path }))} aria-pressed={chosen}
              style={{ cursor: "pointer", padding: "8px 10px", border: chosen ? "1px solid rgba(255,106,26,0.7)" : undefined, background: chosen ? "rgba(200,32,10,0.1)" : undefined }}>
              <div style={row}>
                <strong>{t("java.javaVersion", { major: inst.major })}</strong>
                <span>{inst.version}</span>
                {range && <span className="page-subtitle">· {range}</span>}
                {inst.managed && <span style={badge("#6aa9ff")}>{t("java.badgeManaged")}</span>}
                {detection?.recommended === inst.path && <span style={badge("#4cc38a")}>{t("java.badgeRecommended")}</span>}
                <span style={{ flex: 1 }} />
                {inst.managed && (
                  <button type="button" className="btn-ghost" data-testid="java-remove"
                    onClick={(e) => { e.stopPropagation(); void remove(inst); }}>{t("java.removeBtn")}</button>
                )}
                {chosen && <span aria-label="chosen">✓</span>}
              </div>
              <div className="page-subtitle selectable" style={{ fontSize: 11, wordBreak: "break-all" }}>{inst.path}</div>
            </div>
          );
        })}
        {settings.javaPath && !chosenKnown && (
          <div className="panel" data-testid="java-custom-row" data-missing={gone ? "1" : undefined}
            style={{ padding: "8px 10px", border: `1px solid ${gone ? "#e5484d" : "rgba(255,106,26,0.7)"}` }}>
            <div style={row}>
              <strong>{t("java.customLabel")}</strong>
              <span style={badge("#c9a86a")}>{t("java.badgeManual")}</span>
              {gone && <span style={badge("#e5484d")} data-testid="java-missing">{t("java.badgeMissing")}</span>}
              <span style={{ flex: 1 }} />
              <span>✓</span>
            </div>
            <div className="page-subtitle selectable" style={{ fontSize: 11, wordBreak: "break-all" }}>{settings.javaPath}</div>
            {gone && <div style={{ fontSize: 11, color: "#e5484d" }}>{t("java.missingHint")}</div>}
          </div>
        )}
      </div>

      <div className="label">{t("java.managedSection")}</div>
      <div style={{ display: "grid", gridTemplateColumns: "repeat(2, 1fr)", gap: 8 }}>
        {javaPresets.map((p) => {
          const managed = installs.find((i) => i.major === p.major && i.managed);
          const any = installs.some((i) => i.major === p.major);
          const prog = downloads[p.major];
          const downloading = !!prog && !isInstalledLabel(prog.label);
          return (
            <div key={p.major} className="panel" data-testid={`java-preset-${p.major}`} style={{ padding: 10, display: "flex", flexDirection: "column", gap: 4 }}>
              <div style={row}>
                <strong>{t(`java.slots.${p.slot}.label`)}</strong>
                {managed ? <span style={badge("#6aa9ff")}>{t("java.badgeManagedTick")}</span>
                  : any ? <span style={badge("#4cc38a")}>{t("java.badgeSystemTick")}</span> : null}
              </div>
              <div className="page-subtitle">{t(`java.slots.${p.slot}.mcRange`)}</div>
              <div className="page-subtitle" style={{ fontSize: 11 }}>{t(`java.slots.${p.slot}.hint`)}</div>
              {managed && <div style={{ fontSize: 11 }}>{managed.version}</div>}
              {prog && (
                <div>
                  <div className="progress-track"><div className="progress-fill" style={{ width: `${downloadPercent(prog)}%` }} /></div>
                  <div className="page-subtitle" style={{ fontSize: 11 }}>{prog.label}</div>
                </div>
              )}
              <button type="button" className="btn-ghost" disabled={downloading} onClick={() => void download(p.major)}>
                {downloading ? t("java.downloadingBtn", { pct: downloadPercent(prog) }) : managed ? t("java.redownloadBtn") : t("java.downloadBtn")}
              </button>
            </div>
          );
        })}
      </div>

      <div className="label">{t("java.customPathLabel")}</div>
      <div style={row}>
        <input className="input" style={{ flex: 1 }} data-testid="java-custom-path" value={customPath} placeholder={t("java.customPathPlaceholder")}
          onChange={(e) => { setCustomPath(e.target.value); setVerify(null); }} />
        <button type="button" className="btn-ghost" data-testid="java-verify" disabled={!customPath.trim() || verifying} onClick={() => void runVerify()}>
          {verifying ? t("java.checkingBtn") : t("java.verifyBtn")}
        </button>
        <button type="button" className="btn-ghost" data-testid="java-use" disabled={!customPath.trim()}
          onClick={() => { onChange({ ...settings, javaPath: customPath.trim() }); setVerify(null); }}>{t("java.useBtn")}</button>
      </div>
      {verify && <div data-testid="java-verify-result" style={{ color: verify.ok ? "#4cc38a" : "#e5484d", fontSize: 12 }}>{verify.message}</div>}

      <div style={{ display: "flex", gap: 12 }}>
        <MemoryField testid="java-min" label={t("java.minMemLabel")} value={settings.minMemoryMb} bounds={bounds.min}
          onCommit={(text) => commitMemory(withMinMemory(latest.current.settings, text))} />
        <MemoryField testid="java-max" value={settings.maxMemoryMb} bounds={bounds.max}
          minAfter={(text) => { const next = withMaxMemory(settings, text, ramMb).minMemoryMb; return next !== settings.minMemoryMb ? next : null; }}
          label={<>{t("java.maxMemLabel")}{ramMb > 0 && <> <span className="page-subtitle">{t("java.systemRam", { gb: Math.round(ramMb / 1024) })}</span></>}</>}
          onCommit={(text) => commitMemory(withMaxMemory(latest.current.settings, text, ramMb))} />
      </div>
      {ramMb > 0 && (
        <div data-testid="java-ram">
          <div className="progress-track">
            <div className="progress-fill" data-testid="java-ram-bar" style={{ width: `${Math.min(1, settings.maxMemoryMb / ramMb) * 100}%`, background: barColour }} />
          </div>
          <div style={{ ...row, fontSize: 11, marginTop: 4 }}>
            <span>{t("java.gbAllocated", { gb: (settings.maxMemoryMb / 1024).toFixed(1) })}</span>
            {level === "critical" && <span data-testid="java-ram-warning" style={{ color: "#e5484d" }}>{t("java.warnCritical")}</span>}
            {level === "high" && <span data-testid="java-ram-warning" style={{ color: "#f5a524" }}>{t("java.warnHigh")}</span>}
          </div>
        </div>
      )}

      <label style={{ display: "flex", flexDirection: "column", gap: 4 }}>
        <span className="label">{t("java.extraArgsLabel")}</span>
        <textarea className="input" rows={3} data-testid="java-args" value={argsText} placeholder={t("java.extraArgsPlaceholder")}
          onChange={(e) => setArgsText(e.target.value)}
          onBlur={() => onChange({ ...settings, extraJvmArgs: parseExtraArgs(argsText) })} />
        <span className="page-subtitle" style={{ fontSize: 11, whiteSpace: "normal" }}>{t("java.extraArgsHint")}</span>
      </label>
    </div>
  );
}

/**
 * A memory field keeps the typed text as it is while the user types; the value is clamped and
 * handed over only when committed (Enter, or leaving the field). The range below it says what
 * the text will become.
 */
function MemoryField({ testid, label, value, bounds, onCommit, minAfter }: {
  testid: string; label: React.ReactNode; value: number; bounds: [number, number]; onCommit: (text: string) => void;
  /** the minimum this text moves the other field to, or null when it stays */
  minAfter?: (text: string) => number | null;
}) {
  const t = useTranslate();
  // null while not editing: the field shows the record's value
  const [text, setText] = useState<string | null>(null);
  const [lo, hi] = bounds;
  const commit = () => {
    if (text === null) return;
    setText(null);
    onCommit(text);
  };
  const typed = text === null ? null : Number(text.trim());
  const becomes = text === null ? value : committedMemory(text, lo, hi);
  const moved = text !== null && (text.trim() === "" || typed !== becomes);
  const follows = text !== null && minAfter ? minAfter(text) : null;
  return (
    <label style={{ flex: 1, display: "flex", flexDirection: "column", gap: 4 }}>
      <span className="label">{label}</span>
      {/* text, not a number field: letters stay as typed (and save the minimum), they do not read as nothing typed */}
      <input className="input" type="text" inputMode="numeric" data-testid={testid}
        value={text ?? String(value)} onChange={(e) => setText(e.target.value)} onBlur={commit}
        onKeyDown={(e) => { if (e.key === "Enter") commit(); }} />
      <span className="page-subtitle" data-testid={`${testid}-bound`} style={{ fontSize: 11, color: moved ? "#f5a524" : undefined }}>
        {follows !== null ? t("java.memoryMinFollows", { min: lo, max: hi, memory: becomes, value: follows })
          : moved ? t("java.memoryBecomes", { min: lo, max: hi, memory: becomes }) : t("java.memoryRange", { min: lo, max: hi })}
      </span>
    </label>
  );
}
