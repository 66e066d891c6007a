import { shell } from "../shell";
import { translate } from "../i18n/translate";
import { appStore } from "../state/store";
import { notify, notifyTask } from "../state/notify";
import { isCancelledError, messageOf } from "../state/errors";
import { cancelTask, newTaskId } from "../state/tasks";
import { withDownloadProgress } from "../state/downloads";
import { IMPORT_MXPACK_EVENT, SKIN_FILE_EVENT } from "../state/flows";
import type { Instance } from "../state/types";

export const fileNameOf = (path: string) => path.split(/[\\/]/).pop() ?? path;
export const extensionOf = (path: string) => {
  const name = fileNameOf(path);
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
};

/** Imports a pack file: a .mxpack goes to the import dialog, anything else is taken as a Modrinth pack. */
export async function importPackFile(path: string): Promise<void> {
  if (extensionOf(path) === "mxpack") {
    window.dispatchEvent(new CustomEvent(IMPORT_MXPACK_EVENT, { detail: path }));
    return;
  }
  const name = fileNameOf(path);
  const taskId = newTaskId("import-pack");
  const task = notifyTask(translate("drop.packImporting", { name }), { onCancel: () => cancelTask(taskId) });
  try {
    const inst = await withDownloadProgress(task, () => shell.invoke<Instance>("cmd_import_mrpack_file", { path, name: null, taskId }));
    await appStore.getState().loadInstances();
    task.finish(translate("drop.packImported", { name: inst?.name ?? name }));
  } catch (e) {
    if (isCancelledError(e)) task.finish(translate("drop.packImportCancelled", { name }), "info");
    else {
      task.finish(messageOf(e), "error");
      await appStore.getState().loadInstances();
    }
  }
}

/** "Import from file": one pack file through the shell's dialog. */
export async function pickPackFile(): Promise<void> {
  const picked = await shell.dialog.open({ filters: [{ name: "Pack File", extensions: ["mxpack", "mrpack"] }] }).catch(() => null);
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (path) await importPackFile(path);
}

export interface DroppedFiles {
  skins: string[];
  packs: string[];
  content: string[];
  unsupported: string[];
}

export function sortDroppedPaths(paths: string[], onSkins: boolean): DroppedFiles {
  const out: DroppedFiles = { skins: [], packs: [], content: [], unsupported: [] };
  for (const p of paths) {
    const ext = extensionOf(p);
    if (ext === "png" && onSkins) out.skins.push(p);
    else if (ext === "mrpack" || ext === "mxpack") out.packs.push(p);
    else if (ext === "jar" || ext === "zip") out.content.push(p);
    else out.unsupported.push(p);
  }
  return out;
}

const ADDED_KINDS = ["mod", "resourcepack", "shaderpack", "world"];

/** "2 mods, 1 world": the added rows counted by kind in the order the kinds first occur. */
export function addedSummary(rows: { kind: string; name: string }[], t: (k: string, p?: Record<string, unknown>) => string = translate): string {
  const counts = new Map<string, number>();
  for (const r of rows) if (ADDED_KINDS.includes(r.kind)) counts.set(r.kind, (counts.get(r.kind) ?? 0) + 1);
  return [...counts].map(([kind, count]) => t(`drop.kind_${kind}_${count === 1 ? "one" : "other"}`, { count })).join(", ");
}

/** Handles a drop of files on the window. */
export async function handleDrop(paths: string[], where: { onSkins: boolean; instance: Instance | null }): Promise<void> {
  const files = sortDroppedPaths(paths, where.onSkins);
  if (files.skins.length > 0) window.dispatchEvent(new CustomEvent(SKIN_FILE_EVENT, { detail: files.skins[0] }));
  if (files.unsupported.length > 0) notify(translate("drop.unsupported", { name: fileNameOf(files.unsupported[0]) }), "info");
  const packs = (async () => { for (const p of files.packs) await importPackFile(p); })();
  if (files.content.length > 0) {
    const inst = where.instance;
    if (!inst) notify(translate("drop.openInstanceFirst"), "info");
    else {
      const count = files.content.length;
      const task = notifyTask(translate(count === 1 ? "drop.adding_one" : "drop.adding_other", { count, name: inst.name }));
      try {
        const rows = await shell.invoke<{ kind: string; name: string }[]>("cmd_add_local_files", { instanceId: inst.id, paths: files.content });
        const what = addedSummary(rows ?? []);
        if (what) task.finish(translate("drop.added", { what, name: inst.name }));
        else task.close();
        for (const r of rows ?? []) {
          if (r.kind === "exists" || r.kind === "datapack" || r.kind === "unknown") notify(translate(`drop.problem_${r.kind}`, { name: r.name }), "info");
        }
        appStore.getState().notifyContentUpdated(inst.id);
        await appStore.getState().loadInstances();
      } catch (e) {
        task.finish(messageOf(e), "error");
      }
    }
  }
  await packs;
}
