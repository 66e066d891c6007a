import { lazy, Suspense, useEffect, useState } from "react";
import { ModalFrame } from "../../app/dialogs";
import { useTranslate } from "../../i18n/translate";
import { shell } from "../../shell";
import type { ContentUpdate } from "../../state/types";
import { Icon } from "../../style/icons";

const Markdown = lazy(() => import("../Markdown"));

export interface VersionNotes {
  id: string;
  versionNumber?: string | null;
  changelog?: string | null;
  datePublished?: string | null;
}

export interface UpdatePreviewProps {
  updates: ContentUpdate[];
  onConfirm: (chosen: ContentUpdate[]) => void;
  onClose: () => void;
}

/** Every update's current and latest version id, in list order. */
export function notesIds(updates: ContentUpdate[]): string[] {
  const ids: string[] = [];
  for (const u of updates) {
    if (typeof u.currentVersionId === "string") ids.push(u.currentVersionId);
    if (typeof u.latestVersionId === "string") ids.push(u.latestVersionId);
  }
  return ids;
}

export default function UpdatePreview({ updates, onConfirm, onClose }: UpdatePreviewProps) {
  const t = useTranslate();
  const [excluded, setExcluded] = useState<Set<string>>(new Set());
  const [expanded, setExpanded] = useState<string | null>(null);
  const [notes, setNotes] = useState<Record<string, VersionNotes> | null>(null);

  useEffect(() => {
    let stale = false;
    shell.invoke<VersionNotes[]>("cmd_get_version_notes", { ids: notesIds(updates) })
      .then((list) => {
        if (stale) return;
        const map: Record<string, VersionNotes> = {};
        for (const n of Array.isArray(list) ? list : []) map[n.id] = n;
        setNotes(map);
      })
      .catch(() => { if (!stale) setNotes({}); });
    return () => { stale = true; };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const included = updates.filter((u) => !excluded.has(u.oldFilename));
  const toggle = (name: string) => setExcluded((s) => {
    const n = new Set(s);
    if (n.has(name)) n.delete(name);
    else n.add(name);
    return n;
  });

  return (
    <ModalFrame width={560} onClose={onClose} title={
      <div style={{ display: "flex", alignItems: "flex-start", gap: 8 }}>
        <div style={{ flex: 1 }}>
          <div>{t("updatePreview.title")}</div>
          <div className="modal-subtitle">{t("updatePreview.subtitle")}</div>
        </div>
        <button type="button" className="btn-icon" aria-label={t("common.close")} title={t("common.close")} onClick={onClose}><Icon name="close" size={14} /></button>
      </div>
    }>
      <div data-testid="update-preview" style={{ maxHeight: "60vh", overflow: "auto", display: "flex", flexDirection: "column", gap: 4 }}>
        {updates.map((u) => {
          const open = expanded === u.oldFilename;
          const current = typeof u.currentVersionId === "string" ? notes?.[u.currentVersionId]?.versionNumber : null;
          const latestNumber = String(u.latestVersionNumber ?? "");
          const changelog = (typeof u.latestVersionId === "string" ? notes?.[u.latestVersionId]?.changelog : null)?.trim() ?? "";
          return (
            <div key={u.oldFilename} data-testid="update-row">
              <div style={{ display: "flex", alignItems: "center", gap: 6 }}>
                <input type="checkbox" aria-label={String(u.name ?? u.oldFilename)} checked={!excluded.has(u.oldFilename)} onChange={() => toggle(u.oldFilename)} />
                <button type="button" className="btn-ghost btn-with-icon" data-testid="update-toggle" aria-expanded={open}
                  onClick={() => setExpanded(open ? null : u.oldFilename)} style={{ flex: 1, justifyContent: "flex-start" }}>
                  <Icon name={open ? "chevronDown" : "chevronRight"} size={12} />
                  <span>{String(u.name ?? u.oldFilename)}</span>
                  <span className="page-subtitle" data-testid="update-versions">{current ? `${current} > ${latestNumber}` : latestNumber}</span>
                </button>
              </div>
              {open && (
                <div style={{ padding: "4px 0 8px 28px" }} data-testid="update-notes">
                  {notes === null ? <div className="page-subtitle">{t("updatePreview.loading")}</div>
                    : changelog ? <Suspense fallback={null}><Markdown source={changelog} /></Suspense>
                    : <div className="page-subtitle">{t("updatePreview.noNotes")}</div>}
                </div>
              )}
            </div>
          );
        })}
      </div>
      <div className="modal-actions" style={{ alignItems: "center" }}>
        <span className="page-subtitle" style={{ flex: 1, fontSize: 11 }}>{t("updatePreview.notesHint")}</span>
        <button type="button" className="btn-ghost" onClick={onClose}>{t("common.cancel")}</button>
        <button type="button" className="btn-primary" data-testid="update-confirm" disabled={included.length === 0} onClick={() => onConfirm(included)}>
          {t("updatePreview.updateBtn", { count: included.length })}
        </button>
      </div>
    </ModalFrame>
  );
}
