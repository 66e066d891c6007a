import { shell } from "../shell";

/** A task identifier: prefix, colon, time in base 36 and up to six random base-36 characters. */
export function newTaskId(prefix: string): string {
  const random = Math.random().toString(36).slice(2, 8);
  return `${prefix}:${Date.now().toString(36)}${random}`;
}

export function cancelTask(taskId: string): void {
  shell.invoke("cmd_cancel_task", { task: taskId }).catch(() => {});
}
