/*
 * The shell surface over the WebKitGTK message bridge.
 *
 * Page → shell: one message handler named "morvex":
 *
 *   window.webkit.messageHandlers.morvex.postMessage(JSON.stringify(message))
 *
 * The message is a JSON text (a string, so the native side parses it with
 * nlohmann::json and never deals with JSC values). Two kinds exist:
 *
 *   {"kind":"invoke","id":7,"cmd":"cmd_list_instances","args":{}}
 *   {"kind":"ready"}
 *
 *   id    positive integer, unique per page load, chosen by the page
 *   cmd   a back-end command ("cmd_…", answered by the command registry) or a
 *         shell service ("plugin:<plugin>|<operation>", see ShellCommands in
 *         api.ts, answered by the shell itself)
 *   args  JSON object of named arguments (camelCase keys), {} when none
 *
 * "ready" is sent once per page load, after the page has subscribed to the
 * back end's events. Events the shell wants to send before that (the start-up
 * hand-overs cli-launch, open-share, open-mxpack) should wait for it; the page
 * also keeps those three when they arrive before anyone listens.
 *
 * Shell → page, the answer to an invoke, exactly once per id:
 *
 *   window.__morvexReply(id, ok, value)
 *
 *   ok     true: value is the command's JSON result (null for none)
 *          false: value is the command's error text (a string)
 *
 * Shell → page, events (the back end's events and the shell's own,
 * see ShellEvents in api.ts):
 *
 *   window.__morvexEmit(event, payload)
 *
 *   event    the event name, e.g. "launch:log"
 *   payload  its JSON payload (null for none)
 *
 * The native side evaluates these calls with the values written as JSON
 * literals, e.g. `window.__morvexReply(7,true,[{"id":"a"}])`. Both functions
 * exist before the page's first script runs its first invoke, and they ignore
 * unknown ids. Subscriptions are kept by the page: the shell emits every event
 * and needs no listen message.
 */
import {
  ShellEvents,
  type DragDropEvent,
  type Shell,
} from "./api";
import { EventBus } from "./bus";
import { commandServices } from "./services";

interface Bridge {
  postMessage(message: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { morvex?: Bridge } };
    __morvexReply?: (id: number, ok: boolean, value: unknown) => void;
    __morvexEmit?: (event: string, payload: unknown) => void;
  }
}

export function nativeBridge(): Bridge | null {
  if (typeof window === "undefined") return null;
  return window.webkit?.messageHandlers?.morvex ?? null;
}

export function createNativeShell(bridge: Bridge): Shell {
  const bus = new EventBus();
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  let nextId = 1;

  window.__morvexReply = (id, ok, value) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value);
    else p.reject(typeof value === "string" ? value : JSON.stringify(value));
  };
  window.__morvexEmit = (event, payload) => bus.emit(event, payload);

  const invoke = <T,>(cmd: string, args: Record<string, unknown> = {}): Promise<T> =>
    new Promise<T>((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      try {
        bridge.postMessage(JSON.stringify({ kind: "invoke", id, cmd, args }));
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  const services = commandServices(invoke, bus);

  return {
    native: true,
    invoke,
    listen: async (event, handler) => bus.on(event, handler),
    window: {
      ...services.window,
      onFocusChanged: async (handler) => bus.on<boolean>(ShellEvents.focus, (e) => handler(!!e.payload)),
      onDragDrop: async (handler) => bus.on<DragDropEvent>(ShellEvents.dragDrop, (e) => handler(e.payload)),
    },
    dialog: services.dialog,
    clipboard: services.clipboard,
    updater: services.updater,
    restart: services.restart,
    openUrl: services.openUrl,
    convertFileSrc: services.convertFileSrc,
    ready: () => {
      try {
        bridge.postMessage(JSON.stringify({ kind: "ready" }));
      } catch {
        // a shell without the ready message still delivers events
      }
    },
  };
}
