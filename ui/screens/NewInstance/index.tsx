import { useState } from "react";
import { ErrorNotice, PageHeader } from "../../app/dialogs";
import { useTranslate } from "../../i18n/translate";
import { shell } from "../../shell";
import { messageOf } from "../../state/errors";
import { nav, routes, useNavAvailability } from "../../state/nav";
import { appStore, useAppStore } from "../../state/store";
import { IconPicker, useVersionForm, VersionControls } from "./versionForm";

export interface CreateRequest {
  name: string;
  minecraftVersion: string;
  loader: string;
  loaderVersion: string | null;
  icon: string | null;
  javaSettings: null;
  notes: null;
}

/** The first failing check's text key, or the request to send. */
export function buildCreateRequest(v: { name: string; version: string; loader: string; loaderVersion: string; icon: string | null }):
  { error: string } | { req: CreateRequest } {
  const name = v.name.trim();
  if (!name) return { error: "newInstance.errorNoName" };
  if (!v.version) return { error: "newInstance.errorNoVersion" };
  if (v.loader !== "vanilla" && !v.loaderVersion) return { error: "newInstance.errorNoLoader" };
  return {
    req: {
      name,
      minecraftVersion: v.version,
      loader: v.loader,
      loaderVersion: v.loader !== "vanilla" ? v.loaderVersion : null,
      icon: v.icon ?? null,
      javaSettings: null,
      notes: null,
    },
  };
}

export default function NewInstance() {
  const t = useTranslate();
  const online = useAppStore((s) => s.online);
  const canGoBack = useNavAvailability().back;
  const form = useVersionForm({ mode: "new" });
  const [name, setName] = useState("");
  const [icon, setIcon] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);

  const create = async () => {
    const built = buildCreateRequest({ name, version: form.version, loader: form.loader, loaderVersion: form.loaderVersion, icon });
    if ("error" in built) {
      form.setError(t(built.error));
      return;
    }
    form.setError(null);
    setCreating(true);
    try {
      await shell.invoke("cmd_create_instance", { req: built.req });
      await appStore.getState().loadInstances();
      nav.replace(routes.instances);
    } catch (e) {
      form.setError(messageOf(e));
      setCreating(false);
    }
  };

  return (
    <div data-screen="NewInstance" className="screen-pad">
      <PageHeader title={t("newInstance.title")} />
      <div style={{ maxWidth: 600, display: "flex", flexDirection: "column", gap: 18 }}>
        <section className="panel" style={{ display: "flex", flexDirection: "column", gap: 12, padding: 16 }}>
          <div className="section-heading">{t("instanceSettings.sectionGeneral")}</div>
          <div style={{ display: "flex", gap: 16, alignItems: "flex-start" }}>
            <div>
              <div className="label">{t("newInstance.iconLabel")}</div>
              <IconPicker icon={icon} onIcon={setIcon} onError={(m) => form.setError(m)}
                title={icon ? t("newInstance.iconChangeTitle") : t("newInstance.iconSetTitle")} removeLabel={t("newInstance.iconRemove")} />
            </div>
            <label style={{ flex: 1, display: "flex", flexDirection: "column", gap: 4 }}>
              <span className="label">{t("newInstance.instanceNameLabel")}</span>
              <input className="input" data-testid="instance-name" autoFocus value={name} placeholder={t("newInstance.instanceNamePlaceholder")}
                onChange={(e) => setName(e.target.value)} onKeyDown={(e) => { if (e.key === "Enter" && !creating) void create(); }} />
            </label>
          </div>
        </section>
        <section className="panel" style={{ display: "flex", flexDirection: "column", gap: 12, padding: 16 }}>
          <div className="section-heading">{t("instanceSettings.sectionVersion")}</div>
          <VersionControls form={form} ns="newInstance" t={t} offlineNote={online ? null : t("offline.newInstance")} />
        </section>
        <ErrorNotice message={form.error} />
        <div style={{ display: "flex", gap: 8, justifyContent: "flex-end" }}>
          <button type="button" className="btn-ghost" data-testid="cancel" onClick={() => (canGoBack ? nav.back() : nav.to(routes.instances))}>
            {t("newInstance.cancelBtn")}
          </button>
          <button type="button" className="btn-primary" data-testid="create" disabled={creating || form.blocked} onClick={() => void create()}>
            {creating ? t("newInstance.creatingBtn") : t("newInstance.createBtn")}
          </button>
        </div>
      </div>
    </div>
  );
}
