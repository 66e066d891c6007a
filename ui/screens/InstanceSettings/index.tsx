import { useEffect, useRef, useState } from "react";
import { useBlocker, useLocation, useParams } from "react-router-dom";
import { ConfirmDialog, ErrorNotice, TabToolbar } from "../../app/dialogs";
import { useTranslate } from "../../i18n/translate";
import { shell } from "../../shell";
import { messageOf } from "../../state/errors";
import { notify } from "../../state/notify";
import { appStore } from "../../state/store";
import type { Instance, JavaSettings } from "../../state/types";
import JavaSettingsPanel from "../JavaSettingsPanel";
import { IconPicker, useVersionForm, VersionControls } from "../NewInstance/versionForm";
import {
  baselineJava,
  baselineOf,
  buildUpdate,
  digitsOnly,
  DEFAULT_INSTANCE_JAVA,
  markLoaderChange,
  snapshotOf,
  valuesOf,
  withBaselineLoaderVersion,
  type SettingsValues,
} from "./logic";

const QUICK_SIZES: [number, number][] = [[1280, 720], [1600, 900], [1920, 1080]];

const section: React.CSSProperties = { display: "flex", flexDirection: "column", gap: 12, padding: 16 };

export default function InstanceSettings() {
  const t = useTranslate();
  const { id = "" } = useParams();
  const location = useLocation();
  const focusJava = (location.state as { focus?: string } | null)?.focus === "java";
  const [loaded, setLoaded] = useState<Instance | null>(null);
  const [name, setName] = useState("");
  const [notes, setNotes] = useState("");
  const [icon, setIcon] = useState<string | null>(null);
  const [width, setWidth] = useState("");
  const [height, setHeight] = useState("");
  const [fullscreen, setFullscreen] = useState(false);
  const [override, setOverride] = useState(false);
  const [java, setJava] = useState<JavaSettings>(DEFAULT_INSTANCE_JAVA);
  const [reload, setReload] = useState(0);
  const [saving, setSaving] = useState(false);
  const [baseline, setBaseline] = useState<string | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const javaRef = useRef<HTMLElement>(null);
  const scrolled = useRef(false);

  const form = useVersionForm({
    mode: "settings",
    onAutoLoaderVersion: (previous, next) => setBaseline((b) => withBaselineLoaderVersion(b, previous, next)),
  });
  const { setVersion, setLoader, setLoaderVersion, setError } = form;

  useEffect(() => {
    let stale = false;
    shell.invoke<Instance>("cmd_get_instance", { id })
      .then((inst) => {
        if (stale || !inst) return;
        const v = valuesOf(inst);
        setLoaded(inst);
        setName(v.name);
        setNotes(v.notes);
        setIcon(v.icon);
        setVersion(v.version);
        setLoader(v.loader);
        setLoaderVersion(v.loaderVersion);
        setOverride(v.override);
        setJava(v.java);
        setWidth(v.width);
        setHeight(v.height);
        setFullscreen(v.fullscreen);
        setBaseline(baselineOf(v));
        setLoadError(null);
      })
      .catch((e) => { if (!stale) setLoadError(messageOf(e)); });
    return () => { stale = true; };
  }, [id, reload, setVersion, setLoader, setLoaderVersion]);

  useEffect(() => {
    if (!focusJava || !loaded || scrolled.current) return;
    scrolled.current = true;
    requestAnimationFrame(() => javaRef.current?.scrollIntoView({ behavior: "smooth", block: "start" }));
  }, [focusJava, loaded]);

  const values: SettingsValues = {
    name, notes, icon, version: form.version, loader: form.loader, loaderVersion: form.loaderVersion,
    override, java, width, height, fullscreen,
  };
  const dirty = baseline !== null && snapshotOf(values, baselineJava(baseline)) !== baseline;

  const blocker = useBlocker(({ currentLocation, nextLocation }) =>
    dirty && !saving && currentLocation.pathname !== nextLocation.pathname);

  const save = async () => {
    if (!loaded) return;
    const built = buildUpdate(loaded, values);
    if ("error" in built) {
      setError(t(built.error));
      return;
    }
    setError(null);
    setSaving(true);
    try {
      await shell.invoke("cmd_update_instance", { instance: built.instance });
      if (built.instance.loader !== loaded.loader) markLoaderChange(loaded.id);
      await appStore.getState().loadInstances();
      setReload((n) => n + 1);
      notify(t("instanceSettings.saved"), "success");
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setSaving(false);
    }
  };

  if (!loaded) {
    return (
      <div data-screen="InstanceSettings" className="screen-pad">
        {loadError
          ? <ErrorNotice message={t("instanceSettings.loadingError", { error: loadError })} />
          : <div className="page-subtitle">{t("common.loading")}</div>}
      </div>
    );
  }

  return (
    <div data-screen="InstanceSettings" className="screen-pad">
      <TabToolbar
        summary={dirty
          ? <span data-testid="settings-summary" style={{ color: "#f5a524" }}>{t("instanceSettings.unsaved")}</span>
          : <span data-testid="settings-summary">{t("instanceSettings.summary")}</span>}
        actions={<>
          <button type="button" className="btn-ghost" data-testid="discard" disabled={!dirty || saving}
            onClick={() => { setError(null); setReload((n) => n + 1); }}>{t("instanceSettings.discardBtn")}</button>
          <button type="button" className="btn-primary" data-testid="save" disabled={!dirty || saving} onClick={() => void save()}>
            {saving ? t("instanceSettings.savingBtn") : t("instanceSettings.saveBtn")}
          </button>
        </>}
      />
      <div style={{ maxWidth: 600, display: "flex", flexDirection: "column", gap: 18 }}>
        <section className="panel" style={section}>
          <div className="section-heading">{t("instanceSettings.sectionGeneral")}</div>
          <div style={{ display: "flex", gap: 16, alignItems: "flex-start" }}>
            <div>
              <div className="label">{t("instanceSettings.iconLabel")}</div>
              <IconPicker icon={icon} onIcon={setIcon} onError={(m) => setError(m)}
                title={t("instanceSettings.iconClickTitle")} removeLabel={t("instanceSettings.iconRemove")} />
            </div>
            <label style={{ flex: 1, display: "flex", flexDirection: "column", gap: 4 }}>
              <span className="label">{t("instanceSettings.instanceNameLabel")}</span>
              <input className="input" data-testid="instance-name" value={name} onChange={(e) => setName(e.target.value)} />
            </label>
          </div>
          <label style={{ display: "flex", flexDirection: "column", gap: 4 }}>
            <span className="label">{t("instanceSettings.notesLabel")}</span>
            <textarea className="input" rows={3} data-testid="instance-notes" value={notes} placeholder={t("instanceSettings.notesPlaceholder")}
              onChange={(e) => setNotes(e.target.value)} />
          </label>
        </section>

        <section className="panel" style={section}>
          <div className="section-heading">{t("instanceSettings.sectionVersion")}</div>
          <VersionControls form={form} ns="instanceSettings" t={t} />
          <div className="page-subtitle" style={{ fontSize: 12, whiteSpace: "normal" }}>{t("instanceSettings.versionChangeWarning")}</div>
        </section>

        <section className="panel" style={section}>
          <div className="section-heading">{t("instanceSettings.sectionWindow")}</div>
          <div style={{ display: "flex", alignItems: "flex-end", gap: 8 }}>
            <label style={{ display: "flex", flexDirection: "column", gap: 4 }}>
              <span className="label">{t("instanceSettings.windowWidth")}</span>
              <input className="input" inputMode="numeric" data-testid="window-width" placeholder="854" value={width} style={{ width: 100 }}
                onChange={(e) => setWidth(digitsOnly(e.target.value))} />
            </label>
            <span style={{ paddingBottom: 8 }}>×</span>
            <label style={{ display: "flex", flexDirection: "column", gap: 4 }}>
              <span className="label">{t("instanceSettings.windowHeight")}</span>
              <input className="input" inputMode="numeric" data-testid="window-height" placeholder="480" value={height} style={{ width: 100 }}
                onChange={(e) => setHeight(digitsOnly(e.target.value))} />
            </label>
          </div>
          <div style={{ display: "flex", gap: 6, flexWrap: "wrap" }}>
            {QUICK_SIZES.map(([w, h]) => (
              <button key={w} type="button" className="btn-ghost" data-testid={`size-${w}`}
                onClick={() => { setWidth(String(w)); setHeight(String(h)); }}>{w} × {h}</button>
            ))}
            {(width || height) && (
              <button type="button" className="btn-ghost" data-testid="size-default" onClick={() => { setWidth(""); setHeight(""); }}>
                {t("instanceSettings.windowDefault")}
              </button>
            )}
          </div>
          <label style={{ display: "flex", alignItems: "center", gap: 6 }}>
            <input type="checkbox" data-testid="window-fullscreen" checked={fullscreen} onChange={(e) => setFullscreen(e.target.checked)} />
            {t("instanceSettings.windowFullscreen")}
          </label>
          <div className="page-subtitle" style={{ fontSize: 12 }}>{t("instanceSettings.windowHint")}</div>
        </section>

        <section className="panel" style={section} ref={javaRef} data-testid="java-section">
          <div className="section-heading">{t("instanceSettings.sectionJava")}</div>
          <label style={{ display: "flex", alignItems: "center", gap: 6 }}>
            <input type="checkbox" data-testid="override-java" checked={override} onChange={(e) => setOverride(e.target.checked)} />
            {t("instanceSettings.overrideJava")}
          </label>
          {override && <JavaSettingsPanel settings={java} onChange={setJava} />}
        </section>

        <ErrorNotice message={form.error} />
      </div>

      {blocker.state === "blocked" && (
        <ConfirmDialog
          title={t("instanceSettings.leaveTitle")}
          message={t("instanceSettings.leaveMessage")}
          confirmLabel={t("instanceSettings.leaveConfirm")}
          cancelLabel={t("instanceSettings.leaveCancel")}
          danger
          onConfirm={() => blocker.proceed?.()}
          onCancel={() => blocker.reset?.()}
        />
      )}
    </div>
  );
}
