import { afterEach, describe, expect, it, vi } from "vitest";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { ConfirmDialog, ErrorNotice, ModalFrame, PageHeader, SuccessNotice, tabMove, useEscape } from "../../app/dialogs";
import { freshApp, flush } from "./setup";

(globalThis as Record<string, unknown>).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLDivElement | null = null;

function mount(node: React.ReactNode) {
  host = document.createElement("div");
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(node));
}

afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  document.body.innerHTML = "";
  root = null;
});

const key = (k: string) => act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));
const click = (el: Element) =>
  act(() => {
    el.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
    el.dispatchEvent(new MouseEvent("click", { bubbles: true }));
  });

describe("ConfirmDialog", () => {
  it("a destructive one starts on Cancel, and Escape or the overlay cancels; clicks inside stay inside", () => {
    freshApp();
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    const outside = vi.fn();
    const underneath = vi.fn();
    window.addEventListener("click", outside);
    mount(
      <div onClick={underneath}>
        <ConfirmDialog title="Delete?" message="Gone for good" danger confirmLabel="Delete" onConfirm={onConfirm} onCancel={onCancel} />
      </div>,
    );
    const confirm = document.querySelector(".modal-card .btn-primary") as HTMLButtonElement;
    expect(document.activeElement).toBe(document.querySelector(".modal-card .btn-ghost"));
    expect(confirm.textContent).toBe("Delete");
    expect(document.querySelector(".modal-card .btn-ghost")!.textContent).toBe("Cancel");
    click(document.querySelector(".modal-subtitle")!);
    expect(onCancel).not.toHaveBeenCalled();
    expect(outside).not.toHaveBeenCalled();
    expect(underneath).not.toHaveBeenCalled();
    key("Escape");
    expect(onCancel).toHaveBeenCalledTimes(1);
    click(document.querySelector(".modal-overlay")!);
    expect(onCancel).toHaveBeenCalledTimes(2);
    click(confirm);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(underneath).not.toHaveBeenCalled();
    window.removeEventListener("click", outside);
  });

  it("Escape reaches only the newest handler's owner, not other key listeners", () => {
    const other = vi.fn();
    window.addEventListener("keydown", other);
    const onClose = vi.fn();
    mount(<ModalFrame title="T" onClose={onClose}><p>body</p></ModalFrame>);
    key("Escape");
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(other).not.toHaveBeenCalled();
    key("a");
    expect(other).toHaveBeenCalledTimes(1);
    window.removeEventListener("keydown", other);
  });
});

describe("tabMove", () => {
  it("reads Tab and Shift+Tab as the engine delivers them, and nothing else", () => {
    const cases: [Partial<KeyboardEvent>, string | null][] = [
      [{ key: "Tab", code: "Tab", shiftKey: false }, "forward"],
      [{ key: "Tab", code: "Tab", shiftKey: true }, "back"],
      // a real Shift+Tab under the X server: the keysym ISO_Left_Tab has no key name
      [{ key: "Unidentified", code: "Tab", shiftKey: true }, "back"],
      [{ key: "ISO_Left_Tab", code: "", shiftKey: false }, "back"],
      [{ key: "Enter", code: "Enter", shiftKey: true }, null],
      [{ key: "t", code: "KeyT", shiftKey: false }, null],
    ];
    for (const [e, want] of cases) expect(tabMove(e as KeyboardEvent), JSON.stringify(e)).toBe(want);
  });
});

describe("notices", () => {
  it("an error notice shows the offline text for a connection failure and checks the connection", async () => {
    const fake = freshApp({ answers: { cmd_check_online: false } });
    mount(<ErrorNotice message="tcp connect error: Connection refused" />);
    expect(host!.textContent).toBe("Couldn't connect. Check your internet connection and try again.");
    await act(flush);
    expect(fake.callsOf("cmd_check_online").length).toBe(1);
  });

  it("renders back-end texts as text and nothing for an empty message", () => {
    freshApp();
    mount(<><ErrorNotice message="" /><ErrorNotice message={'<b id="x">bold</b>'} /><SuccessNotice message="Saved" /></>);
    expect(host!.querySelector("#x")).toBeNull();
    expect(host!.querySelectorAll(".notice").length).toBe(2);
    expect(host!.textContent).toContain('<b id="x">bold</b>');
  });

  it("a success notice with onDismiss is clickable", () => {
    freshApp();
    const dismiss = vi.fn();
    mount(<SuccessNotice message="Done" onDismiss={dismiss} />);
    click(host!.querySelector(".notice")!);
    expect(dismiss).toHaveBeenCalled();
  });

  it("a page header leaves out an empty subtitle", () => {
    mount(<><PageHeader title="A" subtitle="" /><PageHeader title="B" subtitle="sub" /></>);
    expect(host!.querySelectorAll(".page-subtitle").length).toBe(1);
  });
});

describe("useEscape", () => {
  it("stops listening when its owner goes away", () => {
    const handler = vi.fn();
    function Owner() {
      useEscape(handler);
      return null;
    }
    mount(<Owner />);
    act(() => root!.render(<></>));
    key("Escape");
    expect(handler).not.toHaveBeenCalled();
  });
});

describe("error screen", () => {
  it("replaces the page with the English texts and the stack, and Retry renders again", async () => {
    const { ErrorBoundary } = await import("../../app/ErrorBoundary");
    const { appStore } = await import("../../state/store");
    freshApp();
    appStore.setState((s) => ({ settings: { ...s.settings, language: "pl-pl" } }));
    vi.spyOn(console, "error").mockImplementation(() => {});
    let fail = true;
    function Boom() {
      if (fail) throw new Error("kaput");
      return <p id="fine">fine</p>;
    }
    mount(<ErrorBoundary><Boom /></ErrorBoundary>);
    expect(host!.querySelector(".error-screen-title")!.textContent).toBe("Something went wrong");
    expect(host!.querySelector(".error-screen-detail")!.textContent).toMatch(/^kaput\n\nError: kaput/);
    fail = false;
    click(host!.querySelector(".error-screen .btn-primary")!);
    expect(host!.querySelector("#fine")).not.toBeNull();
    vi.restoreAllMocks();
  });
});
