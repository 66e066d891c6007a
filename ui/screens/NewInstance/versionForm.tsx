// Pieces shared by the new-instance form and the instance settings tab: the
// version lists with their automatic choices, the loader buttons and the icon square.
import { useEffect, useRef, useState } from "react";
import { shell } from "../../shell";
import { errorText, hostOfCommand, logFailure, messageOf, withHost } from "../../state/errors";
import { invokeNoticingNetwork } from "../../state/online";
import { useAppStore } from "../../state/store";
import { Icon } from "../../style/icons";

export interface MojangVersion {
  id: string;
  type: string;
  [key: string]: unknown;
}

export interface LoaderVersion {
  version: string;
  stable: boolean;
}

export const LOADERS = [
  { id: "vanilla", label: "Vanilla", colour: "rgba(245, 236, 214, 0.55)" },
  { id: "fabric", label: "Fabric", colour: "#8a7b71" },
  { id: "forge", label: "Forge", colour: "#5b6197" },
  { id: "quilt", label: "Quilt", colour: "#8b61b4" },
  { id: "neoforge", label: "NeoForge", colour: "#dc895c" },
] as const;

export const LOADER_COMMANDS: Record<string, string> = {
  fabric: "cmd_fetch_fabric_versions",
  forge: "cmd_fetch_forge_versions",
  quilt: "cmd_fetch_quilt_versions",
  neoforge: "cmd_fetch_neoforge_versions",
};

/** The game version the loader version list is asked for, or null for none. */
export function effectiveGameVersion(loader: string, version: string, supported: string[] | null, supportedLoading: boolean): string | null {
  if (loader === "vanilla" || supportedLoading) return null;
  if (supported && !supported.includes(version)) return null;
  return version || null;
}

/** The choice after a supported set or game list arrives: kept when offered, else the newest offered one. */
export function correctedVersion(version: string, versions: MojangVersion[], supported: string[] | null): string {
  if (!supported || supported.includes(version)) return version;
  return versions.find((v) => supported.includes(v.id))?.id ?? version;
}

export function preferredLoaderVersion(list: LoaderVersion[]): string {
  return (list.find((v) => v.stable) ?? list[0])?.version ?? "";
}

export function versionLabel(v: MojangVersion): string {
  return v.type === "release" ? v.id : `${v.id} (${v.type})`;
}

/** Hex colour at a given opacity, for the selected loader's background. */
export function tint(colour: string, alpha: number): string {
  const m = /^#([0-9a-f]{6})$/i.exec(colour);
  if (!m) return "transparent";
  const n = parseInt(m[1], 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}

export interface VersionFormOptions {
  mode: "new" | "settings";
  /** Settings form: called when the loader version was picked automatically instead of the current one. */
  onAutoLoaderVersion?: (previous: string, next: string) => void;
}

export function useVersionForm({ mode, onAutoLoaderVersion }: VersionFormOptions) {
  const onlineRevision = useAppStore((s) => s.onlineRevision);
  const reconnect = mode === "new" ? onlineRevision : 0;
  const [versions, setVersions] = useState<MojangVersion[]>([]);
  const [versionsLoading, setVersionsLoading] = useState(false);
  const [snapshots, setSnapshots] = useState(false);
  const [version, setVersion] = useState("");
  const [loader, setLoader] = useState<string>("vanilla");
  const [supported, setSupported] = useState<string[] | null>(null);
  const [supportedFetching, setSupportedLoading] = useState(false);
  // the loader the current supported set was answered for; until it matches, the set counts as loading
  const [supportedFor, setSupportedFor] = useState("vanilla");
  const [loaderVersions, setLoaderVersions] = useState<LoaderVersion[]>([]);
  const [loaderLoading, setLoaderLoading] = useState(false);
  const [loaderVersion, setLoaderVersion] = useState("");
  const [error, setError] = useState<string | null>(null);
  // a failed list, kept apart from an empty one: its text (the client's own), and for the loader
  // versions whether what came is the list kept on this PC
  const [supportedFailure, setSupportedFailure] = useState<string | null>(null);
  const [loaderFailure, setLoaderFailure] = useState<{ text: string | null; kept: boolean } | null>(null);
  const [retries, setRetries] = useState(0);

  const latest = useRef({ loaderVersion, onAutoLoaderVersion });
  latest.current = { loaderVersion, onAutoLoaderVersion };
  const seq = useRef({ versions: 0, supported: 0, loader: 0 });

  useEffect(() => {
    const n = ++seq.current.versions;
    setVersionsLoading(true);
    shell.invoke<MojangVersion[]>("cmd_fetch_vanilla_versions", { includeSnapshots: snapshots })
      .then((list) => {
        if (n !== seq.current.versions) return;
        const l = Array.isArray(list) ? list : [];
        setVersions(l);
        if (mode === "new") {
          setVersion(l[0]?.id ?? "");
          setError(null);
        }
      })
      .catch((e) => {
        if (n !== seq.current.versions) return;
        logFailure("cmd_fetch_vanilla_versions", e, hostOfCommand("cmd_fetch_vanilla_versions"));
        setError(withHost(e, hostOfCommand("cmd_fetch_vanilla_versions")));
      })
      .finally(() => { if (n === seq.current.versions) setVersionsLoading(false); });
  }, [snapshots, reconnect, mode]);

  useEffect(() => {
    const n = ++seq.current.supported;
    if (loader === "vanilla") {
      setSupported(null);
      setSupportedFor(loader);
      setSupportedLoading(false);
      return;
    }
    setSupportedLoading(true);
    const settle = (list: string[] | null) => {
      if (n !== seq.current.supported) return;
      setSupported(list);
      setSupportedFor(loader);
      setSupportedLoading(false);
    };
    setSupportedFailure(null);
    shell.invoke<string[]>("cmd_fetch_loader_game_versions", { loader })
      .then((list) => settle(Array.isArray(list) ? list : null))
      .catch((e) => {
        if (n !== seq.current.supported) return;
        logFailure("cmd_fetch_loader_game_versions", e, hostOfCommand("cmd_fetch_loader_game_versions", { loader }));
        setSupportedFailure(messageOf(e));
        // no set: the game versions stay unlisted rather than all offered as if the loader took them
        settle([]);
      });
  }, [loader, reconnect, retries]);

  const supportedLoading = supportedFetching || (loader !== "vanilla" && supportedFor !== loader);

  useEffect(() => {
    if (supportedLoading) return;
    setVersion((v) => correctedVersion(v, versions, supported));
  }, [supported, versions, supportedLoading]);

  const effective = supportedFailure !== null ? null : effectiveGameVersion(loader, version, supported, supportedLoading);

  useEffect(() => {
    const n = ++seq.current.loader;
    setLoaderFailure(null);
    if (!effective) {
      setLoaderVersions([]);
      setLoaderLoading(false);
      if (mode === "new") setLoaderVersion("");
      return;
    }
    const cmd = LOADER_COMMANDS[loader];
    if (!cmd) return;
    setLoaderLoading(true);
    invokeNoticingNetwork<LoaderVersion[]>(cmd, { minecraftVersion: effective })
      .then(({ value: answer, networkFailed }) => {
        if (n !== seq.current.loader) return;
        const list = Array.isArray(answer) ? answer : [];
        // the server could not be reached: what came is what this PC kept (no text of its own)
        if (networkFailed) setLoaderFailure({ text: null, kept: true });
        setLoaderVersions(list);
        if (mode === "new") {
          setLoaderVersion(preferredLoaderVersion(list));
          return;
        }
        const current = latest.current.loaderVersion;
        if (list.some((v) => v.version === current)) return;
        const next = preferredLoaderVersion(list);
        setLoaderVersion(next);
        latest.current.onAutoLoaderVersion?.(current, next);
      })
      .catch((e) => {
        if (n !== seq.current.loader) return;
        logFailure(cmd, e, hostOfCommand(cmd));
        setLoaderFailure({ text: messageOf(e), kept: false });
        setLoaderVersions([]);
        setLoaderVersion("");
      })
      .finally(() => { if (n === seq.current.loader) setLoaderLoading(false); });
    // the loader is part of the key through `effective` changing with it only sometimes
  }, [effective, loader, reconnect, mode, retries]);

  const offered = supported ? versions.filter((v) => supported.includes(v.id)) : versions;
  // what the loader row says went wrong, with the server asked; none while a list is loading
  const failure = loader === "vanilla" || supportedLoading || loaderLoading ? null
    : supportedFailure !== null ? { text: supportedFailure, host: hostOfCommand("cmd_fetch_loader_game_versions", { loader }), kept: false }
    : loaderFailure && { ...loaderFailure, host: hostOfCommand(LOADER_COMMANDS[loader] ?? "") };
  // nothing to create from: a failed list with no loader version kept on this PC
  const blocked = failure !== null && (!failure.kept || loaderVersions.length === 0);
  const retry = () => setRetries((r) => r + 1);

  return {
    versions, versionsLoading, snapshots, setSnapshots, version, setVersion, loader, setLoader,
    supported, supportedLoading, loaderVersions, loaderLoading, loaderVersion, setLoaderVersion,
    offered, error, setError, failure, blocked, retry,
  };
}

export type VersionForm = ReturnType<typeof useVersionForm>;

/** The three version rows; `ns` is the text section ("newInstance" or "instanceSettings"). */
export function VersionControls({ form, ns, t, offlineNote }: {
  form: VersionForm;
  ns: "newInstance" | "instanceSettings";
  t: (key: string, params?: Record<string, unknown>) => string;
  offlineNote?: string | null;
}) {
  const f = form;
  return (
    <>
      <div className="form-field" style={{ display: "flex", flexDirection: "column", gap: 4 }}>
        <div style={{ display: "flex", flexWrap: "wrap", alignItems: "center", columnGap: 8, rowGap: 2 }}>
          <span className="label">{t(`${ns}.minecraftVersionLabel`)}</span>
          {f.supported && !f.failure && (
            <span className="page-subtitle" data-testid="supported-count" style={{ fontSize: 11, flexShrink: 0, overflow: "visible" }}>
              {t(`${ns}.supportedByLoader`, { count: f.offered.length, loader: loaderLabel(f.loader) })}
            </span>
          )}
          <span style={{ flex: 1 }} />
          <label style={{ display: "flex", alignItems: "center", gap: 4, fontSize: 12 }}>
            <input type="checkbox" data-testid="show-snapshots" checked={f.snapshots} onChange={(e) => f.setSnapshots(e.target.checked)} />
            {t(`${ns}.showSnapshots`)}
          </label>
        </div>
        {offlineNote && <div className="offline-note">{offlineNote}</div>}
        {f.versionsLoading && f.versions.length === 0 ? (
          <div className="page-subtitle">{t(`${ns}.loadingVersions`)}</div>
        ) : (
          <select className="input" data-testid="game-version" value={f.version} onChange={(e) => f.setVersion(e.target.value)}>
            {f.offered.length === 0 && <option value="" />}
            {!f.offered.some((v) => v.id === f.version) && f.version && <option value={f.version}>{f.version}</option>}
            {f.offered.map((v) => <option key={v.id} value={v.id}>{versionLabel(v)}</option>)}
          </select>
        )}
      </div>

      <div style={{ display: "flex", flexDirection: "column", gap: 4 }}>
        <span className="label">{t(`${ns}.modLoaderLabel`)}</span>
        <div style={{ display: "flex", gap: 6, flexWrap: "wrap" }} role="radiogroup">
          {LOADERS.map((l) => {
            const on = f.loader === l.id;
            return (
              <button key={l.id} type="button" role="radio" aria-checked={on} data-testid={`loader-${l.id}`}
                className="btn-ghost" onClick={() => f.setLoader(l.id)}
                style={on ? { borderColor: l.colour, color: l.colour, background: l.id === "vanilla" ? "transparent" : tint(l.colour, 0.15) } : undefined}>
                {l.label}
              </button>
            );
          })}
        </div>
      </div>

      {f.loader !== "vanilla" && (
        <div style={{ display: "flex", flexDirection: "column", gap: 4 }}>
          <span className="label">{t(`${ns}.loaderVersionLabel`)}</span>
          {f.loaderLoading || f.supportedLoading ? (
            <div className="page-subtitle" data-testid="loader-loading">{t(`${ns}.loadingLoaderVersions`, { loader: f.loader })}</div>
          ) : f.failure && f.loaderVersions.length === 0 ? (
            <LoaderFailure form={f} ns={ns} t={t} />
          ) : f.loaderVersions.length === 0 ? (
            <div data-testid="no-loader-versions" style={{ color: "#f0a04b", fontSize: 12 }}>
              {t(`${ns}.noLoaderVersions`, { loader: f.loader, version: f.version })}
            </div>
          ) : (
            <select className="input" data-testid="loader-version" value={f.loaderVersion} onChange={(e) => f.setLoaderVersion(e.target.value)}>
              {!f.loaderVersions.some((v) => v.version === f.loaderVersion) && <option value={f.loaderVersion}>{f.loaderVersion}</option>}
              {f.loaderVersions.map((v) => (
                <option key={v.version} value={v.version}>{v.version}{v.stable ? "" : t(`${ns}.versionUnstable`)}</option>
              ))}
            </select>
          )}
          {f.failure && f.loaderVersions.length > 0 && <LoaderFailure form={f} ns={ns} t={t} />}
        </div>
      )}
    </>
  );
}

function loaderLabel(id: string): string {
  return LOADERS.find((l) => l.id === id)?.label ?? id;
}

/** A loader list that could not be loaded: in words, with the server's name where it matters, and Retry. */
function LoaderFailure({ form: f, ns, t }: { form: VersionForm; ns: "newInstance" | "instanceSettings"; t: (key: string, params?: Record<string, unknown>) => string }) {
  if (!f.failure) return null;
  return (
    <div className="notice notice-error" role="alert" data-testid="loader-versions-failed" style={{ flexDirection: "column", alignItems: "flex-start", gap: 6 }}>
      <span className="selectable">{t(`${ns}.loaderVersionsFailed`, { loader: loaderLabel(f.loader) })} {f.failure.text === null ? t("offline.error") : errorText(f.failure.text, f.failure.host)}</span>
      <button type="button" className="btn-ghost" data-testid="loader-versions-retry" onClick={f.retry}>{t("common.retry")}</button>
    </div>
  );
}

/** The 64 px icon square with its file dialog and "Remove". */
export function IconPicker({ icon, onIcon, onError, title, removeLabel, dialogTitle = "Select Icon" }: {
  icon: string | null;
  onIcon: (icon: string | null) => void;
  onError: (text: string) => void;
  title: string;
  removeLabel: string;
  dialogTitle?: string;
}) {
  const [hover, setHover] = useState(false);
  const pick = async () => {
    try {
      const path = await shell.dialog.open({
        title: dialogTitle,
        filters: [{ name: "Image", extensions: ["png", "jpg", "jpeg", "gif", "webp"] }],
        multiple: false,
        directory: false,
      });
      if (typeof path !== "string") return;
      const url = await shell.invoke<string>("cmd_read_image_b64", { path });
      onIcon(url);
    } catch (e) {
      onError(messageOf(e));
    }
  };
  return (
    <div style={{ display: "flex", flexDirection: "column", alignItems: "flex-start", gap: 4 }}>
      <button type="button" data-testid="icon-picker" title={title} onClick={() => void pick()}
        onMouseEnter={() => setHover(true)} onMouseLeave={() => setHover(false)}
        style={{ width: 64, height: 64, borderRadius: 10, position: "relative", overflow: "hidden", padding: 0, border: "1px solid rgba(255,255,255,0.12)", background: "rgba(255,255,255,0.04)", cursor: "pointer", display: "flex", alignItems: "center", justifyContent: "center" }}>
        {icon ? <img src={icon} alt="" data-testid="icon-image" style={{ width: "100%", height: "100%", objectFit: "cover" }} /> : <Icon name="picture" size={24} />}
        {hover && (
          <span style={{ position: "absolute", inset: 0, background: "rgba(0,0,0,0.5)", display: "flex", alignItems: "center", justifyContent: "center" }}>
            <Icon name="upload" size={20} />
          </span>
        )}
      </button>
      {icon && <button type="button" className="btn-ghost" data-testid="icon-remove" style={{ fontSize: 11, padding: "2px 8px" }} onClick={() => onIcon(null)}>{removeLabel}</button>}
    </div>
  );
}
