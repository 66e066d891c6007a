// The screen tour, run inside the real program's page (the shell injects it when the probe is on).
// It visits every screen and the dialogs at two window sizes, checks that nothing sticks out of
// the content area or scrolls sideways, asks the shell for a picture of each, then repeats the
// tour without pictures so the runner can follow memory, and reports everything through the probe.
(function () {
  if (window.top !== window || window.__morvexTour) return;
  window.__morvexTour = true;
  const cfg = JSON.parse(document.currentScript?.dataset?.cfg || "null") || window.__morvexTourConfig || {};
  let next = 900000000;
  const send = (cmd, args) =>
    window.dispatchEvent(new CustomEvent("__morvex_bridge__", { detail: JSON.stringify({ kind: "invoke", id: next++, cmd, args }) }));
  const report = (data) => send("plugin:probe|report", { data });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const waitFor = async (fn, ms = 4000) => {
    const end = performance.now() + ms;
    for (;;) {
      const v = fn();
      if (v) return v;
      if (performance.now() > end) return null;
      await sleep(10);
    }
  };

  // When each command's answer reached the page: the page's requests are seen on their way to the
  // bridge, and the answers as the shell hands them to the page's reply function.
  const asked = new Map();
  let answers = [];
  window.addEventListener("__morvex_bridge__", (e) => {
    try {
      const m = JSON.parse(e.detail);
      if (m.kind === "invoke" && m.id < 900000000) asked.set(m.id, m.cmd);
    } catch { /* not ours */ }
  });
  // the instances as the back end last listed them: what the checks of the long list expect
  let listed = null;
  const own = new Set();
  const askList = () => { own.add(next); send("cmd_list_instances", {}); };
  const watched = (fn) => function (id, ok, value) {
    const cmd = asked.get(id);
    asked.delete(id);
    if (cmd) answers.push({ cmd, at: performance.now() });
    if ((cmd === "cmd_list_instances" || own.delete(id)) && ok && Array.isArray(value)) listed = value;
    return fn.apply(this, arguments);
  };
  let reply = typeof window.__morvexReply === "function" ? watched(window.__morvexReply) : window.__morvexReply;
  Object.defineProperty(window, "__morvexReply", {
    configurable: true,
    get: () => reply,
    set: (f) => { reply = typeof f === "function" ? watched(f) : f; },
  });

  // The first animation frame after `sel` is in the document (and `after`, when given, has happened):
  // the frame that paints it. Watches mutations rather than polling, so the time is the commit's.
  function paintedWhen(sel, ready, ms = 4000) {
    return new Promise((resolve) => {
      let done = false;
      const finish = (v) => { if (!done) { done = true; obs.disconnect(); clearTimeout(timer); resolve(v); } };
      const check = () => {
        if (done || !document.querySelector(sel) || !ready()) return;
        const committed = performance.now();
        requestAnimationFrame(() => finish({ committed, painted: performance.now() }));
        obs.disconnect();
      };
      const obs = new MutationObserver(check);
      obs.observe(document.body, { childList: true, subtree: true, attributes: true });
      const timer = setTimeout(() => finish(null), ms);
      const poll = () => { if (!done) { check(); setTimeout(poll, 25); } };
      poll();
    });
  }

  let idx = 1000;
  const go = (path) => {
    // through the router's own history records, so every visit is a history entry of its own
    history.pushState({ usr: null, key: "tour" + idx, idx: idx++ }, "", "#" + path);
    window.dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
  };
  const click = (sel) => { const el = document.querySelector(sel); if (el) el.click(); return !!el; };
  const press = (key) => window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
  const byText = (sel, text) => [...document.querySelectorAll(sel)].find((el) => el.textContent.trim().startsWith(text));
  const clickText = (sel, text) => { const el = byText(sel, text); if (el) el.click(); return !!el; };
  const menuItem = (label) => clickText("[role=menuitem]", label);
  // Leaves a dialog through its own Cancel (or Close), else with Escape.
  const dismiss = () => {
    const layers = [...document.querySelectorAll(".modal-overlay")];
    const top = layers[layers.length - 1];
    const btn = top && [...top.querySelectorAll("button")].find((b) => /^(Cancel|Close)$/.test(b.textContent.trim()));
    if (btn) btn.click(); else press("Escape");
  };
  const dialog = "[role=dialog], .modal-overlay";

  // The window measured as the page's boxes are: under the interface scale's zoom they are not in
  // window pixels.
  function windowBox() {
    const probe = document.createElement("div");
    probe.style.cssText = "position:fixed;inset:0;pointer-events:none;visibility:hidden";
    document.body.appendChild(probe);
    const r = probe.getBoundingClientRect();
    probe.remove();
    return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
  }

  // Boxes that leave the content area (or the window, for layers over the page) and sideways scroll.
  function overflow() {
    const bad = [];
    const content = document.querySelector(".content");
    const win = windowBox();
    if (document.documentElement.scrollWidth > window.innerWidth) bad.push("page scrolls sideways");
    if (content && content.scrollWidth > content.clientWidth + 1) bad.push("content scrolls sideways by " + (content.scrollWidth - content.clientWidth));
    const area = content ? content.getBoundingClientRect() : win;
    for (const el of document.body.querySelectorAll("*")) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      const layer = el.closest(".modal-overlay, .menu-layer, .toast-host, .menu, [data-testid=lightbox], [data-testid=viewer]");
      const inContent = content && content.contains(el);
      if (!layer && !inContent) continue;
      // a scrolling or clipping box in between is the limit for what it holds
      let clip = null;
      for (let p = el.parentElement; p && p !== content && p !== document.body; p = p.parentElement) {
        const s = getComputedStyle(p);
        if (s.overflowX !== "visible" || s.overflowY !== "visible") { clip = p; break; }
      }
      if (clip && clip !== content && !clip.classList.contains("modal-overlay")) continue;
      const box = layer ? win : area;
      const sideways = r.left < box.left - 1 || r.right > box.right + 1;
      // a layer over the page must also fit top to bottom
      const upright = layer && (r.top < win.top - 1 || r.bottom > win.bottom + 1);
      if (sideways || upright) {
        bad.push((el.dataset.testid || el.className || el.tagName).toString().slice(0, 40) +
          (sideways ? " x " + Math.round(r.left) + ".." + Math.round(r.right) : " y " + Math.round(r.top) + ".." + Math.round(r.bottom)));
        if (bad.length > 6) break;
      }
    }
    return bad;
  }

  // Cards in the window that the engine does not draw: skipped as out of view (content-visibility)
  // though they are in it, or cut by a slot smaller than the card.
  function undrawn() {
    const bad = [];
    const h = innerHeight / zoomOf();
    for (const el of document.querySelectorAll("[data-drag-id]")) {
      const r = el.getBoundingClientRect();
      if (r.bottom < 0 || r.top > h) continue;
      const skipped = typeof el.checkVisibility === "function" && !el.checkVisibility({ contentVisibilityAuto: true });
      const card = el.firstElementChild?.getBoundingClientRect();
      const cut = !card || card.width < 1 || card.height < 1 || card.height > r.height + 1 || card.width > r.width + 1;
      if (skipped || cut) {
        bad.push(`card ${el.dataset.dragId} ${skipped ? "skipped" : "cut"} at y ${Math.round(r.top)} (${Math.round(r.width)}x${Math.round(r.height)}, card ${Math.round(card?.width ?? 0)}x${Math.round(card?.height ?? 0)})`);
      }
      if (bad.length > 2) break;
    }
    return bad;
  }

  // Layers over the page (menus, dialogs) drawn under something else: the one in front is hit-tested
  // at nine points inside it. The page's zoom is the interface scale; which coordinates
  // elementFromPoint takes under it is found once per scale, on the settings page's title.
  let hitScale = null;
  const zoomOf = () => parseFloat(document.documentElement.style.zoom || "1") || 1;
  const calibrate = () => {
    const el = document.querySelector(".page-title") || document.querySelector(".content");
    if (!el) return;
    const r = el.getBoundingClientRect();
    const z = zoomOf();
    hitScale = [1, z, 1 / z].find((k) => { const h = document.elementFromPoint((r.left + r.width / 2) * k, (r.top + r.height / 2) * k); return h && (h === el || el.contains(h)); }) ?? 1;
  };
  function drawnUnder() {
    const layers = [...document.querySelectorAll(".menu, .modal-card")].filter((el) => el.getClientRects().length > 0);
    const top = layers.find((el) => el.classList.contains("menu")) || layers[layers.length - 1];
    if (!top) return [];
    if (hitScale === null) calibrate();  // a tour that set no scale: the layer may cover the title, but at 100 % every way agrees
    const r = top.getBoundingClientRect();
    const bad = [];
    for (let i = 0; i < 9; i++) {
      const x = r.left + ((i % 3) * 2 + 1) * r.width / 6;
      const y = r.top + (Math.floor(i / 3) * 2 + 1) * r.height / 6;
      const hit = document.elementFromPoint(x * (hitScale ?? 1), y * (hitScale ?? 1));
      if (hit && hit !== top && !top.contains(hit)) bad.push(`${top.className.toString().slice(0, 20)} under ${(hit.dataset.testid || hit.className || hit.tagName).toString().slice(0, 30)} at ${Math.round(x)},${Math.round(y)}`);
    }
    return bad.slice(0, 3);
  }

  // A real key, through the shell (the page's own key events move no focus).
  const key = async (name, shift = false) => { send("plugin:probe|key", { key: name, shift }); await sleep(60); await frame(); };
  const firstFocus = (layer) => controlsIn(layer)[0]?.focus();
  const topLayer = () => { const l = [...document.querySelectorAll(".modal-overlay")]; return l[l.length - 1] || null; };
  const controlsIn = (layer) => [...layer.querySelectorAll('a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])')]
    .filter((el) => el.getClientRects().length > 0);
  // Keys typed through the X server by the runner, as a keyboard types them (a real Shift+Tab is
  // the keysym ISO_Left_Tab, which no key event made here resembles). Answers `look()` taken as
  // each Tab is let go, or null when the keys did not all arrive.
  let xkeysId = 0;
  function xkeys(keys, look) {
    return new Promise((resolve) => {
      const seen = [];
      const onUp = (e) => {
        if (e.code !== "Tab") return;
        seen.push(look());
        if (seen.length === keys.length) finish(seen);
      };
      const finish = (v) => { window.removeEventListener("keyup", onUp, true); clearTimeout(timer); resolve(v); };
      const timer = setTimeout(() => finish(null), 4000 + keys.length * 200);
      window.addEventListener("keyup", onUp, true);
      report({ tour: "xkeys", id: ++xkeysId, keys });
    });
  }
  const where = (el) => (el ? (el.dataset?.testid || el.textContent?.trim().slice(0, 20) || el.tagName) : "nothing");
  // Walks an open dialog by keyboard: it starts focused inside, real Tab and Shift+Tab go round its
  // own controls both ways, Escape closes it and the focus goes back to what opened it. Answers the faults.
  async function walkDialog(opener) {
    const layer = topLayer();
    if (!layer) return [];
    const bad = [];
    if (!layer.contains(document.activeElement)) bad.push("opens with the focus outside");
    const n = controlsIn(layer).length;
    for (const k of ["Tab", "shift+Tab"]) {
      const seen = await xkeys(Array(n + 1).fill(k), () => (layer.contains(document.activeElement) ? null : where(document.activeElement)));
      if (!seen) { bad.push(`${k} through the X server did not arrive`); continue; }
      const out = seen.findIndex((x) => x !== null);
      if (out >= 0) { bad.push(`${k} ${out + 1} left the dialog for ${seen[out]}`); firstFocus(layer); }
    }
    await key("Escape");
    // a loaded machine delivers the key and the closing frame late: wait for them, within a bound
    await waitFor(() => !layer.isConnected, 2000);
    if (opener && opener.isConnected) await waitFor(() => document.activeElement === opener, 500);
    if (layer.isConnected) bad.push("Escape did not close it");
    else if (opener && opener.isConnected && document.activeElement !== opener) bad.push(`focus went to ${document.activeElement?.tagName} instead of the opener`);
    return bad;
  }

  // Entries of an open menu cut short (an ellipsis in place of their end).
  function cutMenuEntries() {
    return [...document.querySelectorAll(".menu-layer .menu-item-label")].filter((el) => el.scrollWidth > el.clientWidth + 1)
      .slice(0, 3).map((el) => `menu entry "${el.textContent}" cut (${el.clientWidth} of ${el.scrollWidth} px)`);
  }

  // A menu opened from a button starts at it: an edge on the button's edge, just below it or, with
  // no room there, just above; unless it had to move to stay in the window.
  function menuOffButton(sel) {
    const button = sel && document.querySelector(sel);
    // a menu of the menu layer, or a drop-down the page's layout puts beside its button
    const menu = document.querySelector(".menu-layer > .menu") || button?.parentElement?.querySelector(":scope > .menu");
    if (!menu || !button) return [];
    const m = menu.getBoundingClientRect(), b = button.getBoundingClientRect(), w = windowBox();
    const bad = [];
    const side = Math.min(Math.abs(m.right - b.right), Math.abs(m.left - b.left));
    if (side > 2 && m.left > w.left + 7 && m.right < w.right - 7) bad.push(`menu ${Math.round(side)} px sideways off its button`);
    const gap = Math.min(Math.abs(m.top - b.bottom), Math.abs(b.top - m.bottom));
    if (gap > 8 && m.top > w.top + 7) bad.push(`menu ${Math.round(gap)} px above or below its button`);
    if (m.bottom > w.bottom + 1 || m.top < w.top - 1) bad.push(`menu runs out of the window (${Math.round(m.top)}..${Math.round(m.bottom)} of ${Math.round(w.bottom)})`);
    return bad;
  }

  // Moves that open a dialog or menu: a click, then what shows it worked.
  const tap = async (sel, until) => click(sel) && !!(await waitFor(() => document.querySelector(until), 3000));
  const tapText = async (sel, text, until) => !!(await waitFor(() => byText(sel, text), 3000)) && clickText(sel, text) &&
    !!(await waitFor(() => document.querySelector(until), 3000));
  const fromMenu = (button, label, until) => async () => (await tap(button, "[role=menuitem]")) && tapText("[role=menuitem]", label, until);

  // A step: the screen it visits (`path`), what shows it is there (`ready`), the command whose answer
  // carries its data (`data`, when the data is not already in the page), and for a dialog or menu
  // what opens it (`act`, true when it opened) and what closes it (`after`).
  const A1 = "/instances/a1";
  const ALL_STEPS = [
    { name: "instances", path: "/instances", ready: "[data-testid=instance-row], [data-testid=instance-card]" },
    { name: "instances-grid", path: "/instances", ready: "[data-testid=instances-page]", act: () => tap("[data-testid=view-grid]", "[data-testid=instance-card]"), after: () => click("[data-testid=view-list]") },
    { name: "card-menu", path: "/instances", ready: "[data-testid=card-more]", anchor: "[data-testid=card-more]", act: () => tap("[data-testid=card-more]", "[data-testid=menu] [role=menuitem]"), after: () => press("Escape") },
    { name: "account-menu", path: "/instances", ready: "[data-testid=account-menu]", act: () => tap("[data-testid=account-menu]", "[data-testid=account-row]"), after: () => click("[data-testid=account-menu]") },
    { name: "account-add", path: "/instances", ready: "[data-testid=account-menu]", act: async () => (await tap("[data-testid=account-menu]", "[data-testid=account-add]")) && tap("[data-testid=account-add]", "[data-testid=account-dropdown] .section-heading"), after: () => click("[data-testid=account-menu]") },
    { name: "offline-account-dialog", path: "/instances", ready: "[data-testid=account-menu]", act: async () => (await tap("[data-testid=account-menu]", "[data-testid=account-add]")) && (await tap("[data-testid=account-add]", "[data-testid=account-dropdown] .section-heading")) && tapText("[data-testid=account-dropdown] .menu-item", "Offline", dialog), after: dismiss },
    { name: "new-menu", path: "/instances", ready: "[data-testid=new-menu]", anchor: "[data-testid=new-menu]", act: () => tap("[data-testid=new-menu]", "[data-testid=new-join]"), after: () => click("[data-testid=new-menu]") },
    { name: "join-dialog", path: "/instances", ready: "[data-testid=new-menu]", act: async () => (await tap("[data-testid=new-menu]", "[data-testid=new-join]")) && tap("[data-testid=new-join]", "[data-testid=join-dialog]"), after: dismiss },
    { name: "new-folder-dialog", path: "/instances", ready: "[data-testid=new-menu]", act: async () => (await tap("[data-testid=new-menu]", "[data-testid=new-folder]")) && tap("[data-testid=new-folder]", "[data-testid=folder-dialog]"), after: dismiss },
    { name: "new-instance", path: "/instances/new", ready: "[data-testid=version-row], [data-testid=game-version]" },
    { name: "console", path: A1, ready: "[data-screen=InstanceView]" },
    { name: "share-log-confirm", path: A1, ready: "[data-screen=InstanceView]", act: async () =>
      // the last log, then its Share button
      (document.querySelector("[data-testid=log-share]:not([disabled])") || (await tapText("[data-screen=InstanceView] button", "View last log", "[data-testid=log-share]:not([disabled])"))) &&
      tap("[data-testid=log-share]", dialog), after: dismiss },
    { name: "instance-menu", path: A1, ready: "[data-testid=header-more]", anchor: "[data-testid=header-more]", act: () => tap("[data-testid=header-more]", "[role=menuitem]"), after: () => press("Escape") },
    { name: "delete-instance", path: A1, ready: "[data-testid=header-more]", act: fromMenu("[data-testid=header-more]", "Delete", dialog), after: dismiss },
    { name: "duplicate-dialog", path: A1, ready: "[data-testid=header-more]", act: fromMenu("[data-testid=header-more]", "Duplicate", "[data-testid=duplicate-dialog] *"), after: dismiss },
    { name: "export-dialog", path: A1, ready: "[data-testid=header-more]", act: fromMenu("[data-testid=header-more]", "Export", "[data-testid=export-dialog]"), after: dismiss },
    { name: "last-good-dialog", path: A1, ready: "[data-testid=header-more]", act: fromMenu("[data-testid=header-more]", "Last working setup", "[data-testid=last-good-dialog]"), after: dismiss },
    { name: "content", path: A1 + "/mods", ready: "[data-testid=content-row]", data: "cmd_list_content" },
    { name: "add-content-menu", path: A1 + "/mods", ready: "[data-testid=add-content]", anchor: "[data-testid=add-content]", act: () => tap("[data-testid=add-content]", ".menu"), after: () => click("[data-testid=add-content]") },
    { name: "remove-content", path: A1 + "/mods", ready: "[data-testid=row-remove]", act: () => tap("[data-testid=row-remove]", dialog), after: dismiss },
    { name: "worlds", path: A1 + "/worlds", ready: "[data-testid=world-row]", data: "cmd_list_worlds" },
    { name: "delete-world", path: A1 + "/worlds", ready: "[data-testid=world-row]", act: async () => (await tap("[data-testid=world-row]", "[data-testid=world-delete]:not([disabled])")) && tap("[data-testid=world-delete]", dialog), after: dismiss },
    { name: "screenshots", path: A1 + "/screenshots", ready: "[data-testid=screenshot]", data: "cmd_list_screenshots" },
    { name: "screenshot-viewer", path: A1 + "/screenshots", ready: "[data-testid=screenshot]", act: () => tap("[data-testid=screenshot]", "[data-testid=viewer]"), after: () => press("Escape") },
    // opened from the viewer: its Delete gets the focus back, not the tile behind the viewer
    { name: "delete-screenshot", path: A1 + "/screenshots", ready: "[data-testid=screenshot]", opener: "[data-testid=viewer-delete]", act: async () => (await tap("[data-testid=screenshot]", "[data-testid=viewer-delete]")) &&
      // reached as a user reaches it, so that it has the focus when it opens the confirmation
      (document.querySelector("[data-testid=viewer-delete]").focus(), tap("[data-testid=viewer-delete]", ".modal-card")), after: async () => { dismiss(); await sleep(100); press("Escape"); } },
    { name: "config", path: A1 + "/config", ready: "[data-testid=config-file]", data: "cmd_list_configs", act: () => tap("[data-testid=config-file]", "[data-testid=config-view], [data-testid=settings-form], [data-testid=config-editor]") },
    { name: "share", path: A1 + "/share", ready: "[data-screen=ShareTab]" },
    { name: "instance-settings", path: A1 + "/settings", ready: "[data-screen=InstanceSettings]", data: "cmd_get_instance" },
    { name: "add-mods", path: A1 + "/mods/browse", ready: "[data-testid=result-row]", data: "cmd_search_modrinth" },
    { name: "add-mods-project", path: A1 + "/mods/browse", ready: "[data-testid=result-row]", act: () => tap("[data-testid=result-row]", "[data-testid=project-title]") },
    { name: "add-shaders", path: A1 + "/shaders/browse", ready: "[data-testid=result-row]", data: "cmd_search_modrinth" },
    { name: "add-resource-packs", path: A1 + "/resourcepacks/browse", ready: "[data-testid=result-row]", data: "cmd_search_modrinth" },
    { name: "modpacks", path: "/modpacks", ready: "[data-testid=result-row]", data: "cmd_search_modrinth" },
    // the model arrives after the canvas: the picture waits for it, and a model never drawn is a fault
    { name: "skins", path: "/skins", ready: "[data-testid=skin-model]", shown: () => waitFor(() => document.querySelector("[data-testid=skin-model][data-drawn]"), 5000) },
    { name: "settings", path: "/settings", ready: "[data-screen=LauncherSettingsPage]" },
    { name: "vanilla-content", path: "/instances/v1/mods", ready: "[data-screen=InstanceMods]", data: "cmd_list_content" },
  ];
  const STEPS = ALL_STEPS.filter((s) => !cfg.only || cfg.only.includes(s.name));

  // The instance tabs in the first frame after a navigation: they must fit then, not once measured.
  const firstTabsFrame = () => new Promise((resolve) => {
    let done = false;
    const end = (v) => { if (!done) { done = true; obs.disconnect(); clearTimeout(timer); resolve(v); } };
    const look = () => {
      const n = document.querySelector("[data-testid=instance-tabs]");
      if (!n || done) return;
      obs.disconnect();
      requestAnimationFrame(() => {
        const c = document.querySelector(".content");
        end({ tabs: n.scrollWidth - n.clientWidth, page: c ? c.scrollWidth - c.clientWidth : 0 });
      });
    };
    const obs = new MutationObserver(look);
    obs.observe(document.body, { childList: true, subtree: true });
    const timer = setTimeout(() => end(null), 4000);
  });

  async function visit(step, shots, size) {
    answers = [];
    const t0 = performance.now();
    const tabs = shots && /^\/instances\/(?!new)/.test(step.path) ? firstTabsFrame() : null;
    go(step.path);
    // the data's arrival: the last answer to the screen's main command before its content shows
    const arrived = () => !step.data || answers.some((a) => a.cmd === step.data);
    const seen = await paintedWhen(step.ready, arrived);
    const last = step.data ? answers.filter((a) => a.cmd === step.data && (!seen || a.at <= seen.committed)).pop() : null;
    const from = last ? last.at : t0;
    const result = {
      step: step.name, size, missing: !seen,
      painted: seen ? Math.round(seen.painted - from) : -1,
      fromNavigation: seen ? Math.round(seen.painted - t0) : -1,
      data: last ? step.data : null,
    };
    if (cfg.verbose) result.answers = answers.map((a) => [a.cmd, Math.round(a.at - t0)]);
    let opened = true;
    let opener = null;
    if (step.act) {
      await frame();
      opener = document.activeElement;
      opened = !!(await step.act());
      await sleep(200);
      await frame();
      // what keeps the focus while the dialog is open, and gets it back
      if (step.opener) opener = document.querySelector(step.opener);
      if (opener === document.body) opener = null;
    }
    if (!opened) result.missing = true;
    if (step.shown && !(await step.shown())) result.missing = true;
    if (shots) {
      await frame();
      result.overflow = overflow();
      const first = tabs && (await tabs);
      if (first && (first.tabs > 1 || first.page > 1)) result.overflow.push(`first frame: the tabs scroll sideways by ${first.tabs}, the page by ${first.page}`);
      result.under = drawnUnder();
      result.undrawn = undrawn();
      result.menu = [...menuOffButton(step.anchor), ...cutMenuEntries()];
      send("plugin:probe|snapshot", { path: `${cfg.shots}/tour-${step.name}-${size}.png` });
      await sleep(350);
      if (opened && topLayer()) {
        result.keyboard = await walkDialog(opener);
        if (!topLayer()) return result;
      }
    }
    if (step.after) { await step.after(); await sleep(150); }
    return result;
  }

  // The interface scale, chosen as a user would: the settings screen's slider, moved and let go.
  async function setScale(scale) {
    go("/settings");
    const slider = await waitFor(() => document.querySelector("[data-testid=ui-scale]"), 5000);
    if (!slider) return false;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(slider, String(scale));
    slider.dispatchEvent(new Event("input", { bubbles: true }));
    slider.dispatchEvent(new KeyboardEvent("keyup", { key: "ArrowRight", bubbles: true }));
    const applied = !!(await waitFor(() => Math.abs(zoomOf() - scale) < 0.001, 3000));
    // here, where nothing covers the page's title
    await frame();
    calibrate();
    return applied;
  }

  async function run() {
    await waitFor(() => document.querySelector(".content"), 20000);
    await sleep(1500);
    if (cfg.many) {
      await many(cfg.many, "many");
      return report({ tour: "done" });
    }
    report({ tour: "idle" });
    await sleep(cfg.idleMs ?? 8000);
    if (cfg.keys !== false) await keysAndWrites();
    if (cfg.shotsRound !== false) {
      for (const scale of cfg.scales ?? [0.75, 1, 1.25, 1.5]) {
        if (!(await setScale(scale))) report({ tour: "screen", step: "set-scale", size: String(scale), missing: true, painted: -1 });
        for (const [w, h] of [[900, 600], [1200, 780]]) {
          send("plugin:probe|resize", { width: w, height: h });
          await waitFor(() => window.innerWidth === w && window.innerHeight === h, 3000);
          await sleep(300);
          for (const step of STEPS) report({ tour: "screen", ...(await visit(step, true, `${w}x${h}-${Math.round(scale * 100)}`)) });
        }
      }
      await setScale(1);
    } else {
      send("plugin:probe|resize", { width: 1200, height: 780 });
      await waitFor(() => window.innerWidth === 1200, 3000);
    }
    for (let round = 1; round <= (cfg.rounds ?? 10); round++) {
      const visits = [];
      for (const step of STEPS) {
        const v = await visit(step, false, "1200x780");
        // a dialog's step repeats its screen: only first arrivals on a screen are switches
        if (!step.act || step.name === "config") visits.push({ step: step.name, painted: v.painted, fromNavigation: v.fromNavigation, data: v.data, answers: v.answers });
      }
      go("/instances");
      await sleep(cfg.settleMs ?? 4000);
      report({ tour: "round", round, visits });
      await sleep(1500);
    }
    // the same changes on this small list: the reference for the big one's figures
    if (cfg.reference) await many(cfg.reference, "reference");
    report({ tour: "done" });
  }
  // ---- a folder of hundreds of instances ----------------------------------------------------

  const rows = () => document.querySelectorAll("[data-testid=instance-row], [data-testid=instance-card]");
  // The cards a user sees: those in the content area, top to bottom and left to right (the list
  // mounts only these, placed where the whole list would put them).
  const visibleCards = () => {
    const content = document.querySelector(".content");
    if (!content) return [];
    const a = content.getBoundingClientRect();
    return [...rows()].map((e) => [e, e.getBoundingClientRect()]).filter(([, r]) => r.width > 0 && r.bottom > a.top + 1 && r.top < a.bottom - 1)
      .sort((x, y) => x[1].top - y[1].top || x[1].left - y[1].left).map(([e]) => e);
  };
  const screenful = () => Math.max(1, visibleCards().length - 2);
  // What the list must show, from the back end's own list: the folders in order, each with its
  // instances in the list's order, then the ungrouped; a search one list in the list's order.
  const folderOrder = (folders) => {
    const all = listed || [];
    const inFolder = (g) => all.filter((i) => i.group === g).map((i) => i.id);
    return [...folders.flatMap(inFolder), ...all.filter((i) => !i.group || !folders.includes(i.group)).map((i) => i.id)];
  };
  const matching = (q) => (listed || []).filter((i) => [i.name, i.minecraftVersion, i.loader].some((f) => String(f ?? "").toLowerCase().includes(q))).map((i) => i.id);
  // Keys typed through the X server by the runner (xdotool), as the keyboard would: the page's own
  // events neither reach the input nor cost what the engine's key handling costs.
  const keyTimes = [];
  // a modifier's own key is no key of the change: Ctrl+A, Backspace counts from the Backspace
  const MODIFIERS = new Set(["Control", "Shift", "Alt", "Meta", "AltGraph"]);
  addEventListener("keydown", (e) => { if (!MODIFIERS.has(e.key)) keyTimes.push(performance.now()); }, true);
  const typeKeys = (input, keys, delay) => {
    input.focus();
    report({ tour: "keys", keys, delay });
  };
  // The cards on screen are the right ones: a run of `want` in order, from its start when the list
  // is at its top, filling the screen (at least `fit` of them, or all that are left).
  const showsRightly = (want, fit) => {
    const content = document.querySelector(".content");
    const seen = visibleCards();
    if (want.length === 0) return seen.length === 0 && !!document.querySelector("[data-testid=no-matches]") ? seen : null;
    const ids = seen.map((e) => e.dataset.id);
    const at = ids.length ? want.indexOf(ids[0]) : -1;
    if (at < 0 || (content.scrollTop <= 1 && at !== 0)) return null;
    if (!ids.every((id, i) => want[at + i] === id)) return null;
    return ids.length >= Math.min(fit, want.length - at) ? seen : null;
  };
  // From a change to the frame that paints the right screenful of the `want` rows (what a user
  // sees); the longest frame in between says whether the list stays smooth. A change typed as
  // `keys` counts from its last key; its longest frame from its first, and fromFirstKey is the whole typing.
  async function timed(change, want, fit, keys = 0) {
    const seen = keyTimes.length;
    const asked = performance.now();
    let t0 = keys ? null : asked;
    let longest = 0;
    let last = asked;
    change();
    for (;;) {
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      if (keys && keyTimes.length > seen) {
        longest = Math.max(longest, now - Math.max(last, keyTimes[seen]));
        if (t0 === null && keyTimes.length - seen >= keys) t0 = keyTimes[seen + keys - 1];
      } else if (!keys) {
        longest = Math.max(longest, now - last);
      }
      last = now;
      if (t0 === null) {
        if (now - asked > 10000) return { screenful: -1, all: -1, longestFrame: Math.round(longest) };
        continue;
      }
      const shown = showsRightly(want, fit);
      // counted to the end of the check: the layout it forces is the frame's own
      if (shown && laidOut(shown)) {
        const first = Math.round(performance.now() - t0);
        // only the screenful is mounted: when it is right, every row a user can see is in place
        const out = { screenful: first, all: first, longestFrame: Math.round(longest) };
        if (keys > 1) out.fromFirstKey = Math.round(now - keyTimes[seen]);
        return out;
      }
      if (now - t0 > 10000) {
        const ids = visibleCards().slice(0, 4).map((e) => e.dataset.id).join(" ");
        return { screenful: -1, all: -1, longestFrame: Math.round(longest), shown: ids, wanted: want.slice(0, 4).join(" ") };
      }
    }
  }

  // Every card in view has its box, and so has its name in it: the engine has laid it out, not
  // only kept its place.
  const laidOut = (cards) => {
    const content = document.querySelector(".content");
    const area = content ? content.getBoundingClientRect() : { top: 0, bottom: innerHeight };
    return cards.every((e) => {
      const r = e.getBoundingClientRect();
      if (r.bottom <= area.top || r.top >= area.bottom) return true;
      const inside = e.firstElementChild?.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && !!inside && inside.width > 0 && inside.height > 0;
    });
  };

  // One instance made as a new user makes it, through New Instance: it lands in Ungrouped, after
  // the seeded ones.
  async function createInstance(name) {
    go("/instances/new");
    const field = await waitFor(() => document.querySelector("[data-testid=instance-name]"), 8000);
    if (!(await waitFor(() => document.querySelector("[data-testid=game-version]")?.value, 8000)) || !field) return `New Instance showed no versions`;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(field, name);
    field.dispatchEvent(new Event("input", { bubbles: true }));
    await frame();
    click("[data-testid=create]");
    const made = await waitFor(() => location.hash.endsWith("#/instances") && (listed || []).some((i) => i.name === name), 15000);
    return made ? null : `creating "${name}" did not bring it to the list`;
  }

  const LETTERS = "abcdefghijklmnopqrstuvwxyz";
  // Every first letter of a search, typed and cleared, in the view on screen.
  async function everyLetter(input, folders, fit) {
    const out = {};
    for (const letter of LETTERS) {
      const filter = await timed(() => typeKeys(input, [letter], 1), matching(letter), fit, 1);
      await sleep(150);
      const clear = await timed(() => typeKeys(input, ["ctrl+a", "BackSpace"], 30), folderOrder(folders), fit, 2);
      await sleep(150);
      out[letter] = { kept: matching(letter).length, filter, clear };
    }
    return out;
  }

  async function many(opts, label) {
    send("plugin:probe|resize", { width: 1200, height: 780 });
    await waitFor(() => window.innerWidth === 1200, 3000);
    const { total, query, folders = [] } = opts;
    const letter = query[0];
    const results = [];
    let created = null;
    if (opts.create) created = await createInstance(opts.create);
    const count = total + (opts.create && !created ? 1 : 0);
    askList();
    for (let round = 0; round < (opts.rounds ?? 3); round++) {
      go("/instances");
      await waitFor(() => (listed || []).length === count && visibleCards().length > 0, 15000);
      await sleep(500);
      const fit = screenful();
      const ids = folderOrder(folders);
      const search = document.querySelector("[data-testid=instances-search]");
      const order = await timed(() => {}, ids, fit);
      if (round === 0 && cfg.shots) { send("plugin:probe|snapshot", { path: `${cfg.shots}/tour-many-${total}-list.png` }); await sleep(300); }
      // the first letter typed: the folders give way to one list of matches
      const filter = await timed(() => typeKeys(search, [letter], 1), matching(letter), fit, 1);
      await sleep(300);
      const clear = await timed(() => typeKeys(search, ["ctrl+a", "BackSpace"], 30), ids, fit, 2);
      await sleep(300);
      // down to the end of the list half a screen a frame, as a wheel would, then the same letter
      const content = document.querySelector(".content");
      let scrollFrame = 0;
      for (let y = 0; y <= content.scrollHeight; y += content.clientHeight / 2) {
        const t = performance.now();
        content.scrollTop = y;
        await new Promise((r) => requestAnimationFrame(r));
        scrollFrame = Math.max(scrollFrame, performance.now() - t);
      }
      await sleep(300);
      const scrolled = { ...(await timed(() => typeKeys(search, [letter], 1), matching(letter), fit, 1)), scrollFrame: Math.round(scrollFrame) };
      await sleep(300);
      await timed(() => typeKeys(search, ["ctrl+a", "BackSpace"], 30), ids, fit, 2);
      content.scrollTop = 0;
      await sleep(300);
      go("/settings");
      await waitFor(() => document.querySelector("[data-screen=LauncherSettingsPage]"), 5000);
      await sleep(300);
      const back = await timed(() => go("/instances"), ids, fit);
      await sleep(300);
      let backPaused = null;
      if (opts.pauseMs !== 0) {
        go("/settings");
        await waitFor(() => document.querySelector("[data-screen=LauncherSettingsPage]"), 5000);
        await sleep(opts.pauseMs ?? 8000);
        backPaused = await timed(() => go("/instances"), ids, fit);
        await sleep(300);
      }
      // typing at 80 ms a key: the final list's frame, after the last key
      const input = await waitFor(() => document.querySelector("[data-testid=instances-search]"), 3000);
      const typing = await timed(() => typeKeys(input, [...query], 80), matching(query), fit, query.length);
      await sleep(300);
      await timed(() => typeKeys(input, ["ctrl+a", "BackSpace"], 30), ids, fit, 2);
      await sleep(300);
      const warm = await timed(() => typeKeys(input, [letter], 1), matching(letter), fit, 1);
      await sleep(300);
      await timed(() => typeKeys(input, ["ctrl+a", "BackSpace"], 30), ids, fit, 2);
      let paused = null;
      if (opts.pauseMs !== 0) {
        await sleep(opts.pauseMs ?? 8000);
        paused = await timed(() => typeKeys(input, [letter], 1), matching(letter), fit, 1);
        await sleep(300);
        await timed(() => typeKeys(input, ["ctrl+a", "BackSpace"], 30), ids, fit, 2);
      }
      // every first letter in the list, once a run
      const letters = round === 0 ? { list: await everyLetter(input, folders, fit) } : null;
      // the grid view: the same letter and its clearing
      click("[data-testid=view-grid]");
      await waitFor(() => visibleCards().some((e) => e.dataset.testid === "instance-card"), 15000);
      await sleep(500);
      const gridFit = screenful();
      const gridOrder = await timed(() => {}, ids, gridFit);
      if (round === 0 && cfg.shots) { send("plugin:probe|snapshot", { path: `${cfg.shots}/tour-many-${total}-grid.png` }); await sleep(300); }
      const gridFilter = await timed(() => typeKeys(input, [letter], 1), matching(letter), gridFit, 1);
      await sleep(300);
      const gridClear = await timed(() => typeKeys(input, ["ctrl+a", "BackSpace"], 30), ids, gridFit, 2);
      await sleep(300);
      if (letters) letters.grid = await everyLetter(input, folders, gridFit);
      click("[data-testid=view-list]");
      await waitFor(() => visibleCards().some((e) => e.dataset.testid === "instance-row"), 15000);
      await sleep(300);
      results.push({ round, fit, matches: matching(query).length, kept: matching(letter).length, order, gridOrder, filter, clear, scrolled, back, backPaused, typing, warm, paused, gridFilter, gridClear, letters, created });
    }
    report({ tour: label, total, results });
  }


  // ---- the layers own the keys; opening a screen writes nothing --------------------------------

  // Every command the page sends, with its arguments, in order.
  const sent = [];
  window.addEventListener("__morvex_bridge__", (e) => {
    try {
      const m = JSON.parse(e.detail);
      if (m.kind === "invoke" && m.id < 900000000 && typeof m.cmd === "string" && m.cmd.startsWith("cmd_")) sent.push({ cmd: m.cmd, args: m.args || {} });
    } catch { /* not ours */ }
  });
  // what a page sends on its own to look, not to act
  const LOOKS = /^cmd_(get|list|fetch|detect|search|read|check|is|poll|running|find|storage|system|identify|mod_dependencies|backfill_mod_sides|share_draft|discord_activity)/;
  const actsSince = (mark) => sent.slice(mark).filter((c) => !LOOKS.test(c.cmd));
  const names = (list) => list.map((c) => c.cmd).join(", ") || "nothing";
  // Keys typed through the X server; answers once every key (not counting modifiers) was let go.
  function xsend(keys) {
    return new Promise((resolve) => {
      let left = keys.length;
      const onUp = (e) => { if (!MODIFIERS.has(e.key) && --left === 0) finish(true); };
      const finish = (v) => { window.removeEventListener("keyup", onUp, true); clearTimeout(timer); setTimeout(() => resolve(v), 150); };
      const timer = setTimeout(() => finish(false), 4000 + keys.length * 200);
      window.addEventListener("keyup", onUp, true);
      report({ tour: "xkeys", id: ++xkeysId, keys });
    });
  }
  const focused = () => document.activeElement;
  const inside = (el) => !!el && el.contains(document.activeElement);
  const shown = (sel) => waitFor(() => document.querySelector(sel), 3000);

  // Opens each screen in turn, the settings and an instance's with their Java panels among them:
  // none of them writes the launcher document (the runner compares it after each), nor sends a save.
  async function openingWritesNothing() {
    report({ tour: "profiles-mark" });
    await sleep(800);
    const SAVES = /^cmd_(set_settings|update_instance)$/;
    const check = async (step, mark, extra = []) => {
      // the screen's scans and loads answer before it is left
      await sleep(1000);
      const saves = sent.slice(mark).filter((c) => SAVES.test(c.cmd));
      report({ tour: "profiles-check", step, sent: [...extra, ...(saves.length ? [`sent ${names(saves)}`] : [])], cmds: names(sent.slice(mark)) });
      await sleep(800);
    };
    for (const step of ALL_STEPS) {
      if (step.act) continue;
      const mark = sent.length;
      await visit(step, false, "1200x780");
      if (step.path.endsWith("/settings")) await waitFor(() => document.querySelector("[data-testid=java-row]"), 5000);
      await check(step.name, mark);
    }
    const mark = sent.length;
    go("/instances/v1/settings");
    const listed = await waitFor(() => document.querySelector("[data-testid=java-row]"), 8000);
    await sleep(800);
    const dirty = document.querySelector("[data-testid=save]:not([disabled])");
    await check("instance-java", mark, [...(listed ? [] : ["its Java panel listed no Java"]), ...(dirty ? ["its settings turned unsaved just by opening"] : [])]);
    go("/instances");
    await sleep(500);
  }

  // Memory typed key by key as a user types it: nothing is saved while typing, Enter saves it once
  // as typed, and the minimum stays where it was.
  async function memoryTyped() {
    const bad = [];
    go("/settings");
    const max = await waitFor(() => document.querySelector("[data-testid=java-max]"), 5000);
    const min = document.querySelector("[data-testid=java-min]");
    if (!max || !min) return ["no memory fields"];
    const minBefore = Number(min.value);
    max.focus();
    const mark = sent.length;
    if (!(await xsend(["ctrl+a", "4", "0", "9", "6"]))) return ["keys through the X server did not arrive"];
    const early = sent.slice(mark).filter((c) => c.cmd === "cmd_set_settings");
    if (early.length) bad.push(`saved while typing: ${early.map((c) => c.args.settings?.java?.maxMemoryMb).join(", ")}`);
    if (max.value !== "4096") bad.push(`the field shows ${max.value} while typing 4096`);
    await xsend(["Return"]);
    await sleep(500);
    const saves = sent.slice(mark).filter((c) => c.cmd === "cmd_set_settings").map((c) => c.args.settings?.java ?? {});
    if (saves.length !== 1 || saves[0].maxMemoryMb !== 4096) bad.push(`Enter saved ${JSON.stringify(saves.map((j) => j.maxMemoryMb))} instead of [4096]`);
    if (saves.some((j) => j.minMemoryMb !== minBefore)) bad.push(`the minimum moved from ${minBefore} to ${saves.map((j) => j.minMemoryMb).join(", ")}`);
    return bad;
  }

  // Each layer in front, walked with real keys: the focus is in it, Tab and Shift+Tab stay in it,
  // Escape closes it and the focus goes back to its opener, and no key acts on the page below.
  async function layerWalks() {
    const rows = [];
    const row = async (name, fn) => {
      const bad = [];
      try { await fn(bad); } catch (e) { bad.push(String(e && e.message || e)); }
      for (let i = 0; i < 3 && (topLayer() || document.querySelector("[data-testid=viewer], .menu-layer")); i++) await xsend(["Escape"]);
      rows.push({ tour: "screen", step: `layer-${name}`, size: "1200x780", painted: 0, keyboard: bad });
    };

    await row("viewer", async (bad) => {
      go(A1 + "/screenshots");
      const tile = await shown("[data-testid=screenshot]");
      if (!tile) return bad.push("no picture");
      tile.focus();
      await xsend(["Return"]);
      const viewer = await shown("[data-testid=viewer]");
      if (!viewer) return bad.push("Enter on a picture did not open the viewer");
      if (!inside(viewer)) bad.push(`the viewer opened with the focus on ${where(focused())}`);
      const mark = sent.length;
      await xsend(Array(9).fill("shift+Tab"));
      if (!inside(viewer)) bad.push(`Shift+Tab x9 left the viewer for ${where(focused())}`);
      await xsend(["Return"]);
      await sleep(400);
      if (sent.slice(mark).some((c) => c.cmd === "cmd_launch_instance")) bad.push("Enter in the viewer launched the instance");
      if (document.querySelector(".modal-overlay")) await xsend(["Escape"]);
      await xsend(["Escape"]);
      if (document.querySelector("[data-testid=viewer]")) bad.push("Escape did not close the viewer");
      else if (focused() !== tile) bad.push(`the focus went to ${where(focused())}, not the picture`);
    });

    await row("content-menu", async (bad) => {
      go(A1 + "/mods");
      const item = await waitFor(() => document.querySelector('[data-testid=content-row][data-file="sodium-fabric-0.6.0.jar"]'), 5000);
      if (!item) return bad.push("no catalogue mod listed");
      // right-clicked with the mouse: nothing keeps the focus (the page's Enter would start the game)
      document.activeElement?.blur?.();
      const r = item.getBoundingClientRect();
      const z = zoomOf();
      item.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: (r.left + 60) * z, clientY: (r.top + r.height / 2) * z }));
      const menu = await shown("[data-testid=menu]");
      if (!menu) return bad.push("right-click opened no menu");
      if (!inside(menu)) bad.push(`the menu opened with the focus on ${where(focused())}`);
      const mark = sent.length;
      await xsend(["Down", "Down", "Return"]);
      await sleep(500);
      const acts = actsSince(mark);
      if (acts.length !== 1 || acts[0].cmd !== "cmd_set_content_locked") bad.push(`Down, Down, Enter sent ${names(acts)} instead of one cmd_set_content_locked`);
      if (document.querySelector("[data-testid=menu]")) bad.push("the menu stayed open");
    });

    await row("card-menu", async (bad) => {
      go("/instances");
      const more = await shown("[data-testid=card-more]");
      if (!more) return bad.push("no card");
      const id = more.closest("[data-id]")?.dataset.id;
      more.focus();
      await xsend(["Return"]);
      const menu = await shown("[data-testid=menu]");
      if (!menu) return bad.push("Enter on the card's button opened no menu");
      if (!inside(menu)) bad.push(`the menu opened with the focus on ${where(focused())}`);
      const mark = sent.length;
      await xsend(["Tab", "Return"]);
      await sleep(500);
      const acts = actsSince(mark);
      if (acts.length) bad.push(`Tab, Enter sent ${names(acts)}${acts.some((c) => c.args.instanceId === id) ? " for the menu's card" : ""}`);
      if (document.querySelector("[data-testid=menu]")) {
        if (!inside(menu)) bad.push(`Tab took the focus to ${where(focused())} with the menu open`);
        await xsend(["Escape"]);
      }
      if (document.querySelector("[data-testid=menu]")) bad.push("Escape did not close the menu");
      else if (focused() !== more) bad.push(`the focus went to ${where(focused())}, not the card's button`);
    });

    await row("behind-delete", async (bad) => {
      go("/instances");
      const search = await shown("[data-testid=instances-search]");
      const cards = () => document.querySelectorAll("[data-testid=instance-row], [data-testid=instance-card]").length;
      const count = cards();
      if (!search || !(await fromMenu("[data-testid=card-more]", "Delete", ".modal-overlay")())) return bad.push("no Delete Instance dialog");
      const dialog = topLayer();
      const mark = sent.length;
      await xsend(["ctrl+f", "a", "b"]);
      if (search.value !== "") bad.push(`typing behind the dialog filtered the list with "${search.value}"`);
      if (cards() !== count) bad.push(`the list behind went from ${count} to ${cards()} cards`);
      if (!dialog.isConnected) bad.push("the dialog closed");
      else if (!inside(dialog)) bad.push(`Ctrl+F took the focus to ${where(focused())}`);
      // a control behind the dialog that has the focus somehow: Enter and Space act on nothing there
      const path = location.hash;
      for (const k of ["Return", "space"]) {
        const behind = document.querySelector("[data-testid=instances-body] [role=link]") || document.querySelector("[data-testid=card-more]");
        behind?.focus();
        await xsend([k]);
        await sleep(300);
        if (dialog.isConnected && !inside(dialog)) bad.push(`${k} left the focus behind the dialog on ${where(focused())}`);
      }
      const acts = actsSince(mark);
      if (acts.length) bad.push(`keys behind the dialog sent ${names(acts)}`);
      if (location.hash !== path) bad.push(`keys behind the dialog went to ${location.hash}`);
      // Tab round the dialog's end and back: the control reached keeps the ring a Tab shows
      if (dialog.isConnected) {
        const list = controlsIn(dialog);
        list[list.length - 1]?.focus();
        for (const k of ["Tab", "shift+Tab"]) {
          await xsend([k]);
          const a = focused();
          if (!inside(dialog)) bad.push(`${k} left the dialog`);
          else if (getComputedStyle(a).outlineStyle === "none") bad.push(`${k} round the end left ${where(a)} without its focus ring`);
        }
      }
    });

    const dropDown = (name, path, button, panel) => row(name, async (bad) => {
      go(path);
      const btn = await shown(button);
      if (!btn) return bad.push("no button");
      btn.focus();
      const mark = sent.length;
      await xsend(["Return"]);
      const box = await shown(panel);
      if (!box) return bad.push("Enter on its button opened nothing");
      const holder = btn.parentElement;
      if (!inside(holder)) bad.push(`it opened with the focus on ${where(focused())}`);
      await xsend(["Tab", "Tab", "shift+Tab", "shift+Tab", "shift+Tab"]);
      if (!inside(holder)) bad.push(`Tab and Shift+Tab left it for ${where(focused())}`);
      const at = location.hash;
      await xsend(["ctrl+f"]);
      if (!inside(holder)) bad.push(`Ctrl+F took the focus to ${where(focused())}`);
      if (location.hash !== at) bad.push(`a shortcut went to ${location.hash}`);
      await xsend(["Escape"]);
      if (document.querySelector(panel)) bad.push("Escape did not close it");
      else if (focused() !== btn) bad.push(`the focus went to ${where(focused())}, not its button`);
      const acts = actsSince(mark);
      if (acts.length) bad.push(`the walk sent ${names(acts)}`);
      // it closes when the focus leaves it, and on another screen
      btn.click();
      if (await shown(panel)) {
        document.querySelector("[data-testid=nav-settings]")?.focus();
        await sleep(150);
        if (document.querySelector(panel)) bad.push("it stayed open with the focus gone");
      }
      btn.click();
      if (await shown(panel)) {
        go(path === "/instances" ? A1 : "/instances");
        await sleep(400);
        if (document.querySelector(panel)) bad.push("it stayed open on another screen");
      }
    });
    await dropDown("account", "/instances", "[data-testid=account-menu]", "[data-testid=account-dropdown]");
    await dropDown("new", "/instances", "[data-testid=new-menu]", "[data-testid=new-join]");
    await dropDown("add-content", A1 + "/mods", "[data-testid=add-content]", "[data-testid=add-mods]");

    // A mod removed through its confirmation, then Enter again: the confirmation starts on Cancel,
    // the focus goes to a neighbour (never the page, whose Enter starts the game).
    await row("enter-after-remove", async (bad) => {
      go(A1 + "/mods");
      const gone = 'lithium-fabric-0.14.3.jar';
      const remove = await waitFor(() => document.querySelector(`[data-testid=content-row][data-file="${gone}"] [data-testid=row-remove]`), 5000);
      if (!remove) return bad.push("no removable mod listed");
      remove.focus();
      const mark = sent.length;
      await xsend(["Return"]);
      const dialog = await shown(".modal-overlay");
      if (!dialog) return bad.push("Enter on Remove opened no confirmation");
      if (focused()?.textContent?.trim() !== "Cancel") bad.push(`the confirmation started on ${where(focused())}, not Cancel`);
      await xsend(["Tab", "Return"]);
      if (!(await waitFor(() => !document.querySelector(`[data-testid=content-row][data-file="${gone}"]`), 4000))) bad.push("the mod was not removed");
      await sleep(300);
      if (!focused()) bad.push("the focus fell to the page");
      await xsend(["Return"]);
      await sleep(600);
      if (sent.slice(mark).some((c) => c.cmd === "cmd_launch_instance")) bad.push("Enter after the remove launched the instance");
      if (!sent.slice(mark).some((c) => c.cmd === "cmd_remove_content_file")) bad.push("no remove was sent");
    });

    // Arrows under the viewer's menu move the menu, not the picture behind it.
    await row("viewer-menu-arrows", async (bad) => {
      go(A1 + "/screenshots");
      const tile = await shown("[data-testid=screenshot]");
      if (!tile) return bad.push("no picture");
      tile.focus();
      await xsend(["Return"]);
      const viewer = await shown("[data-testid=viewer]");
      if (!viewer) return bad.push("Enter on a picture did not open the viewer");
      const at = document.querySelector("[data-testid=viewer-position]")?.textContent;
      const img = document.querySelector("[data-testid=viewer-image]");
      const r = img.getBoundingClientRect();
      const z = zoomOf();
      const mark = sent.length;
      img.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, button: 2, clientX: (r.left + r.width / 2) * z, clientY: (r.top + r.height / 2) * z }));
      const menu = await shown("[data-testid=menu]");
      if (!menu) return bad.push("right-click on the picture opened no menu");
      await xsend(["Right", "Right"]);
      const now = document.querySelector("[data-testid=viewer-position]")?.textContent;
      if (now !== at) bad.push(`the viewer moved from "${at}" to "${now}" under its menu`);
      await xsend(["Escape"]);
      if (document.querySelector("[data-testid=menu]")) bad.push("Escape did not close the menu");
      if (!document.querySelector("[data-testid=viewer]")) bad.push("Escape closed the viewer with the menu");
      if (sent.slice(mark).some((c) => c.cmd === "cmd_launch_instance")) bad.push("keys under the menu launched the instance");
    });
    document.activeElement?.blur?.();
    return rows;
  }

  // A card's hint, brought up by the real pointer resting on the card's name, then the click that
  // opens the instance (both through the X server, by the runner): resting showed the hint, and none
  // stays over the next screen, whether the click came after the hint, before it, or the pointer
  // moved a little on the next screen. The desktop's own tooltip windows, which the page cannot see,
  // the runner looks for itself.
  const HINT_WAYS = [
    { name: "rested", restMs: 1500, afterMs: 1500 },
    { name: "quick", restMs: 200, afterMs: 1500 },
    { name: "nudged", restMs: 1500, afterMs: 1500, nudge: true },
  ];
  async function cardHint() {
    const bad = [];
    for (const way of HINT_WAYS) {
      go("/instances");
      const name = await shown("[data-testid=instance-row] .instance-row-name");
      if (!name) return ["no card"];
      const id = name.closest("[data-id]")?.dataset.id;
      const text = name.textContent;
      await sleep(400);
      const r = name.getBoundingClientRect();
      // the page's pixels to the window's
      const k = innerWidth / (windowBox().right - windowBox().left);
      let pressed = null;
      const onDown = () => { pressed = [...document.querySelectorAll("[role=tooltip]")].map((e) => e.textContent); };
      addEventListener("pointerdown", onDown, true);
      report({ tour: "pointer", way: way.name, x: Math.round((r.left + Math.min(20, r.width / 2)) * k), y: Math.round((r.top + r.height / 2) * k),
        restMs: way.restMs, afterMs: way.afterMs, nudge: !!way.nudge,
        shots: [`${cfg.shots}/tour-card-hint-${way.name}-resting.png`, `${cfg.shots}/tour-card-hint-${way.name}-opened.png`] });
      const opened = await waitFor(() => location.hash === `#/instances/${id}`, 15000);
      removeEventListener("pointerdown", onDown, true);
      if (!opened) { bad.push(`${way.name}: the click did not open the instance (at ${location.hash})`); continue; }
      if (way.restMs > 1000 && !(pressed || []).includes(text)) bad.push(`${way.name}: resting on the name showed ${JSON.stringify(pressed)}, not its hint "${text}"`);
      await sleep(way.afterMs);
      const left = [...document.querySelectorAll("[role=tooltip]")].map((e) => e.textContent);
      if (left.length) bad.push(`${way.name}: the instance's page shows the hint ${JSON.stringify(left)}`);
      // the runner's pictures and its own row come after the click's wait
      await sleep(2500);
    }
    go("/instances");
    await sleep(300);
    return bad;
  }

  async function keysAndWrites() {
    send("plugin:probe|resize", { width: 1200, height: 780 });
    await waitFor(() => window.innerWidth === 1200 && window.innerHeight === 780, 3000);
    await sleep(300);
    const want = (n) => !cfg.only || cfg.only.includes(n);
    // first, before any other visit (the scale is set on the settings screen)
    if (want("opening-writes-nothing")) await openingWritesNothing();
    await setScale(1);
    if (want("memory-typed")) report({ tour: "screen", step: "memory-typed", size: "1200x780", painted: 0, keyboard: await memoryTyped() });
    if (want("layers")) for (const r of await layerWalks()) report(r);
    if (want("card-hint")) report({ tour: "screen", step: "card-hint", size: "1200x780", painted: 0, tooltip: await cardHint() });
  }

  run().catch((e) => report({ tour: "failed", error: String(e && e.stack || e) }));
})();
