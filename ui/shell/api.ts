// The page's view of the desktop shell. Everything the page asks of the
// native side goes through this one typed surface; native.ts implements it
// over the WebKit message bridge, fake.ts implements it for tests and for a
// plain browser during development.

/** Ends a subscription. Calling it twice is harmless. */
export type Unlisten = () => void;

/** What a subscription hands to its handler. */
export interface ShellEvent<T> {
  event: string;
  payload: T;
}

export type EventHandler<T> = (event: ShellEvent<T>) => void;

/** A file-type filter of the open and save dialogs. */
export interface DialogFilter {
  name: string;
  /** Extensions without the dot: ["mxpack", "mrpack"]. */
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  /** Start folder or file. */
  defaultPath?: string;
  filters?: DialogFilter[];
  /** Pick several files; the answer is then a list. */
  multiple?: boolean;
  /** Pick a folder instead of a file. */
  directory?: boolean;
}

export interface SaveDialogOptions {
  title?: string;
  /** Suggested file name or full path. */
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** Files dragged over or dropped on the window. Positions are in CSS pixels of the unzoomed page. */
export type DragDropEvent =
  | { type: "enter"; paths: string[]; position: { x: number; y: number } }
  | { type: "over"; position: { x: number; y: number } }
  | { type: "drop"; paths: string[]; position: { x: number; y: number } }
  | { type: "leave" };

/** Progress of an update download, in the order Started, Progress..., Finished. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** What the updater reports about an available update. */
export interface UpdateInfo {
  /** The shell's handle of this update; passed back on download. */
  rid: number;
  currentVersion: string;
  version: string;
  /** RFC 3339 date of the release, when the manifest gives one. */
  date?: string | null;
  /** Release notes. */
  body?: string | null;
}

/** An available update with its one operation. */
export interface Update extends UpdateInfo {
  /** Downloads, verifies and starts the installer; progress arrives through onEvent. */
  downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void>;
}

export interface ShellWindow {
  minimize(): Promise<void>;
  /** Maximises, or restores when already maximised. */
  toggleMaximize(): Promise<void>;
  /** Asks to close; the shell hides the window instead while a game is preparing or running. */
  close(): Promise<void>;
  hide(): Promise<void>;
  show(): Promise<void>;
  setFocus(): Promise<void>;
  /** Starts moving the window with the pointer (a press in the title bar's drag region). */
  startDragging(): Promise<void>;
  /** While on, every close request of the window is refused (an update is downloading). */
  setCloseGuard(on: boolean): Promise<void>;
  /** Focus changes of the window: true when it gained focus. */
  onFocusChanged(handler: (focused: boolean) => void): Promise<Unlisten>;
  /** Files dragged onto the window. */
  onDragDrop(handler: (event: DragDropEvent) => void): Promise<Unlisten>;
}

export interface ShellDialog {
  /** Path, list of paths (multiple), or null when cancelled. */
  open(options?: OpenDialogOptions): Promise<string | string[] | null>;
  /** Chosen path, or null when cancelled. */
  save(options?: SaveDialogOptions): Promise<string | null>;
}

export interface ShellClipboard {
  readText(): Promise<string>;
  writeText(text: string): Promise<void>;
  /** Puts the picture in a local file (below the instances folder) on the clipboard. */
  writeImage(path: string): Promise<void>;
}

export interface ShellUpdater {
  /** The available update, or null when the running version is the newest. */
  check(): Promise<Update | null>;
}

export interface Shell {
  /** True inside the desktop shell, false in a plain browser or a test fake. */
  readonly native: boolean;
  /**
   * Calls a back-end command (`cmd_…`) or a shell service (`plugin:…`).
   * Resolves with the JSON result; rejects with the command's error text (a string).
   */
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  /** Subscribes to a back-end event by name. */
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten>;
  readonly window: ShellWindow;
  readonly dialog: ShellDialog;
  readonly clipboard: ShellClipboard;
  readonly updater: ShellUpdater;
  /** Restarts the program (after an update). */
  restart(): Promise<void>;
  /** Opens an address in the user's browser. */
  openUrl(url: string): Promise<void>;
  /** Turns a local file path (below the instances folder) into an address the page may load. */
  convertFileSrc(path: string): string;
  /** Tells the shell that the page's event listeners are in place; sent once per page load. */
  ready(): void;
}

/**
 * The shell services as command names. native.ts sends exactly these through
 * the bridge; the native side answers them itself instead of the command registry.
 */
export const ShellCommands = {
  minimize: "plugin:window|minimize",
  toggleMaximize: "plugin:window|toggle_maximize",
  close: "plugin:window|close",
  hide: "plugin:window|hide",
  show: "plugin:window|show",
  setFocus: "plugin:window|set_focus",
  startDragging: "plugin:window|start_dragging",
  /** args {on: boolean} */
  setCloseGuard: "plugin:window|set_close_guard",
  /** args {options: OpenDialogOptions} → string | string[] | null */
  dialogOpen: "plugin:dialog|open",
  /** args {options: SaveDialogOptions} → string | null */
  dialogSave: "plugin:dialog|save",
  /** → string */
  clipboardRead: "plugin:clipboard|read_text",
  /** args {text} */
  clipboardWrite: "plugin:clipboard|write_text",
  /** args {path}: a local picture file */
  clipboardWriteImage: "plugin:clipboard|write_image",
  /** → UpdateInfo | null */
  updaterCheck: "plugin:updater|check",
  /** args {rid}; progress as "updater:download" events carrying a DownloadEvent */
  updaterDownloadAndInstall: "plugin:updater|download_and_install",
  restart: "plugin:process|restart",
  /** args {url} */
  openUrl: "plugin:opener|open_url",
} as const;

/** Events the shell itself sends (besides the back end's). */
export const ShellEvents = {
  /** payload boolean: the window gained (true) or lost (false) focus */
  focus: "window:focus",
  /** payload DragDropEvent */
  dragDrop: "window:drag-drop",
  /** payload DownloadEvent, during plugin:updater|download_and_install */
  updaterDownload: "updater:download",
} as const;

/** Address scheme under which the shell serves local files to the page. */
export const ASSET_PREFIX = "asset://localhost/";

export function assetUrl(path: string): string {
  return ASSET_PREFIX + encodeURIComponent(path);
}
