import { shell } from "../shell";
import { formatBytes } from "./format";
import type { TaskHandle } from "./notify";

/** Runs `work` while download:progress events move the task notice's bar. */
export async function withDownloadProgress<T>(handle: TaskHandle, work: () => Promise<T>): Promise<T> {
  const unlisten = await shell.listen<{ downloaded: number; total: number }>("download:progress", (e) => {
    const { downloaded, total } = e.payload ?? { downloaded: 0, total: 0 };
    if (!total) return;
    handle.progress(Math.min(1, downloaded / total), `${formatBytes(downloaded)} / ${formatBytes(total)}`);
  });
  try {
    return await work();
  } finally {
    unlisten();
  }
}
