import type { EventHandler, Unlisten } from "./api";

/** Named-event fan-out used by both shell implementations. */
// Start-up hand-overs: one-off events that must not be lost when they arrive
// before the page has subscribed.
const HELD_EVENTS = new Set(["cli-launch", "open-share", "open-mxpack"]);

export class EventBus {
  private handlers = new Map<string, Set<EventHandler<unknown>>>();
  private held = new Map<string, unknown[]>();

  on<T>(event: string, handler: EventHandler<T>): Unlisten {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
    }
    const h = handler as EventHandler<unknown>;
    set.add(h);
    const waiting = this.held.get(event);
    if (waiting) {
      this.held.delete(event);
      queueMicrotask(() => waiting.forEach((payload) => this.emit(event, payload)));
    }
    return () => {
      set!.delete(h);
    };
  }

  emit(event: string, payload: unknown): void {
    const set = this.handlers.get(event);
    if (!set || set.size === 0) {
      if (HELD_EVENTS.has(event)) this.held.set(event, [...(this.held.get(event) ?? []), payload]);
      return;
    }
    for (const h of [...set]) {
      try {
        h({ event, payload });
      } catch (e) {
        console.error(`[shell] handler of ${event} failed:`, e);
      }
    }
  }

  count(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }
}
