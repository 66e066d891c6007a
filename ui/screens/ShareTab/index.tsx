import { useCallback, useEffect, useRef, useState } from "react";
import { useParams } from "react-router-dom";
import { shell } from "../../shell";
import { useTranslate } from "../../i18n/translate";
import { ConfirmDialog, ErrorNotice } from "../../app/dialogs";
import { OfflineNotice } from "../../app/frame";
import { appStore, useAppStore } from "../../state/store";
import { notify } from "../../state/notify";
import { errorText, hostOfCommand, messageOf, shareErrorText } from "../../state/errors";
import { checkShareStatus, forgetShareStatus, useShareStatus } from "../../state/flows";
import { useOnReconnect } from "../../state/online";
import { formatBytes } from "../../state/format";
import type { Instance } from "../../state/types";
import {
  SharePackIcon, ShareReportButton, ShareUpdateDialog, formatShareCode, normalizeShareIcon, shareLink,
  type ShareUpdatePlan,
} from "../ShareDialogs";
import {
  MISSING_AUDIENCES, MOD_AUDIENCES, audienceOf, isIncluded, keyFileName, neededBy, optionalChange, sentChoices,
  serverPackFileName, setEnforced, setIncluded, summary, visibleFiles, visibleMods, workingChoices,
  type ModFilter, type OptionalRow, type PublishChoices, type PublishStatus, type ShareAudience, type ShareDraft,
} from "./logic";

import "../ShareDialogs/share.css";

const KEY_FILTER = [{ name: "Key", extensions: ["json"] }];

async function copyText(text: string, done: string) {
  try {
    await shell.clipboard.writeText(text);
    notify(done);
  } catch {
    // a failed copy shows nothing
  }
}

/** A picture address the page may load: local files go through the shell. */
function pictureSrc(icon: string | null | undefined): string | null {
  if (!icon) return null;
  return /^(data:|https?:|blob:|asset:)/.test(icon) ? icon : shell.convertFileSrc(icon);
}

async function reload() {
  await appStore.getState().loadInstances().catch(() => {});
}

export default function ShareTab() {
  const { id = "" } = useParams();
  const instance = useAppStore((s) => s.instances.find((i) => i.id === id));
  if (!instance) return null;
  return (
    <div data-screen="ShareTab" className="share-tab screen-pad" style={{ display: "flex", flexDirection: "column", gap: 12 }}>
      {instance.share ? <FollowView instance={instance} /> : <PublishView instance={instance} />}
    </div>
  );
}

function FollowView({ instance }: { instance: Instance }) {
  const t = useTranslate();
  const share = instance.share!;
  const status = useShareStatus(instance);
  const running = useAppStore((s) => s.instanceStatus[instance.id] === "running");
  const [checking, setChecking] = useState(false);
  const [review, setReview] = useState<ShareUpdatePlan | null>(null);
  const [leaving, setLeaving] = useState(false);
  const [rows, setRows] = useState<OptionalRow[]>([]);
  const [off, setOff] = useState<Set<string>>(new Set());
  const [applying, setApplying] = useState(false);
  const current = useRef(instance.id);
  current.current = instance.id;

  useEffect(() => {
    const asked = instance.id;
    setRows([]);
    shell.invoke<OptionalRow[]>("cmd_share_optional", { instanceId: asked })
      .then((list) => {
        if (current.current !== asked) return;
        const got = Array.isArray(list) ? list : [];
        setRows(got);
        setOff(new Set(got.filter((r) => r.declined).map((r) => r.project)));
      })
      .catch(() => {});
  }, [instance.id, share.sequence]);

  const name = typeof share.name === "string" ? share.name : instance.name;
  const owner = typeof share.owner === "string" ? share.owner : "";
  const server = typeof share.server === "string" ? share.server : "";
  const update = status?.state === "update" && status.update ? (status.update as ShareUpdatePlan) : null;
  const waiting = !!update;
  const change = optionalChange(rows, off);
  const pending = change.declined.length + change.restored.length > 0;

  const checkNow = async () => {
    setChecking(true);
    await checkShareStatus(instance.id, 0);
    setChecking(false);
  };
  const leave = async () => {
    try {
      await shell.invoke("cmd_share_leave", { instanceId: instance.id });
    } catch (e) {
      notify(shareErrorText(e), "error");
    }
    forgetShareStatus(instance.id);
    await reload();
    setLeaving(false);
  };
  const apply = async () => {
    setApplying(true);
    try {
      await shell.invoke("cmd_share_update", { instanceId: instance.id, expected: share.sequence, ...change });
      setRows((rs) => rs.map((r) => ({ ...r, declined: off.has(r.project) })));
      await reload();
      notify(t("share.optionalApplied"));
    } catch (e) {
      notify(shareErrorText(e), "error");
      if (messageOf(e) === "share:changed") void checkShareStatus(instance.id, 0);
    } finally {
      setApplying(false);
    }
  };

  return (
    <>
      <div className="panel share-head" style={{ display: "flex", flexDirection: "row", gap: 12, alignItems: "center" }}>
        <SharePackIcon icon={pictureSrc(instance.icon)} name={name} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <div className="section-heading">{name}</div>
          <div className="share-muted">{t("share.followingNote", { owner, version: String(share.sequence) })}</div>
          {server && <div className="share-muted">{t("share.serverLine", { server })}</div>}
          <div data-testid="share-status">{!status || checking ? t("share.checking") : t(`share.status.${status.state}`)}</div>
        </div>
      </div>
      <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
        {update && <button type="button" className="btn-primary" onClick={() => setReview(update)} data-testid="share-review">{t("share.review")}</button>}
        <button type="button" className="btn-ghost" disabled={checking} onClick={checkNow} data-testid="share-check-now">{t("share.checkNow")}</button>
        <button type="button" className="btn-ghost" onClick={() => setLeaving(true)} data-testid="share-leave">{t("share.leave")}</button>
        <div style={{ marginLeft: "auto" }}><ShareReportButton code={share.code} /></div>
      </div>
      <div className="panel share-invite">
        <div className="label">{t("share.inviteLabel")}</div>
        <div className="selectable share-code" data-testid="share-code" style={{ fontSize: 22 }}>{formatShareCode(share.code)}</div>
        <div style={{ display: "flex", gap: 8 }}>
          <button type="button" className="btn-ghost" onClick={() => copyText(shareLink(share.code), t("share.copied"))}>{t("share.copyLink")}</button>
          <button type="button" className="btn-ghost" onClick={() => copyText(formatShareCode(share.code), t("share.copied"))}>{t("share.copyCode")}</button>
        </div>
      </div>
      {rows.length > 0 && (
        <div className="panel share-optional-card" data-testid="share-optional">
          <div className="section-heading">{t("share.optionalHeading")}</div>
          <div className="share-muted">{waiting ? t("share.optionalWaiting") : t("share.optionalHint")}</div>
          {rows.map((r) => (
            <label key={r.project} style={{ display: "flex", gap: 6, alignItems: "center" }}>
              <input type="checkbox" checked={!off.has(r.project)} disabled={waiting || applying} data-project={r.project}
                onChange={() => setOff((s) => { const n = new Set(s); if (n.has(r.project)) n.delete(r.project); else n.add(r.project); return n; })} />
              <span>{r.name}</span>
            </label>
          ))}
          {pending && (
            <button type="button" className="btn-primary" disabled={applying || running || waiting} onClick={apply} data-testid="share-optional-apply">
              {applying ? t("share.optionalApplying") : t("share.optionalApply")}
            </button>
          )}
        </div>
      )}
      {review && <ShareUpdateDialog instance={instance} update={review} onClose={() => setReview(null)} onUpdated={() => setReview(null)} />}
      {leaving && (
        <ConfirmDialog title={t("share.leaveTitle")} message={t("share.leaveMessage", { name: instance.name })}
          confirmLabel={t("share.leave")} cancelLabel={t("common.cancel")} onConfirm={leave} onCancel={() => setLeaving(false)} />
      )}
    </>
  );
}

function PublishView({ instance }: { instance: Instance }) {
  const t = useTranslate();
  const running = useAppStore((s) => s.instanceStatus[instance.id] === "running");
  const [draft, setDraft] = useState<ShareDraft | null>(null);
  const [choices, setChoices] = useState<PublishChoices | null>(null);
  const [published, setPublished] = useState<PublishStatus | null>(null);
  const [requiredBy, setRequiredBy] = useState<Record<string, string[]>>({});
  const [unchecked, setUnchecked] = useState<Record<string, string>>({});
  const [changelog, setChangelog] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [publishing, setPublishing] = useState(false);
  const [exportingServer, setExportingServer] = useState(false);
  const [stopping, setStopping] = useState(false);
  const [list, setList] = useState<"mods" | "files">("mods");
  const [modSearch, setModSearch] = useState("");
  const [filter, setFilter] = useState<ModFilter>("all");
  const [fileSearch, setFileSearch] = useState("");
  const current = useRef(instance.id);
  current.current = instance.id;

  const loadDraft = useCallback(() => {
    const asked = instance.id;
    setError(null);
    setDraft(null);
    shell.invoke<ShareDraft>("cmd_share_draft", { instanceId: asked })
      .then((d) => {
        if (current.current !== asked) return;
        setDraft(d);
        setChoices(workingChoices(d));
        setPublished(d.published ?? null);
      })
      .catch((e) => { if (current.current === asked) setError(shareErrorText(e)); });
  }, [instance.id]);

  useEffect(() => {
    loadDraft();
    const asked = instance.id;
    setRequiredBy({});
    setUnchecked({});
    shell.invoke<{ filename: string; requiredBy: string[]; unchecked?: string }[]>("cmd_mod_dependencies", { instanceId: asked })
      .then((entries) => {
        if (current.current !== asked || !Array.isArray(entries)) return;
        const map: Record<string, string[]> = {};
        const unknown: Record<string, string> = {};
        for (const e of entries) {
          map[e.filename] = e.requiredBy ?? [];
          if (e.unchecked) unknown[e.filename] = e.unchecked;
        }
        setRequiredBy(map);
        setUnchecked(unknown);
      })
      .catch(() => {});
  }, [instance.id, loadDraft]);
  useOnReconnect(loadDraft);

  if (error) {
    if (error === shareErrorText("share:modrinth_unreachable")) return <OfflineNotice message={t("offline.share")} onRetry={loadDraft} />;
    return <ErrorNotice message={error} />;
  }
  if (!draft || !choices) return <div className="share-muted" data-testid="share-scanning">{t("share.scanning")}</div>;

  const edit = (fn: (c: PublishChoices) => PublishChoices) => setChoices((c) => (c ? fn(c) : c));
  const setWho = (path: string, who: ShareAudience) => edit((c) => ({ ...c, who: { ...c.who, [path]: who } }));
  const needs = neededBy(draft.mods, choices, requiredBy);
  const counts = summary(draft, choices);
  const serverCount = draft.mods.filter((m) => audienceOf(choices, m) === "server").length;
  const optionalCount = draft.mods.filter((m) => audienceOf(choices, m) === "optional").length;
  const unblocked = draft.files.filter((f) => !f.blocked);
  const blocked = draft.files.filter((f) => f.blocked);
  const withSecrets = unblocked.filter((f) => f.secrets.length > 0);
  const hasPicture = !!instance.icon;
  const description = draft.details?.description ?? "";
  const java = draft.details?.java ?? null;

  const publish = async () => {
    setPublishing(true);
    setError(null);
    try {
      const icon = choices.shareIcon ? await normalizeShareIcon(instance.icon ?? null) : null;
      const status = await shell.invoke<PublishStatus>("cmd_share_publish", {
        instanceId: instance.id, request: { choices: sentChoices(choices), changelog, icon },
      });
      setPublished(status);
      setChangelog("");
      await reload();
      notify(t("share.published", { version: String(status.sequence) }));
    } catch (e) {
      notify(shareErrorText(e), "error");
    } finally {
      setPublishing(false);
    }
  };
  const exportServer = async () => {
    const dest = await shell.dialog.save({ defaultPath: serverPackFileName(instance.name), filters: [{ name: "Zip archive", extensions: ["zip"] }] });
    if (!dest) return;
    setExportingServer(true);
    try {
      const r = await shell.invoke<{ mods: number; files: number }>("cmd_share_export_server", { instanceId: instance.id, choices: sentChoices(choices), destPath: dest });
      notify(t("share.serverPackSaved", { mods: String(r.mods), files: String(r.files) }));
    } catch (e) {
      notify(shareErrorText(e), "error");
    } finally {
      setExportingServer(false);
    }
  };
  const stop = async () => {
    setStopping(false);
    try {
      await shell.invoke("cmd_share_stop", { instanceId: instance.id });
      setPublished(null);
      await reload();
      notify(t("share.stopped"));
    } catch (e) {
      notify(shareErrorText(e), "error");
    }
  };
  const saveKey = async () => {
    const dest = await shell.dialog.save({ defaultPath: keyFileName(instance.name), filters: KEY_FILTER });
    if (!dest) return;
    try {
      await shell.invoke("cmd_share_export_key", { instanceId: instance.id, destPath: dest });
      notify(t("share.keySaved"));
    } catch (e) {
      notify(shareErrorText(e), "error");
    }
  };
  const loadKey = async () => {
    const picked = await shell.dialog.open({ filters: KEY_FILTER, multiple: false });
    const src = Array.isArray(picked) ? picked[0] : picked;
    if (!src) return;
    try {
      const status = await shell.invoke<PublishStatus>("cmd_share_import_key", { instanceId: instance.id, srcPath: src });
      setPublished(status);
      await reload();
      notify(t("share.keyLoaded"));
    } catch (e) {
      notify(shareErrorText(e), "error");
    }
  };

  const audienceSelect = (item: { path: string; name: string; who: ShareAudience }, options: ShareAudience[]) => (
    <select className="input" value={audienceOf(choices, item)} aria-label={t("share.whoFor", { name: item.name })}
      onChange={(e) => setWho(item.path, e.target.value as ShareAudience)} data-path={item.path}>
      {options.map((o) => <option key={o} value={o}>{t(`share.who.${o}`)}</option>)}
    </select>
  );
  const fileRow = (f: ReturnType<typeof visibleFiles>[number], key: string) => {
    const inc = isIncluded(f, choices);
    return (
      <div key={key} className="share-file-row" style={{ display: "flex", gap: 8, alignItems: "center" }} data-file={f.path}>
        <label title={f.path} style={{ flex: 1, minWidth: 0, display: "flex", gap: 6 }}>
          <input type="checkbox" checked={inc} onChange={(e) => edit((c) => setIncluded(c, f, e.target.checked))} data-testid="share-file-include" />
          <span style={{ overflow: "hidden", textOverflow: "ellipsis" }}>{f.path}</span>
        </label>
        {f.script && <span className="tag">{t("share.script")}</span>}
        {inc && (
          <label title={t("share.enforceHint")} style={{ display: "flex", gap: 4 }}>
            <input type="checkbox" checked={choices.enforced.includes(f.path)} data-testid="share-file-enforce"
              onChange={(e) => edit((c) => setEnforced(c, f.path, e.target.checked))} />
            <span>{t("share.enforce")}</span>
          </label>
        )}
      </div>
    );
  };

  return (
    <>
      <div className="panel share-card" data-testid="share-card">
        {published ? (
          <>
            <div className="label">{t("share.liveLabel", { version: String(published.sequence) })}</div>
            <div className="selectable share-code" style={{ fontSize: 24 }} data-testid="share-display-code">{published.displayCode}</div>
            <div style={{ display: "flex", gap: 8 }}>
              <button type="button" className="btn-ghost" onClick={() => copyText(published.link, t("share.copied"))}>{t("share.copyLink")}</button>
              <button type="button" className="btn-ghost" onClick={() => copyText(published.displayCode, t("share.copied"))}>{t("share.copyCode")}</button>
            </div>
            {!published.hasKey && <div className="notice share-warning-note" role="note" data-testid="share-no-key">{t("share.noKey")}</div>}
            <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
              <a href={published.link} target="_blank" rel="noreferrer noopener"
                onClick={(e) => { e.preventDefault(); void shell.openUrl(published.link).catch(() => {}); }}>{t("share.openPage")}</a>
              <div style={{ flex: 1 }} />
              {published.hasKey
                ? <button type="button" className="btn-ghost" title={t("share.saveKeyHint")} onClick={saveKey} data-testid="share-save-key">{t("share.saveKey")}</button>
                : <button type="button" className="btn-ghost" onClick={loadKey} data-testid="share-load-key">{t("share.loadKey")}</button>}
              <button type="button" className="btn-ghost btn-danger" onClick={() => setStopping(true)} data-testid="share-stop">{t("share.stop")}</button>
            </div>
          </>
        ) : (
          <div style={{ display: "flex", gap: 12, alignItems: "flex-start" }}>
            <div style={{ flex: 1 }}>
              <div className="section-heading">{t("share.introTitle")}</div>
              <div className="share-muted">{t("share.intro")}</div>
            </div>
            <button type="button" className="btn-ghost" onClick={loadKey} data-testid="share-load-key">{t("share.loadKey")}</button>
          </div>
        )}
      </div>

      <label className="label" htmlFor="share-name">{t("share.nameLabel")}</label>
      <input id="share-name" className="input" maxLength={64} value={choices.name} data-testid="share-name"
        onChange={(e) => { const v = e.target.value; edit((c) => ({ ...c, name: v })); }} />
      <label className="label" htmlFor="share-server">{t("share.serverLabel")}</label>
      <input id="share-server" className="input" value={choices.server ?? ""} placeholder={t("share.serverPlaceholder")} data-testid="share-server"
        onChange={(e) => { const v = e.target.value; edit((c) => ({ ...c, server: v })); }} />
      <label className="label" htmlFor="share-changelog">{published ? t("share.changelogLabel") : t("share.notesLabel")}</label>
      <textarea id="share-changelog" className="input" rows={2} maxLength={10000} value={changelog} data-testid="share-changelog"
        placeholder={t("share.changelogPlaceholder")} onChange={(e) => setChangelog(e.target.value)} />

      <div className="panel share-extras">
        <div className="section-heading">{t("share.extrasHeading")}</div>
        <div className="share-muted">{t("share.extrasHint")}</div>
        <label style={{ display: "flex", gap: 6, alignItems: "center" }}>
          <input type="checkbox" disabled={!hasPicture} checked={hasPicture && choices.shareIcon} data-testid="share-extra-picture"
            onChange={(e) => { const v = e.target.checked; edit((c) => ({ ...c, shareIcon: v })); }} />
          <span>{t("share.extraPicture")}</span>
          {hasPicture ? <img src={pictureSrc(instance.icon)!} alt="" width={24} height={24} /> : <span className="share-muted">{t("share.extraPictureNone")}</span>}
        </label>
        <label style={{ display: "flex", gap: 6, alignItems: "center" }}>
          <input type="checkbox" disabled={!description} checked={!!description && choices.shareDescription}
            onChange={(e) => { const v = e.target.checked; edit((c) => ({ ...c, shareDescription: v })); }} />
          <span>{t("share.extraDescription")}</span>
          {description
            ? <span className="share-muted" title={description} style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{description}</span>
            : <span className="share-muted">{t("share.extraDescriptionNone")}</span>}
        </label>
        <label style={{ display: "flex", gap: 6, alignItems: "center" }}>
          <input type="checkbox" disabled={!java} checked={!!java && choices.shareJava}
            onChange={(e) => { const v = e.target.checked; edit((c) => ({ ...c, shareJava: v })); }} />
          <span>{t("share.extraJava")}</span>
          <span className="share-muted">{java
            ? t("share.extraJavaHint", { memory: formatBytes(java.maxMemoryMb * 1048576), flags: String(java.flags.length) })
            : t("share.extraJavaNone")}</span>
        </label>
      </div>

      <div role="tablist" style={{ display: "flex", gap: 8 }}>
        <button type="button" role="tab" aria-selected={list === "mods"} className={list === "mods" ? "btn-primary" : "btn-ghost"} onClick={() => setList("mods")} data-testid="share-list-mods">{t("share.modsHeading")}</button>
        <button type="button" role="tab" aria-selected={list === "files"} className={list === "files" ? "btn-primary" : "btn-ghost"} onClick={() => setList("files")} data-testid="share-list-files">{t("share.filesHeading")}</button>
      </div>

      {list === "mods" ? (
        <div className="share-mods" data-testid="share-mods">
          <div className="share-muted">{t("share.modsHint")} {t("share.modsCount", { count: String(draft.mods.length) })}</div>
          {draft.missing.length > 0 && (
            <>
              <div className="notice share-warning-note" role="note">{t("share.notOnModrinth", { count: String(draft.missing.length) })}</div>
              {draft.missing.map((m) => (
                <div key={m.path} className="share-mod-row" style={{ display: "flex", gap: 8, alignItems: "center" }}>
                  <span style={{ flex: 1 }}>{m.name}</span>
                  <span className="share-muted">{formatBytes(m.size)}</span>
                  {audienceSelect(m, MISSING_AUDIENCES)}
                </div>
              ))}
            </>
          )}
          <div style={{ display: "flex", flexWrap: "wrap", gap: 6, alignItems: "center" }}>
            <input className="input" style={{ flex: "1 1 160px", minWidth: 0 }} value={modSearch} placeholder={t("share.searchMods")} aria-label={t("share.searchMods")} onChange={(e) => setModSearch(e.target.value)} data-testid="share-mod-search" />
            {(["all", "server", "optional"] as ModFilter[]).map((f) => (
              <button key={f} type="button" className={filter === f ? "btn-primary" : "btn-ghost"} style={{ whiteSpace: "nowrap" }} aria-pressed={filter === f} onClick={() => setFilter(f)} data-testid={`share-filter-${f}`}>
                {t(`share.filter.${f}`)}{f === "server" ? ` (${serverCount})` : f === "optional" ? ` (${optionalCount})` : ""}
              </button>
            ))}
          </div>
          {(() => {
            const rows = visibleMods(draft.mods, choices, filter, modSearch);
            if (rows.length === 0) return <div className="share-muted">{t("share.noMatches")}</div>;
            return rows.map((m) => {
              const who = audienceOf(choices, m);
              const needers = needs.get(m.path);
              // A server-only mod whose links the catalogue could not give may be needed by players.
              const unsure = !needers && who === "server" ? unchecked[m.filename] : undefined;
              const note = needers
                ? t("share.neededBy", { names: needers.slice(0, 2).join(", ") })
                : unsure ? t("share.neededUnchecked", { detail: errorText(unsure, hostOfCommand("cmd_get_modrinth_project")) })
                : who !== m.suggested ? t("share.suggested", { who: t(`share.who.${m.suggested}`) }) : "";
              return (
                <div key={m.path} className="share-mod-row" data-mod={m.path} style={{ display: "flex", gap: 8, alignItems: "center" }}>
                  {m.iconUrl ? <img src={m.iconUrl} alt="" width={24} height={24} loading="lazy" /> : <span style={{ width: 24, height: 24, display: "inline-block" }} />}
                  <div style={{ flex: 1, minWidth: 0 }}>
                    <div>{m.name}</div>
                    {note && <div className="share-muted share-mod-note">{note}</div>}
                  </div>
                  {audienceSelect(m, MOD_AUDIENCES)}
                </div>
              );
            });
          })()}
        </div>
      ) : (
        <div className="share-files" data-testid="share-files">
          <div className="share-muted">{t("share.filesHint")} {t("share.filesCount", { count: String(unblocked.filter((f) => isIncluded(f, choices)).length), total: String(unblocked.length) })}</div>
          {withSecrets.length > 0 && (
            <>
              <div className="notice share-warning-note" role="note">{t("share.secretsWarning", { count: String(withSecrets.length) })}</div>
              {withSecrets.map((f) => (
                <div key={`secret-${f.path}`}>
                  {fileRow(f, `secret-row-${f.path}`)}
                  <div className="share-muted">{t("share.secretNames", { names: f.secrets.join(", ") })}</div>
                </div>
              ))}
            </>
          )}
          <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
            <input className="input" value={fileSearch} placeholder={t("share.searchFiles")} aria-label={t("share.searchFiles")} onChange={(e) => setFileSearch(e.target.value)} />
            {blocked.length > 0 && <span className="share-muted" title={blocked.slice(0, 30).map((f) => f.path).join("\n")}>{t("share.blockedCount", { count: String(blocked.length) })}</span>}
          </div>
          {visibleFiles(draft.files, fileSearch).map((f) => fileRow(f, f.path))}
        </div>
      )}

      <div className="share-bar" style={{ display: "flex", flexDirection: "column", gap: 6 }}>
        {needs.size > 0 && <div className="notice share-warning-note" role="note" data-testid="share-broken">{t("share.brokenWarning", { count: String(needs.size) })}</div>}
        <div data-testid="share-summary">{t("share.summary", { size: formatBytes(counts.size), mods: String(counts.mods), files: String(counts.files) })}</div>
        {!published && <div className="share-muted">{t("share.accountNote")}</div>}
        <div style={{ display: "flex", gap: 8, justifyContent: "flex-end" }}>
          {instance.loader !== "vanilla" && (
            <button type="button" className="btn-ghost" title={t("share.exportServerHint")} disabled={exportingServer || running} onClick={exportServer} data-testid="share-export-server">
              {exportingServer ? t("share.exportingServer") : t("share.exportServer")}
            </button>
          )}
          <button type="button" className="btn-primary" data-testid="share-publish"
            disabled={publishing || choices.name.trim() === "" || (!!published && !published.hasKey)} onClick={publish}>
            {publishing ? t("share.publishing") : published ? t("share.publishUpdate") : t("share.publish")}
          </button>
        </div>
      </div>
      {stopping && (
        <ConfirmDialog danger title={t("share.stopTitle")} message={t("share.stopMessage")} confirmLabel={t("share.stop")}
          cancelLabel={t("common.cancel")} onConfirm={stop} onCancel={() => setStopping(false)} />
      )}
    </>
  );
}
