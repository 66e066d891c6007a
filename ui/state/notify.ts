import { useSyncExternalStore } from "react";
import { errorText, isNetworkError } from "./errors";

export type NoticeKind = "success" | "error" | "info" | "task";

export interface Notice {
  id: number;
  message: string;
  kind: NoticeKind;
  progress: number | null;
  detail: string | null;
  onCancel?: () => void;
  cancelling: boolean;
}

export const ERROR_LIFETIME_MS = 8000;
export const NOTICE_LIFETIME_MS = 3500;
const MAX_PLAIN_KEPT = 3; // plus the new one: at most four plain notices

let notices: Notice[] = [];
let nextId = 1;
const subscribers = new Set<() => void>();
const timers = new Map<number, ReturnType<typeof setTimeout>>();

function publish(next: Notice[]): void {
  notices = next;
  for (const s of [...subscribers]) s();
}

export function getNotices(): Notice[] {
  return notices;
}

export function subscribeNotices(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

export function useNotices(): Notice[] {
  return useSyncExternalStore(subscribeNotices, getNotices, getNotices);
}

let networkErrorListener: (() => void) | null = null;

/** Called each time an error notice turns out to be a network failure (the online check listens). */
export function onNetworkErrorNotice(fn: (() => void) | null): void {
  networkErrorListener = fn;
}

function substitute(message: string, kind: NoticeKind): string {
  if (kind !== "error") return message;
  if (isNetworkError(message)) networkErrorListener?.();
  return errorText(message);
}

function startRemoval(id: number, kind: NoticeKind): void {
  const old = timers.get(id);
  if (old) clearTimeout(old);
  timers.set(
    id,
    setTimeout(() => removeNotice(id), kind === "error" ? ERROR_LIFETIME_MS : NOTICE_LIFETIME_MS),
  );
}

function trimPlain(list: Notice[]): Notice[] {
  const plain = list.filter((n) => n.kind !== "task");
  if (plain.length <= MAX_PLAIN_KEPT) return list;
  const drop = new Set(plain.slice(0, plain.length - MAX_PLAIN_KEPT).map((n) => n.id));
  for (const id of drop) {
    const t = timers.get(id);
    if (t) clearTimeout(t);
    timers.delete(id);
  }
  return list.filter((n) => !drop.has(n.id));
}

export function removeNotice(id: number): void {
  const t = timers.get(id);
  if (t) clearTimeout(t);
  timers.delete(id);
  if (notices.some((n) => n.id === id)) publish(notices.filter((n) => n.id !== id));
}

export function notify(message: string, kind: NoticeKind = "success"): number {
  const text = substitute(message, kind);
  const notice: Notice = { id: nextId++, message: text, kind, progress: null, detail: null, cancelling: false };
  publish([...trimPlain(notices), notice]);
  startRemoval(notice.id, kind);
  return notice.id;
}

export interface TaskHandle {
  id: number;
  progress(fraction: number | null, detail?: string | null): void;
  finish(message: string, kind?: Exclude<NoticeKind, "task">): void;
  close(): void;
}

function update(id: number, patch: Partial<Notice>): void {
  if (!notices.some((n) => n.id === id)) return;
  publish(notices.map((n) => (n.id === id ? { ...n, ...patch } : n)));
}

export function notifyTask(message: string, opts: { onCancel?: () => void } = {}): TaskHandle {
  const id = nextId++;
  publish([...notices, { id, message, kind: "task", progress: null, detail: null, onCancel: opts.onCancel, cancelling: false }]);
  return {
    id,
    progress(fraction, detail = null) {
      update(id, { progress: fraction, detail });
    },
    finish(msg, kind = "success") {
      if (!notices.some((n) => n.id === id)) return;
      update(id, { message: substitute(msg, kind), kind, progress: null, detail: null, onCancel: undefined, cancelling: false });
      startRemoval(id, kind);
    },
    close() {
      removeNotice(id);
    },
  };
}

/** The notification view's cancel button. */
export function cancelNotice(id: number): void {
  const n = notices.find((x) => x.id === id);
  if (!n || n.kind !== "task" || !n.onCancel || n.cancelling) return;
  update(id, { cancelling: true });
  n.onCancel();
}

/** Empties the queue (unit tests). */
export function resetNotices(): void {
  for (const t of timers.values()) clearTimeout(t);
  timers.clear();
  nextId = 1;
  publish([]);
}
