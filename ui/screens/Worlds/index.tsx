import { useCallback, useEffect, useRef, useState } from "react";
import { activatable } from "../../app/activate";
import { useParams } from "react-router-dom";
import { ConfirmDialog, ErrorNotice, SuccessNotice, TabToolbar } from "../../app/dialogs";
import { openContextMenu } from "../../app/menu";
import { useDateLocale, useTranslate } from "../../i18n/translate";
import { shell } from "../../shell";
import { messageOf } from "../../state/errors";
import { playInstance, requestSignIn, supportsQuickPlay } from "../../state/flows";
import { nav, routes, usePageState } from "../../state/nav";
import { useAppStore } from "../../state/store";
import { Icon } from "../../style/icons";
import { formatStorageSize } from "../LauncherSettingsPage/storage";

export interface WorldDatapack {
  filename: string;
  name: string;
  description: string;
  packFormat: number | null;
  isFolder: boolean;
}

export interface WorldInfo {
  instanceId: string;
  folderName: string;
  levelName: string;
  gameMode: string;
  difficulty: string;
  hardcore: boolean;
  lastPlayed: number | null;
  versionName: string | null;
  iconB64: string | null;
  seed: string | null;
  gameDays: number | null;
  spawnX: number | null;
  spawnY: number | null;
  spawnZ: number | null;
  datapacks: WorldDatapack[];
}

export interface WorldBackup {
  name: string;
  size: number;
  created: number;
}

type Busy = "play" | "backup" | "duplicate" | "import" | "delete" | "restore" | "deleteBackup" | null;
type Pending = { kind: "deleteWorld" } | { kind: "restore"; backup: string } | { kind: "deleteBackup"; backup: string } | null;

/** The world to select after a list arrives. */
export function pickSelection(list: WorldInfo[], selected: string | null, remembered: string | null | undefined): string | null {
  if (selected && list.some((w) => w.folderName === selected)) return selected;
  if (!selected && remembered && list.some((w) => w.folderName === remembered)) return remembered;
  return list[0]?.folderName ?? null;
}

const zipFilter = (name: string) => [{ name, extensions: ["zip"] }];

function WorldIcon({ src, size }: { src: string | null; size: number }) {
  return src
    ? <img src={src} alt="" width={size} height={size} data-testid="world-icon" style={{ imageRendering: "pixelated", borderRadius: 4, flexShrink: 0 }} />
    : <span data-testid="world-placeholder" style={{ width: size, height: size, borderRadius: 4, background: "rgba(255,255,255,0.06)", display: "flex", alignItems: "center", justifyContent: "center", flexShrink: 0 }}><Icon name="mountain" size={Math.round(size / 2)} /></span>;
}

export default function Worlds() {
  const t = useTranslate();
  const locale = useDateLocale();
  const { id = "" } = useParams();
  const instance = useAppStore((s) => s.instances.find((i) => i.id === id));
  const running = useAppStore((s) => (s.instanceStatus[id] ?? "idle") !== "idle");
  const revision = useAppStore((s) => s.contentRevision[id] ?? 0);
  const [worlds, setWorlds] = useState<WorldInfo[]>([]);
  const [loading, setLoading] = useState(true);
  const [selected, setSelected] = useState<string | null>(null);
  const [backups, setBackups] = useState<WorldBackup[]>([]);
  const [busy, setBusy] = useState<Busy>(null);
  const [busyBackup, setBusyBackup] = useState<string | null>(null);
  const [removingPack, setRemovingPack] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [pending, setPending] = useState<Pending>(null);
  const [seedCopied, setSeedCopied] = useState(false);

  const remembered = usePageState(() => selectedRef.current);
  const selectedRef = useRef<string | null>(null);
  selectedRef.current = selected;
  const alive = useRef(true);
  useEffect(() => () => { alive.current = false; }, []);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const list = await shell.invoke<WorldInfo[]>("cmd_list_worlds", { instanceId: id });
      if (!alive.current) return;
      const mine = (Array.isArray(list) ? list : []).filter((w) => w.instanceId === id);
      setWorlds(mine);
      setSelected(pickSelection(mine, selectedRef.current, remembered));
    } catch (e) {
      console.error("cmd_list_worlds failed:", e);
    } finally {
      if (alive.current) setLoading(false);
    }
  }, [id, remembered]);

  useEffect(() => { void load(); }, [load, revision]);

  const loadBackups = useCallback(async (worldName: string | null) => {
    if (!worldName) {
      setBackups([]);
      return;
    }
    try {
      const list = await shell.invoke<WorldBackup[]>("cmd_list_world_backups", { instanceId: id, worldName });
      if (alive.current && selectedRef.current === worldName) setBackups(Array.isArray(list) ? list : []);
    } catch {
      if (alive.current && selectedRef.current === worldName) setBackups([]);
    }
  }, [id]);

  useEffect(() => { void loadBackups(selected); }, [selected, loadBackups]);

  const world = worlds.find((w) => w.folderName === selected) ?? null;
  const quickPlay = instance ? supportsQuickPlay(instance.minecraftVersion) : false;

  const run = async (action: NonNullable<Busy>, work: () => Promise<void>, backup: string | null = null) => {
    setBusy(action);
    setBusyBackup(backup);
    setError(null);
    setSuccess(null);
    try {
      await work();
    } catch (e) {
      if (alive.current) setError(messageOf(e));
    } finally {
      if (alive.current) {
        setBusy(null);
        setBusyBackup(null);
      }
    }
  };

  const play = (w: WorldInfo) => run("play", async () => {
    if (!instance) return;
    try {
      await playInstance(instance, { kind: "singleplayer", target: w.folderName });
    } catch (e) {
      if (messageOf(e).includes("no-account")) requestSignIn();
      else throw e;
    }
  });

  const backup = (w: WorldInfo) => run("backup", async () => {
    await shell.invoke("cmd_backup_world", { instanceId: id, worldName: w.folderName });
    if (selectedRef.current === w.folderName) await loadBackups(w.folderName);
    setSuccess(t("worlds.backupDone"));
  });

  const duplicate = (w: WorldInfo) => run("duplicate", async () => {
    const name = await shell.invoke<string>("cmd_duplicate_world", { instanceId: id, worldName: w.folderName });
    await load();
    setSuccess(t("worlds.duplicateDone", { name }));
  });

  const importWorld = () => run("import", async () => {
    const path = await shell.dialog.open({ title: t("worlds.importTitle"), filters: zipFilter("World (.zip)"), multiple: false, directory: false });
    if (typeof path !== "string") return;
    const name = await shell.invoke<string>("cmd_import_world", { instanceId: id, zipPath: path });
    await load();
    setSuccess(t("worlds.importDone", { name }));
  });

  const openFolder = (w: WorldInfo) => {
    shell.invoke("cmd_open_world_folder", { instanceId: id, worldName: w.folderName }).catch((e) => setError(messageOf(e)));
  };

  const confirm = () => {
    const p = pending;
    const w = world;
    setPending(null);
    if (!p || !w) return;
    if (p.kind === "deleteWorld") {
      void run("delete", async () => {
        await shell.invoke("cmd_delete_world", { instanceId: id, worldName: w.folderName });
        selectedRef.current = null;
        setSelected(null);
        await load();
      });
    } else if (p.kind === "restore") {
      void run("restore", async () => {
        await shell.invoke("cmd_restore_world_backup", { instanceId: id, worldName: w.folderName, backupName: p.backup });
        await load();
        setSuccess(t("worlds.restoreDone"));
      }, p.backup);
    } else {
      void run("deleteBackup", async () => {
        await shell.invoke("cmd_delete_world_backup", { instanceId: id, worldName: w.folderName, backupName: p.backup });
        await loadBackups(w.folderName);
      }, p.backup);
    }
  };

  const installPack = async (w: WorldInfo) => {
    setError(null);
    try {
      const path = await shell.dialog.open({ title: t("worlds.datapackPickTitle"), filters: zipFilter("Datapack (.zip)"), multiple: false, directory: false });
      if (typeof path !== "string") return;
      setInstalling(true);
      await shell.invoke("cmd_install_datapack", { instanceId: id, worldName: w.folderName, filePath: path });
      await load();
    } catch (e) {
      if (alive.current) setError(messageOf(e));
    } finally {
      if (alive.current) setInstalling(false);
    }
  };

  const removePack = async (w: WorldInfo, p: WorldDatapack) => {
    setRemovingPack(p.filename);
    try {
      await shell.invoke("cmd_remove_datapack", { instanceId: id, worldName: w.folderName, filename: p.filename });
      await load();
    } catch (e) {
      if (alive.current) setError(messageOf(e));
    } finally {
      if (alive.current) setRemovingPack(null);
    }
  };

  const copySeed = (seed: string) => {
    shell.clipboard.writeText(seed).catch(() => {});
    setSeedCopied(true);
    setTimeout(() => { if (alive.current) setSeedCopied(false); }, 1500);
  };

  const dateOf = (ms: number | null) => ms == null
    ? t("worlds.lastPlayedNever")
    : new Date(ms).toLocaleDateString(locale, { year: "numeric", month: "short", day: "numeric" });

  const isBusy = busy !== null;
  const spinnerOr = (action: Busy, label: string, busyLabel: string) =>
    busy === action ? <><Icon name="spinner" size={13} /> {busyLabel}</> : label;

  const menuFor = (e: React.MouseEvent, w: WorldInfo) => {
    setSelected(w.folderName);
    setError(null);
    openContextMenu(e, [
      { label: t("worlds.playBtn"), disabled: !quickPlay || running || isBusy, hint: quickPlay ? undefined : t("worlds.playUnsupportedShort"), onClick: () => void play(w) },
      "separator",
      { label: t("worlds.backupBtn"), disabled: isBusy, onClick: () => void backup(w) },
      { label: t("worlds.duplicateBtn"), disabled: running || isBusy, onClick: () => void duplicate(w) },
      { label: t("worlds.openFolderBtn"), onClick: () => openFolder(w) },
      "separator",
      { label: t("worlds.deleteBtn"), danger: true, disabled: running || isBusy, onClick: () => setPending({ kind: "deleteWorld" }) },
    ]);
  };

  const dialog = pending && world && (() => {
    if (pending.kind === "deleteWorld") return { title: t("worlds.deleteTitle"), message: t("worlds.deleteMessage", { name: world.levelName }), confirm: t("common.delete") };
    if (pending.kind === "restore") return { title: t("worlds.restoreTitle"), message: t("worlds.restoreMessage", { name: world.levelName }), confirm: t("worlds.restoreBtn") };
    return { title: t("worlds.deleteBackupTitle"), message: t("worlds.deleteBackupMessage"), confirm: t("common.delete") };
  })();

  return (
    <div data-screen="Worlds" className="screen-pad">
      <TabToolbar
        summary={loading && worlds.length === 0 ? "" : t(worlds.length === 1 ? "worlds.count_one" : "worlds.count_other", { count: worlds.length })}
        actions={<button type="button" className="btn-ghost btn-with-icon" data-testid="import-world" disabled={isBusy} onClick={() => void importWorld()}>
          {busy === "import" ? <><Icon name="spinner" size={13} /> {t("worlds.importing")}</> : <><Icon name="upload" size={13} /> {t("worlds.importBtn")}</>}
        </button>}
      />
      {/* the detail goes below the list when the two do not fit side by side (a large interface scale) */}
      <div style={{ display: "flex", flexWrap: "wrap", gap: 16, alignItems: "flex-start" }}>
        <div data-testid="world-list" style={{ width: 260, maxWidth: "100%", flexShrink: 0, display: "flex", flexDirection: "column", gap: 4 }}>
          {loading && worlds.length === 0 && <div className="page-subtitle">{t("worlds.loading")}</div>}
          {!loading && worlds.length === 0 && <div className="page-subtitle" style={{ whiteSpace: "pre-line" }} data-testid="no-worlds">{t("worlds.noWorlds")}</div>}
          {worlds.map((w) => (
            <div key={w.folderName} data-testid="world-row" data-selected={w.folderName === selected ? "1" : undefined}
              className={`instance-row${w.folderName === selected ? " nav-link-active" : ""}`}
              onClick={() => { setSelected(w.folderName); setError(null); }}
              {...activatable(() => { setSelected(w.folderName); setError(null); })} aria-pressed={w.folderName === selected}
              onContextMenu={(e) => menuFor(e, w)}
              style={{ display: "flex", gap: 8, alignItems: "center", padding: 6, cursor: "pointer", borderRadius: 6 }}>
              <WorldIcon src={w.iconB64} size={32} />
              <div style={{ minWidth: 0 }}>
                <div className="instance-row-name" style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{w.levelName}</div>
                <div className="instance-row-sub" style={{ fontSize: 11 }}>{w.gameMode} · {dateOf(w.lastPlayed)}</div>
              </div>
            </div>
          ))}
        </div>

        <div style={{ flex: "1 1 280px", minWidth: 0 }}>
          {!world ? (
            <>
              <div className="empty-state" data-testid="select-world">{t("worlds.selectWorld")}</div>
              <ErrorNotice message={error} />
            </>
          ) : (
            <div data-testid="world-detail" style={{ display: "flex", flexDirection: "column", gap: 12 }}>
              <div style={{ display: "flex", gap: 12, alignItems: "center" }}>
                <WorldIcon src={world.iconB64} size={72} />
                <div style={{ minWidth: 0 }}>
                  <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
                    <h2 className="page-title" style={{ margin: 0 }}>{world.levelName}</h2>
                    {world.hardcore && <span className="badge" style={{ color: "#e5484d" }}>{t("worlds.hardcore")}</span>}
                  </div>
                  <div className="page-subtitle">{[world.gameMode, world.difficulty, world.versionName].filter((x) => !!x).join(" · ")}</div>
                  <div className="page-subtitle" style={{ fontSize: 12 }}>{t("worlds.lastPlayed", { date: dateOf(world.lastPlayed), folder: world.folderName })}</div>
                </div>
              </div>

              <div style={{ display: "flex", gap: 18, flexWrap: "wrap", fontSize: 12 }}>
                {world.seed && (
                  <div title={t("worlds.seedCopyTitle")} data-testid="seed" style={{ cursor: "pointer" }} onClick={() => copySeed(world.seed!)}>
                    <div className="label">{seedCopied ? t("worlds.seedCopied") : t("worlds.statsSeed")}</div>
                    <div style={{ fontFamily: "'JetBrains Mono', monospace" }}>{world.seed}</div>
                  </div>
                )}
                {world.gameDays != null && (
                  <div>
                    <div className="label">{t("worlds.statsAge")}</div>
                    <div>{t("worlds.ageDays", { count: world.gameDays.toLocaleString(locale) })}</div>
                  </div>
                )}
                {world.spawnX != null && world.spawnY != null && world.spawnZ != null && (
                  <div>
                    <div className="label">{t("worlds.statsSpawn")}</div>
                    <div style={{ fontFamily: "'JetBrains Mono', monospace" }}>{world.spawnX}, {world.spawnY}, {world.spawnZ}</div>
                  </div>
                )}
              </div>

              <div style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
                <button type="button" className="btn-primary btn-with-icon" data-testid="world-play" disabled={!quickPlay || running || isBusy}
                  title={quickPlay ? undefined : t("worlds.playUnsupported")} onClick={() => void play(world)}>
                  <Icon name="play" size={13} /> {t("worlds.playBtn")}
                </button>
                <button type="button" className="btn-ghost btn-with-icon" data-testid="world-backup" disabled={isBusy}
                  title={running ? t("worlds.backupWhileRunning") : undefined} onClick={() => void backup(world)}>
                  {spinnerOr("backup", t("worlds.backupBtn"), t("worlds.backingUp"))}
                </button>
                <button type="button" className="btn-ghost btn-with-icon" data-testid="world-duplicate" disabled={running || isBusy} onClick={() => void duplicate(world)}>
                  {spinnerOr("duplicate", t("worlds.duplicateBtn"), t("worlds.duplicating"))}
                </button>
                <button type="button" className="btn-ghost" data-testid="world-open" onClick={() => openFolder(world)}>{t("worlds.openFolderBtn")}</button>
                <span style={{ flex: 1 }} />
                <button type="button" className="btn-ghost btn-with-icon" data-testid="world-delete" disabled={running || isBusy}
                  style={{ color: "#f5a524" }} onClick={() => setPending({ kind: "deleteWorld" })}>
                  {spinnerOr("delete", t("worlds.deleteBtn"), t("worlds.deleting"))}
                </button>
              </div>

              {running && <div className="page-subtitle" data-testid="running-hint" style={{ fontSize: 12 }}>{t("worlds.runningHint")}</div>}
              <SuccessNotice message={success} onDismiss={() => setSuccess(null)} />
              <ErrorNotice message={error} />

              <div className="section-heading">{t("worlds.backupsHeading")} <span className="count-pill">{backups.length}</span></div>
              {backups.length === 0 ? <div className="page-subtitle" style={{ fontSize: 12 }}>{t("worlds.noBackups")}</div> : (
                <div data-testid="backups" style={{ display: "flex", flexDirection: "column", gap: 4 }}>
                  {backups.map((b) => (
                    <div key={b.name} data-testid="backup-row" style={{ display: "flex", alignItems: "center", gap: 8, fontSize: 12 }}>
                      <span style={{ flex: 1 }}>{new Date(b.created).toLocaleString(locale, { dateStyle: "medium", timeStyle: "short" })}</span>
                      <span data-testid="backup-size">{formatStorageSize(b.size)}</span>
                      <button type="button" className="btn-ghost" data-testid="backup-restore" disabled={running || isBusy}
                        onClick={() => setPending({ kind: "restore", backup: b.name })}>
                        {busy === "restore" && busyBackup === b.name ? t("worlds.restoring") : t("worlds.restoreBtn")}
                      </button>
                      <button type="button" className="btn-icon" data-testid="backup-delete" title={t("worlds.deleteBackupTitle")} disabled={isBusy}
                        onClick={() => setPending({ kind: "deleteBackup", backup: b.name })}>
                        <Icon name={busy === "deleteBackup" && busyBackup === b.name ? "spinner" : "trash"} size={13} />
                      </button>
                    </div>
                  ))}
                </div>
              )}

              <div style={{ display: "flex", flexWrap: "wrap", alignItems: "center", gap: 8 }}>
                <div className="section-heading" style={{ flex: 1 }}>{t("worlds.datapacksHeading")} <span className="count-pill">{world.datapacks.length}</span></div>
                <button type="button" className="btn-ghost" data-testid="browse-datapacks" onClick={() => nav.to(routes.datapacks(id, world.folderName))}>
                  {t("worlds.browseModrinth")}
                </button>
                <button type="button" className="btn-ghost btn-with-icon" data-testid="install-datapack" disabled={installing} onClick={() => void installPack(world)}>
                  {installing ? <><Icon name="spinner" size={13} /> {t("worlds.installingBtn")}</> : t("worlds.installFileBtn")}
                </button>
              </div>
              {world.datapacks.length === 0 ? <div className="page-subtitle" style={{ fontSize: 12 }}>{t("worlds.noDatapacks")}</div> : (
                <div data-testid="datapacks" style={{ display: "flex", flexDirection: "column", gap: 4 }}>
                  {world.datapacks.map((p) => (
                    <div key={p.filename} data-testid="datapack-row" style={{ display: "flex", alignItems: "center", gap: 8, fontSize: 12 }}>
                      <Icon name={p.isFolder ? "folder" : "package"} size={14} />
                      <div style={{ flex: 1, minWidth: 0 }}>
                        <div>{p.name}</div>
                        <div className="page-subtitle" style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{p.description}</div>
                      </div>
                      {p.packFormat != null && <span className="page-subtitle">{t("worlds.packFormat", { n: p.packFormat })}</span>}
                      <button type="button" className="btn-icon" data-testid="datapack-remove" title={t("worlds.removeDatapackTitle")}
                        disabled={removingPack === p.filename} onClick={() => void removePack(world, p)}>
                        <Icon name="trash" size={13} />
                      </button>
                    </div>
                  ))}
                </div>
              )}
            </div>
          )}
        </div>
      </div>

      {dialog && (
        <ConfirmDialog danger title={dialog.title} message={dialog.message} confirmLabel={dialog.confirm} cancelLabel={t("common.cancel")}
          onConfirm={confirm} onCancel={() => setPending(null)} />
      )}
    </div>
  );
}
