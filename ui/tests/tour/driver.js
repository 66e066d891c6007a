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
  const watched = (fn) => function (id, ok, value) {
    const cmd = asked.get(id);
    asked.delete(id);
    if (cmd) answers.push({ cmd, at: performance.now() });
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

  // Boxes that leave the content area (or the window, for layers over the page) and sideways scroll.
  function overflow() {
    const bad = [];
    const content = document.querySelector(".content");
    const win = { left: 0, right: window.innerWidth, top: 0, bottom: window.innerHeight };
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

  // Moves that open a dialog or menu: a click, then what shows it worked.
  const tap = async (sel, until) => click(sel) && !!(await waitFor(() => document.querySelector(until), 3000));
  const tapText = async (sel, text, until) => !!(await waitFor(() => byText(sel, text), 3000)) && clickText(sel, text) &&
    !!(await waitFor(() => document.querySelector(until), 3000));
  const fromMenu = (button, label, until) => async () => (await tap(button, "[role=menuitem]")) && tapText("[role=menuitem]", label, until);

  // A step: the screen it visits (`path`), what shows it is there (`ready`), the command whose answer
  // carries its data (`data`, when the data is not already in the page), and for a dialog or menu
  // what opens it (`act`, true when it opened) and what closes it (`after`).
  const A1 = "/instances/a1";
  const STEPS = [
    { name: "instances", path: "/instances", ready: "[data-testid=instance-row], [data-testid=instance-card]" },
    { name: "instances-grid", path: "/instances", ready: "[data-testid=instances-page]", act: () => tap("[data-testid=view-grid]", "[data-testid=instance-card]"), after: () => click("[data-testid=view-list]") },
    { name: "account-menu", path: "/instances", ready: "[data-testid=account-menu]", act: () => tap("[data-testid=account-menu]", "[data-testid=account-row]"), after: () => click("[data-testid=account-menu]") },
    { name: "account-add", path: "/instances", ready: "[data-testid=account-menu]", act: async () => (await tap("[data-testid=account-menu]", "[data-testid=account-add]")) && tap("[data-testid=account-add]", "[data-testid=account-dropdown] .section-heading"), after: () => click("[data-testid=account-menu]") },
    { name: "offline-account-dialog", path: "/instances", ready: "[data-testid=account-menu]", act: async () => (await tap("[data-testid=account-menu]", "[data-testid=account-add]")) && (await tap("[data-testid=account-add]", "[data-testid=account-dropdown] .section-heading")) && tapText("[data-testid=account-dropdown] .menu-item", "Offline", dialog), after: dismiss },
    { name: "new-menu", path: "/instances", ready: "[data-testid=new-menu]", act: () => tap("[data-testid=new-menu]", "[data-testid=new-join]"), after: () => click("[data-testid=new-menu]") },
    { name: "join-dialog", path: "/instances", ready: "[data-testid=new-menu]", act: async () => (await tap("[data-testid=new-menu]", "[data-testid=new-join]")) && tap("[data-testid=new-join]", "[data-testid=join-dialog]"), after: dismiss },
    { name: "new-folder-dialog", path: "/instances", ready: "[data-testid=new-menu]", act: async () => (await tap("[data-testid=new-menu]", "[data-testid=new-folder]")) && tap("[data-testid=new-folder]", "[data-testid=folder-dialog]"), after: dismiss },
    { name: "new-instance", path: "/instances/new", ready: "[data-testid=version-row], [data-testid=game-version]" },
    { name: "console", path: A1, ready: "[data-screen=InstanceView]" },
    { name: "share-log-confirm", path: A1, ready: "[data-screen=InstanceView]", act: async () =>
      // the last log, then its Share button
      (document.querySelector("[data-testid=log-share]:not([disabled])") || (await tapText("[data-screen=InstanceView] button", "View last log", "[data-testid=log-share]:not([disabled])"))) &&
      tap("[data-testid=log-share]", dialog), after: dismiss },
    { name: "instance-menu", path: A1, ready: "[data-testid=header-more]", act: () => tap("[data-testid=header-more]", "[role=menuitem]"), after: () => press("Escape") },
    { name: "delete-instance", path: A1, ready: "[data-testid=header-more]", act: fromMenu("[data-testid=header-more]", "Delete", dialog), after: dismiss },
    { name: "duplicate-dialog", path: A1, ready: "[data-testid=header-more]", act: fromMenu("[data-testid=header-more]", "Duplicate", "[data-testid=duplicate-dialog] *"), after: dismiss },
    { name: "export-dialog", path: A1, ready: "[data-testid=header-more]", act: fromMenu("[data-testid=header-more]", "Export", "[data-testid=export-dialog]"), after: dismiss },
    { name: "last-good-dialog", path: A1, ready: "[data-testid=header-more]", act: fromMenu("[data-testid=header-more]", "Last working setup", "[data-testid=last-good-dialog]"), after: dismiss },
    { name: "content", path: A1 + "/mods", ready: "[data-testid=content-row]", data: "cmd_list_content" },
    { name: "add-content-menu", path: A1 + "/mods", ready: "[data-testid=add-content]", act: () => tap("[data-testid=add-content]", ".menu"), after: () => click("[data-testid=add-content]") },
    { name: "remove-content", path: A1 + "/mods", ready: "[data-testid=row-remove]", act: () => tap("[data-testid=row-remove]", dialog), after: dismiss },
    { name: "worlds", path: A1 + "/worlds", ready: "[data-testid=world-row]", data: "cmd_list_worlds" },
    { name: "delete-world", path: A1 + "/worlds", ready: "[data-testid=world-row]", act: async () => (await tap("[data-testid=world-row]", "[data-testid=world-delete]:not([disabled])")) && tap("[data-testid=world-delete]", dialog), after: dismiss },
    { name: "screenshots", path: A1 + "/screenshots", ready: "[data-testid=screenshot]", data: "cmd_list_screenshots" },
    { name: "screenshot-viewer", path: A1 + "/screenshots", ready: "[data-testid=screenshot]", act: () => tap("[data-testid=screenshot]", "[data-testid=viewer]"), after: () => press("Escape") },
    { name: "delete-screenshot", path: A1 + "/screenshots", ready: "[data-testid=screenshot]", act: async () => (await tap("[data-testid=screenshot]", "[data-testid=viewer-delete]")) && tap("[data-testid=viewer-delete]", ".modal-card"), after: async () => { dismiss(); await sleep(100); press("Escape"); } },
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
  ].filter((s) => !cfg.only || cfg.only.includes(s.name));

  async function visit(step, shots, size) {
    answers = [];
    const t0 = performance.now();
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
    if (step.act) {
      await frame();
      opened = !!(await step.act());
      await sleep(200);
      await frame();
    }
    if (!opened) result.missing = true;
    if (step.shown && !(await step.shown())) result.missing = true;
    if (shots) {
      await frame();
      result.overflow = overflow();
      send("plugin:probe|snapshot", { path: `${cfg.shots}/tour-${step.name}-${size}.png` });
      await sleep(350);
    }
    if (step.after) { await step.after(); await sleep(150); }
    return result;
  }

  async function run() {
    await waitFor(() => document.querySelector(".content"), 20000);
    await sleep(1500);
    report({ tour: "idle" });
    await sleep(cfg.idleMs ?? 8000);
    if (cfg.shotsRound !== false) {
      for (const [w, h] of [[900, 600], [1200, 780]]) {
        send("plugin:probe|resize", { width: w, height: h });
        await waitFor(() => window.innerWidth === w && window.innerHeight === h, 3000);
        await sleep(300);
        for (const step of STEPS) report({ tour: "screen", ...(await visit(step, true, `${w}x${h}`)) });
      }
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
    report({ tour: "done" });
  }
  run().catch((e) => report({ tour: "failed", error: String(e && e.stack || e) }));
})();
