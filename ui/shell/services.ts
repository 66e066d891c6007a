// The shell services that both implementations (native bridge and test fake) route the same way:
// each is one shell command, so only `invoke` and the event bus differ between them.
import {
  assetUrl,
  ShellCommands as C,
  ShellEvents,
  type DownloadEvent,
  type Shell,
  type ShellWindow,
  type Update,
  type UpdateInfo,
} from "./api";
import type { EventBus } from "./bus";

type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export type CommandServices = Pick<Shell, "dialog" | "clipboard" | "updater" | "restart" | "openUrl" | "convertFileSrc"> & {
  window: Omit<ShellWindow, "onFocusChanged" | "onDragDrop">;
};

export function commandServices(invoke: Invoke, bus: EventBus): CommandServices {
  const call = (cmd: string, args?: Record<string, unknown>) => invoke<void>(cmd, args).then(() => undefined);

  const toUpdate = (info: UpdateInfo): Update => ({
    ...info,
    async downloadAndInstall(onEvent?: (e: DownloadEvent) => void) {
      const off = bus.on<DownloadEvent>(ShellEvents.updaterDownload, (e) => onEvent?.(e.payload));
      try {
        await invoke(C.updaterDownloadAndInstall, { rid: info.rid });
      } finally {
        off();
      }
    },
  });

  return {
    window: {
      minimize: () => call(C.minimize),
      toggleMaximize: () => call(C.toggleMaximize),
      close: () => call(C.close),
      hide: () => call(C.hide),
      show: () => call(C.show),
      setFocus: () => call(C.setFocus),
      startDragging: () => call(C.startDragging),
      setCloseGuard: (on) => call(C.setCloseGuard, { on }),
    },
    dialog: {
      open: (options = {}) => invoke(C.dialogOpen, { options }),
      save: (options = {}) => invoke(C.dialogSave, { options }),
    },
    clipboard: {
      readText: () => invoke<string>(C.clipboardRead),
      writeText: (text) => call(C.clipboardWrite, { text }),
      writeImage: (path) => call(C.clipboardWriteImage, { path }),
    },
    updater: {
      check: async () => {
        const info = await invoke<UpdateInfo | null>(C.updaterCheck);
        return info ? toUpdate(info) : null;
      },
    },
    restart: () => call(C.restart),
    openUrl: (url) => call(C.openUrl, { url }),
    convertFileSrc: assetUrl,
  };
}
