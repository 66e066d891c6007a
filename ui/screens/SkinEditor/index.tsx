import { useCallback, useEffect, useRef, useState } from "react";
import { ConfirmDialog, PageHeader } from "../../app/dialogs";
import { openContextMenu, openMenuAt, type MenuEntry } from "../../app/menu";
import { keysReach } from "../../app/layers";
import { useTranslate } from "../../i18n/translate";
import { shell } from "../../shell";
import { errorText, messageOf } from "../../state/errors";
import { SKIN_FILE_EVENT, setDiscordActivity } from "../../state/flows";
import { usePageState } from "../../state/nav";
import { notify } from "../../state/notify";
import { useOnReconnect } from "../../state/online";
import { appStore, useAppStore } from "../../state/store";
import type { SavedSkin } from "../../state/types";
import { Icon } from "../../style/icons";
import { SkinHead } from "../../style/SkinHead";
import { readUiScale } from "../../uiScale";
import { fitViewer, hasDrawn, makeViewer, pngUrl, showCape, showSkin, stowViewer, turnToBack } from "./modelViewer";
import { decodeSkin, detectSlimArms, exportFileName, fileBaseName, sameSkin, saveName, withoutPng } from "./skins";

// The profile's service: named for a failure whose text carries no address.
const SKIN_HOST = "api.minecraftservices.com";

interface ProfileSkin { id: string; state: string; url: string; variant: string }
interface ProfileCape { id: string; state: string; url: string; alias?: string | null }
interface McProfile { id: string; name: string; skins: ProfileSkin[]; capes: ProfileCape[]; cached?: boolean }

export interface StageSkin { name: string; b64: string; slim: boolean; capeId: string; savedId: string | null }

/** The skin's flat front view: 16 × 32 skin pixels at 4 × 4 each. */
export function FlatSkinPreview({ b64, slim }: { b64: string; slim: boolean }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const img = new Image();
    img.onload = () => {
      const ctx = ref.current?.getContext("2d");
      if (!ctx) return;
      ctx.imageSmoothingEnabled = false;
      ctx.clearRect(0, 0, 64, 128);
      const A = slim ? 3 : 4;
      const full = img.naturalHeight >= 64;
      const put = (sx: number, sy: number, w: number, h: number, dx: number, dy: number, mirror = false) => {
        if (mirror) {
          ctx.save();
          ctx.translate((dx + w) * 4, dy * 4);
          ctx.scale(-1, 1);
          ctx.drawImage(img, sx, sy, w, h, 0, 0, w * 4, h * 4);
          ctx.restore();
        } else {
          ctx.drawImage(img, sx, sy, w, h, dx * 4, dy * 4, w * 4, h * 4);
        }
      };
      put(8, 8, 8, 8, 4, 0);
      put(20, 20, 8, 12, 4, 8);
      put(44, 20, A, 12, 4 - A, 8);
      put(4, 20, 4, 12, 4, 20);
      if (full) {
        put(36, 52, A, 12, 12, 8);
        put(20, 52, 4, 12, 8, 20);
      } else {
        put(44, 20, A, 12, 12, 8, true);
        put(4, 20, 4, 12, 8, 20, true);
      }
      put(40, 8, 8, 8, 4, 0);
      if (full) {
        put(20, 36, 8, 12, 4, 8);
        put(44, 36, A, 12, 4 - A, 8);
        put(52, 52, A, 12, 12, 8);
        put(4, 36, 4, 12, 4, 20);
        put(4, 52, 4, 12, 8, 20);
      }
    };
    img.src = pngUrl(b64);
  }, [b64, slim]);
  return <canvas ref={ref} width={64} height={128} style={{ imageRendering: "pixelated", width: 64, height: 128 }} />;
}

type ModelProps = { b64: string; slim: boolean; cape: string | null; capeTurns: number };

const modelRatio = () => Math.min((window.devicePixelRatio || 1) * readUiScale() * 2, 4);

// One viewer for the page's life, moved into each new visit of the screen: a released viewer's
// WebGL context and drawing buffers stay until the engine collects the canvas, which the page
// cannot ask for, so a viewer per visit grew the web process with every visit.
let keptViewer: import("skinview3d").SkinViewer | null = null;

/** Whether the window is shown and has the focus. */
function useWindowActive(): boolean {
  const [focused, setFocused] = useState(true);
  const [shown, setShown] = useState(() => document.visibilityState !== "hidden");
  useEffect(() => {
    let stopped = false;
    let off: (() => void) | null = null;
    void shell.window.onFocusChanged(setFocused).then((u) => { if (stopped) u(); else off = u; });
    const seen = () => setShown(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", seen);
    return () => { stopped = true; off?.(); document.removeEventListener("visibilitychange", seen); };
  }, []);
  return focused && shown;
}

/** The rotating player model, drawn in the page; marked `data-drawn` once the model is painted. */
export function SkinModelView({ b64, slim, cape, capeTurns }: ModelProps) {
  const box = useRef<HTMLDivElement>(null);
  const viewer = useRef<import("skinview3d").SkinViewer | null>(null);
  const [ready, setReady] = useState(0);
  const [drawn, setDrawn] = useState(false);
  const active = useWindowActive();
  useEffect(() => {
    let gone = false;
    let observer: ResizeObserver | null = null;
    void import("skinview3d").then((sv) => {
      if (gone || !box.current) return;
      const size = () => [box.current?.clientWidth || 240, box.current?.clientHeight || 340] as const;
      const v = keptViewer ?? (keptViewer = makeViewer(sv, ...size(), modelRatio()));
      v.resetCameraPose();
      box.current.appendChild(v.canvas);
      v.renderPaused = false;
      viewer.current = v;
      const fit = () => fitViewer(v, ...size(), modelRatio());
      fit();
      observer = new ResizeObserver(fit);
      observer.observe(box.current);
      setReady((n) => n + 1);
    }).catch(() => {});
    return () => {
      gone = true;
      observer?.disconnect();
      const v = viewer.current;
      if (v) stowViewer(v);
      viewer.current = null;
    };
  }, []);
  useEffect(() => {
    const v = viewer.current;
    if (!v) return;
    let gone = false;
    let frame = 0;
    // the kept viewer still shows the last visit's skin
    void showSkin(v, b64, slim).then(() => {
      let tries = 60;
      const look = () => {
        if (gone) return;
        if (hasDrawn(v)) setDrawn(true);
        else if (tries-- > 0) frame = requestAnimationFrame(look);
      };
      if (!gone) frame = requestAnimationFrame(look);
    });
    return () => { gone = true; cancelAnimationFrame(frame); };
  }, [b64, slim, ready]);
  // Each frame of the turning model is drawn in software on most machines, a core or two: none is
  // drawn while no one can see it.
  useEffect(() => {
    if (viewer.current) viewer.current.renderPaused = !active;
  }, [active, ready]);
  useEffect(() => {
    if (viewer.current) showCape(viewer.current, cape);
  }, [cape, ready]);
  useEffect(() => {
    if (viewer.current && capeTurns !== 0) turnToBack(viewer.current);
  }, [capeTurns]);
  return <div ref={box} data-testid="skin-model" data-drawn={drawn ? "" : undefined} style={{ width: "100%", height: 340 }} />;
}

export default function SkinEditor() {
  const t = useTranslate();
  const auth = useAppStore((s) => s.auth);
  const offlineAccount = useAppStore((s) => s.accounts.find((a) => a.isSelected)?.offline ?? false);
  const online = useAppStore((s) => s.online);
  const saved = useAppStore((s) => s.savedSkins);
  const [profile, setProfile] = useState<McProfile | null>(null);
  const [currentB64, setCurrentB64] = useState("");
  const [loadState, setLoadState] = useState<"loading" | "ready" | "failed">("loading");
  const [loadError, setLoadError] = useState("");
  const editRef = useRef<StageSkin | null>(null);
  const restored = usePageState<StageSkin | null>(() => editRef.current);
  const [edit, setEdit] = useState<StageSkin | null>(restored ?? null);
  editRef.current = edit;
  const [wearingId, setWearingId] = useState<string | null>(null);
  const [editMatches, setEditMatches] = useState<string | null>(null);
  const [applying, setApplying] = useState(false);
  const [saving, setSaving] = useState(false);
  const [deleteCandidate, setDeleteCandidate] = useState<SavedSkin | null>(null);
  const [capeTurns, setCapeTurns] = useState(0);
  const nameRef = useRef<HTMLInputElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const loadSeq = useRef(0);
  const alive = useRef(true);
  useEffect(() => () => { alive.current = false; }, []);

  const usable = !!auth && !offlineAccount;
  const capeIds = new Set((profile?.capes ?? []).map((c) => c.id));
  const capeOf = (id: string | null | undefined) => (id && capeIds.has(id) ? id : "");

  const load = useCallback(async () => {
    if (!usable) return;
    const n = ++loadSeq.current;
    setLoadState("loading");
    try {
      const p = await shell.invoke<McProfile>("cmd_get_minecraft_profile");
      const active = (p.skins ?? []).find((s) => s.state === "ACTIVE");
      const current = active ? await shell.invoke<string>("cmd_fetch_skin", { url: active.url }) : "";
      const capes = await Promise.all((p.capes ?? []).map(async (c) => {
        try {
          return { ...c, url: `data:image/png;base64,${await shell.invoke<string>("cmd_fetch_skin", { url: c.url })}` };
        } catch {
          return c;
        }
      }));
      if (!alive.current || n !== loadSeq.current) return;
      setProfile({ ...p, capes });
      setCurrentB64(current ?? "");
      setLoadState("ready");
    } catch (e) {
      if (!alive.current || n !== loadSeq.current) return;
      setLoadError(messageOf(e));
      setLoadState("failed");
    }
  }, [usable]);

  const accountKey = `${auth?.uuid ?? ""}|${offlineAccount}`;
  const firstAccount = useRef(accountKey);
  useEffect(() => {
    if (firstAccount.current !== accountKey) setEdit(null);
    firstAccount.current = accountKey;
    void load();
  }, [accountKey, load]);
  useOnReconnect(() => { void load(); });

  useEffect(() => {
    setDiscordActivity("skins");
    void appStore.getState().loadSavedSkins();
    return () => setDiscordActivity("idle");
  }, []);

  // which saved skin is worn
  useEffect(() => {
    let stale = false;
    void (async () => {
      let found: string | null = null;
      if (currentB64) {
        for (const s of saved) {
          if (await sameSkin(s.skinDataB64, currentB64)) { found = s.id; break; }
        }
      }
      if (!stale) setWearingId(found);
    })();
    return () => { stale = true; };
  }, [currentB64, saved]);

  useEffect(() => {
    let stale = false;
    if (!edit || !currentB64) { setEditMatches(null); return; }
    void sameSkin(edit.b64, currentB64).then((same) => { if (!stale) setEditMatches(same ? edit.b64 : null); });
    return () => { stale = true; };
  }, [edit, currentB64]);

  const activeSkin = profile?.skins?.find((s) => s.state === "ACTIVE");
  const current: StageSkin | null = profile && currentB64 ? {
    name: saved.find((s) => s.id === wearingId)?.name ?? t("skinEditor.currentSkin"),
    b64: currentB64,
    slim: (activeSkin?.variant ?? "").toUpperCase() === "SLIM",
    capeId: profile.capes.find((c) => c.state === "ACTIVE")?.id ?? "",
    savedId: wearingId,
  } : null;
  const stage = edit ?? current;
  const stageIsWorn = !!stage && (stage.b64 === currentB64 || stage.b64 === editMatches);
  const hasChanges = !!stage && !!current && (!stageIsWorn || stage.slim !== current.slim || stage.capeId !== current.capeId);
  const stageSaved = stage?.savedId ? saved.find((s) => s.id === stage.savedId) ?? null : null;
  const savedDiffers = !!stageSaved && !!stage && (stageSaved.slim !== stage.slim || capeOf(stageSaved.capeId) !== stage.capeId);

  const change = (patch: Partial<StageSkin>) => setEdit((e) => {
    const from = e ?? stage;
    return from ? { ...from, ...patch } : e;
  });

  const chooseSaved = (s: SavedSkin) => setEdit({ name: s.name, b64: s.skinDataB64, slim: s.slim, capeId: capeOf(s.capeId), savedId: s.id });

  const tryOn = async (b64: string, file: string) => {
    const img = await decodeSkin(b64);
    if (!img) { notify(t("skinEditor.errorNotImage"), "error"); return; }
    if (img.width !== 64 || (img.height !== 64 && img.height !== 32)) { notify(t("skinEditor.errorBadDimensions"), "error"); return; }
    for (const s of saved) {
      if (await sameSkin(s.skinDataB64, b64)) { chooseSaved(s); return; }
    }
    setEdit({ name: withoutPng(file), b64, slim: detectSlimArms(img), capeId: stage?.capeId ?? "", savedId: null });
  };
  const tryOnRef = useRef(tryOn);
  tryOnRef.current = tryOn;

  useEffect(() => {
    const onFile = (e: Event) => {
      const path = String((e as CustomEvent).detail ?? "");
      shell.invoke<string>("cmd_read_skin_file", { path })
        .then((b64) => tryOnRef.current(b64, fileBaseName(path)))
        .catch((err) => notify(messageOf(err), "error"));
    };
    window.addEventListener(SKIN_FILE_EVENT, onFile);
    return () => window.removeEventListener(SKIN_FILE_EVENT, onFile);
  }, []);

  const onPicked = (file: File | undefined) => {
    if (!file) return;
    const reader = new FileReader();
    reader.onload = () => {
      const text = String(reader.result ?? "");
      const i = text.indexOf("base64,");
      if (i < 0) { notify(t("skinEditor.errorNotImage"), "error"); return; }
      void tryOn(text.slice(i + 7), file.name);
    };
    reader.onerror = () => notify(t("skinEditor.errorNotImage"), "error");
    reader.readAsDataURL(file);
  };

  const apply = async (target: StageSkin) => {
    if (!current) return;
    setApplying(true);
    try {
      const imageChanged = !(await sameSkin(target.b64, current.b64)) || target.slim !== current.slim;
      if (imageChanged) await shell.invoke("cmd_upload_skin", { slim: target.slim, skinDataB64: target.b64 });
      if (target.capeId !== current.capeId) await shell.invoke("cmd_set_active_cape", { capeId: target.capeId });
      if (target.savedId) {
        await shell.invoke("cmd_update_saved_skin", { id: target.savedId, name: target.name, slim: target.slim, skinDataB64: target.b64, capeId: target.capeId || null });
        await appStore.getState().loadSavedSkins();
      }
      await load();
      if (alive.current) setEdit(null);
      notify(t("skinEditor.applied"), "success");
    } catch (e) {
      notify(t("skinEditor.applyFailed", { error: messageOf(e) }), "error");
      await load().catch(() => {});
    } finally {
      if (alive.current) setApplying(false);
    }
  };

  const save = async () => {
    if (!stage || !auth) return;
    const name = saveName(stage.name, t("skinEditor.currentSkin"), auth.username);
    setSaving(true);
    try {
      if (stageSaved) {
        await shell.invoke("cmd_update_saved_skin", { id: stageSaved.id, name, slim: stage.slim, skinDataB64: stage.b64, capeId: stage.capeId || null });
        await appStore.getState().loadSavedSkins();
      } else {
        const made = await shell.invoke<SavedSkin>("cmd_save_skin", { name, slim: stage.slim, skinDataB64: stage.b64, capeId: stage.capeId || null });
        await appStore.getState().loadSavedSkins();
        if (alive.current) setEdit({ ...stage, name, savedId: made?.id ?? null });
      }
      notify(t("skinEditor.saved", { name }), "success");
    } catch (e) {
      notify(messageOf(e), "error");
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const rename = async () => {
    if (!stage) return;
    const name = stage.name.trim();
    if (!name) {
      change({ name: stageSaved?.name ?? current?.name ?? "" });
      return;
    }
    if (stageSaved && stageSaved.name !== name) {
      try {
        await shell.invoke("cmd_update_saved_skin", { id: stageSaved.id, name, slim: stageSaved.slim, skinDataB64: stageSaved.skinDataB64, capeId: stageSaved.capeId ?? null });
        await appStore.getState().loadSavedSkins();
      } catch (e) {
        notify(messageOf(e), "error");
      }
    }
  };

  const exportSkin = async (name: string, b64: string) => {
    try {
      const dest = await shell.dialog.save({ defaultPath: exportFileName(name), filters: [{ name: "PNG", extensions: ["png"] }] });
      if (!dest) return;
      await shell.invoke("cmd_export_skin", { destPath: dest, skinDataB64: b64 });
      notify(t("skinEditor.exported", { name }), "success");
    } catch (e) {
      notify(messageOf(e), "error");
    }
  };

  const remove = async (s: SavedSkin) => {
    setDeleteCandidate(null);
    try {
      await shell.invoke("cmd_delete_saved_skin", { id: s.id });
      await appStore.getState().loadSavedSkins();
      if (alive.current && editRef.current?.savedId === s.id) setEdit(null);
    } catch (e) {
      notify(messageOf(e), "error");
    }
  };

  // Escape goes back to what is worn, unless typing or a dialog is open
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || !hasChanges || deleteCandidate) return;
      const el = e.target as HTMLElement | null;
      if (el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable)) return;
      if (document.querySelector(".modal-overlay") || !keysReach(null)) return;
      setEdit(null);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [hasChanges, deleteCandidate]);

  if (!usable) {
    return (
      <div data-screen="SkinEditor" className="screen-pad">
        <PageHeader title={t("skinEditor.title")} />
        <div className="empty-state" data-testid="skins-sign-in">{t("skinEditor.signInPrompt")}</div>
      </div>
    );
  }

  const menuItems = (s: SavedSkin): MenuEntry[] => [
    { label: t("skinEditor.wearNow"), disabled: applying || s.id === wearingId,
      onClick: () => void apply({ name: s.name, b64: s.skinDataB64, slim: s.slim, capeId: capeOf(s.capeId), savedId: s.id }) },
    { label: t("skinEditor.rename"), onClick: () => { chooseSaved(s); requestAnimationFrame(() => nameRef.current?.select()); } },
    { label: t("skinEditor.exportBtn"), onClick: () => void exportSkin(s.name, s.skinDataB64) },
    "separator",
    { label: t("skinEditor.deleteBtn"), danger: true, onClick: () => setDeleteCandidate(s) },
  ];
  const stageCape = stage?.capeId ? profile?.capes.find((c) => c.id === stage.capeId) ?? null : null;

  return (
    <div data-screen="SkinEditor" className="screen-pad">
      <PageHeader title={t("skinEditor.title")} subtitle={auth ? t("skinEditor.loggedInAs", { username: auth.username }) : null} />
      {!online && <div className="offline-note" data-testid="skins-offline">{t("offline.skins")}</div>}
      <div style={{ display: "flex", gap: 16, alignItems: "flex-start", flexWrap: "wrap" }}>
        <section className="panel" data-testid="skin-stage" style={{ width: 300, padding: 12, display: "flex", flexDirection: "column", gap: 8 }}>
          {loadState === "loading" && !stage ? <div className="page-subtitle">{t("skinEditor.loading")}</div>
            : loadState === "failed" && !stage ? (
              <div>
                <div className="notice notice-error" data-testid="skins-load-failed">{t("skinEditor.loadFailedWhy", { error: errorText(loadError, SKIN_HOST) })}</div>
                <button type="button" className="btn-ghost" data-testid="skins-retry" onClick={() => void load()}>{t("skinEditor.retryBtn")}</button>
              </div>
            ) : stage && (
              <>
                <input ref={nameRef} className="input" data-testid="skin-name" aria-label={t("skinEditor.nameLabel")} title={t("skinEditor.nameLabel")} maxLength={48}
                  value={stage.name} onChange={(e) => change({ name: e.target.value })} onBlur={() => void rename()}
                  onKeyDown={(e) => { if (e.key === "Enter") (e.target as HTMLInputElement).blur(); }} />
                <SkinModelView b64={stage.b64} slim={stage.slim} cape={stageCape?.url ?? null} capeTurns={capeTurns} />
                <div className="segmented" title={t("skinEditor.modelHint")} role="radiogroup" style={{ alignSelf: "flex-start" }}>
                  <button type="button" role="radio" aria-checked={!stage.slim} data-testid="model-classic" className={!stage.slim ? "segmented-active" : ""} style={{ width: "auto", padding: "0 14px" }} onClick={() => change({ slim: false })}>{t("skinEditor.modelClassic")}</button>
                  <button type="button" role="radio" aria-checked={stage.slim} data-testid="model-slim" className={stage.slim ? "segmented-active" : ""} style={{ width: "auto", padding: "0 14px" }} onClick={() => change({ slim: true })}>{t("skinEditor.modelSlim")}</button>
                </div>
                {hasChanges ? (
                  <div style={{ display: "flex", gap: 6 }}>
                    <button type="button" className="btn-primary" data-testid="skin-apply" disabled={applying || !online} title={!online ? t("offline.skins") : undefined}
                      onClick={() => stage && void apply(stage)}>{applying ? t("skinEditor.applyingBtn") : t("skinEditor.applyBtn")}</button>
                    <button type="button" className="btn-ghost" data-testid="skin-reset" disabled={applying} title={t("skinEditor.resetTitle")} onClick={() => setEdit(null)}>{t("skinEditor.resetBtn")}</button>
                  </div>
                ) : <div className="page-subtitle" data-testid="skin-wearing">{t("skinEditor.wearing")}</div>}
                <div style={{ display: "flex", gap: 6 }}>
                  {(!stageSaved || savedDiffers) && (
                    <button type="button" className="btn-ghost" data-testid="skin-save" disabled={saving} onClick={() => void save()}>
                      {stageSaved ? t("skinEditor.updateBtn") : t("skinEditor.saveBtn")}
                    </button>
                  )}
                  <button type="button" className="btn-ghost" data-testid="skin-export" title={t("skinEditor.exportTitle")}
                    onClick={() => stage && void exportSkin(stage.name.trim() || auth!.username, stage.b64)}>{t("skinEditor.exportBtn")}</button>
                </div>
              </>
            )}
        </section>

        <section className="panel" data-testid="cape-panel" style={{ width: 220, padding: 12, display: "flex", flexDirection: "column", gap: 8 }}>
          <div className="section-heading">{t("skinEditor.capeLabel")}</div>
          <div className="page-subtitle">{stageCape ? stageCape.alias || t("skinEditor.capeLabel") : t("skinEditor.capeNone")}</div>
          {profile && profile.capes.length === 0 ? <div className="page-subtitle">{t("skinEditor.noCapes")}</div> : (
            <div style={{ display: "flex", flexWrap: "wrap", gap: 6 }}>
              <button type="button" className={`btn-ghost${stage && !stage.capeId ? " is-current" : ""}`} data-testid="cape-none" disabled={!stage} onClick={() => change({ capeId: "" })}>{t("skinEditor.capeNone")}</button>
              {(profile?.capes ?? []).map((c) => (
                <button key={c.id} type="button" data-testid="cape" title={c.alias || t("skinEditor.capeLabel")} aria-pressed={stage?.capeId === c.id}
                  className={`btn-ghost${stage?.capeId === c.id ? " is-current" : ""}`} disabled={!stage}
                  onClick={() => { change({ capeId: c.id }); setCapeTurns((n) => n + 1); }}>
                  <SkinHead src={c.url} variant="cape" size={25} />
                </button>
              ))}
            </div>
          )}
        </section>

        <section className="panel" data-testid="my-skins" style={{ flex: 1, minWidth: 280, padding: 12, display: "flex", flexDirection: "column", gap: 8 }}>
          <div style={{ display: "flex", alignItems: "center" }}>
            <div className="section-heading" style={{ flex: 1 }}>{t("skinEditor.mySkins")}</div>
            <button type="button" className="btn-ghost" data-testid="skin-import" title={t("skinEditor.dropHint")} onClick={() => fileRef.current?.click()}>{t("skinEditor.importBtn")}</button>
            <input ref={fileRef} type="file" accept="image/png" hidden data-testid="skin-file" onChange={(e) => { onPicked(e.target.files?.[0]); e.target.value = ""; }} />
          </div>
          <div style={{ display: "grid", gridTemplateColumns: "repeat(auto-fill, minmax(110px, 1fr))", gap: 8 }}>
            {current && !current.savedId && (
              <SkinCard name={current.name} b64={current.b64} slim={current.slim} tag={t("skinEditor.notSaved")} wearing
                selected={stageIsWorn && !stage?.savedId} onChoose={() => setEdit(null)} />
            )}
            {edit && !edit.savedId && !stageIsWorn && (
              <SkinCard name={edit.name} b64={edit.b64} slim={edit.slim} tag={t("skinEditor.notSaved")} selected onChoose={() => {}} />
            )}
            {saved.map((s) => (
              <SkinCard key={s.id} name={s.name} b64={s.skinDataB64} slim={s.slim} wearing={s.id === wearingId} selected={stage?.savedId === s.id}
                onChoose={() => chooseSaved(s)} onMenu={(e) => openContextMenu(e, menuItems(s))}
                onMore={(e) => openMenuAt(e, menuItems(s))} />
            ))}
            {saved.length === 0 && (
              <button type="button" className="empty-state" data-testid="import-tile" onClick={() => fileRef.current?.click()}>{t("skinEditor.importHint")}</button>
            )}
          </div>
        </section>
      </div>

      {deleteCandidate && (
        <ConfirmDialog danger title={t("skinEditor.deleteDialogTitle")} message={t("skinEditor.deleteDialogMessage", { name: deleteCandidate.name })}
          confirmLabel={t("skinEditor.deleteBtn")} cancelLabel={t("common.cancel")}
          onConfirm={() => void remove(deleteCandidate)} onCancel={() => setDeleteCandidate(null)} />
      )}
    </div>
  );
}

function SkinCard({ name, b64, slim, tag, wearing, selected, onChoose, onMenu, onMore }: {
  name: string; b64: string; slim: boolean; tag?: string; wearing?: boolean; selected?: boolean;
  onChoose: () => void; onMenu?: (e: React.MouseEvent) => void; onMore?: (e: React.MouseEvent) => void;
}) {
  const t = useTranslate();
  return (
    <div role="button" tabIndex={0} data-testid="skin-card" data-selected={selected ? "1" : undefined} title={name}
      onClick={onChoose} onContextMenu={onMenu}
      onKeyDown={(e) => { if (e.key === "Enter" || e.key === " ") { e.preventDefault(); onChoose(); } }}
      className="panel" style={{ padding: 8, cursor: "pointer", display: "flex", flexDirection: "column", alignItems: "center", gap: 4, position: "relative", border: selected ? "1px solid rgba(255,106,26,0.7)" : undefined, boxShadow: selected ? "0 0 0 1px rgba(255,106,26,0.35)" : undefined }}>
      <FlatSkinPreview b64={b64} slim={slim} />
      <div style={{ fontSize: 12, maxWidth: "100%", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{name}</div>
      {wearing && <span className="badge" data-testid="wearing-badge" title={t("skinEditor.wearingTitle")}>{t("skinEditor.wearingBadge")}</span>}
      {tag && <span className="page-subtitle" style={{ fontSize: 10 }}>{tag}</span>}
      {onMore && (
        <button type="button" className="btn-icon" aria-label={t("skinEditor.moreTitle")} title={t("skinEditor.moreTitle")} style={{ position: "absolute", top: 4, right: 4 }}
          onClick={(e) => { e.stopPropagation(); onMore(e); }}><Icon name="dots" size={12} /></button>
      )}
    </div>
  );
}
