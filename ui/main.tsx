import { createRoot } from "react-dom/client";
import "./style/app.css";
import { shell } from "./shell";
import { installEventListeners } from "./state/events";
import { appStore } from "./state/store";
import { notify, notifyTask } from "./state/notify";
import { openMenuAt, openContextMenu } from "./app/menu";
import { nav } from "./state/nav";
import { App } from "./app/App";

// The store's event listeners live as long as the page, set up before the first render.
installEventListeners();

// Outside the desktop shell (tests, a plain browser) the page's pieces are reachable for scripting.
if (!shell.native) {
  (window as unknown as Record<string, unknown>).__morvexDev = { appStore, notify, notifyTask, openMenuAt, openContextMenu, nav };
}

createRoot(document.getElementById("root")!).render(<App />);
