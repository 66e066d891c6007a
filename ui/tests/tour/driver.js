// The screen tour, run inside the real program's page (the shell injects it when the probe is on).
// It visits every screen and a few dialogs at two window sizes, checks that nothing sticks out of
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
  let idx = 1000;
  const go = (path) => {
    // through the router's own history records, so every visit is a history entry of its own
    history.pushState({ usr: null, key: "tour" + idx, idx: idx++ }, "", "#" + path);
    window.dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
  };
  const click = (sel) => { const el = document.querySelector(sel); if (el) el.click(); return !!el; };
  const press = (key) => window.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));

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
      const layer = el.closest(".modal-overlay, .menu-layer, .toast-host, [data-testid=lightbox], [data-testid=viewer]");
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
      if (r.left < box.left - 1 || r.right > box.right + 1) {
        bad.push((el.dataset.testid || el.className || el.tagName).toString().slice(0, 40) + " x " + Math.round(r.left) + ".." + Math.round(r.right));
        if (bad.length > 6) break;
      }
    }
    return bad;
  }

  const STEPS = [
    { name: "instances", path: "/instances", ready: "[data-testid=instances-page]" },
    { name: "instances-grid", path: "/instances", ready: "[data-testid=instances-page]", act: () => click("[data-testid=view-grid]"), after: () => click("[data-testid=view-list]") },
    { name: "new-instance", path: "/instances/new", ready: "[data-screen=NewInstance]" },
    { name: "console", path: "/instances/a1", ready: "[data-screen=InstanceView]" },
    { name: "content", path: "/instances/a1/mods", ready: "[data-screen=InstanceMods]" },
    { name: "add-content-menu", path: "/instances/a1/mods", ready: "[data-testid=add-content]", act: () => click("[data-testid=add-content]"), after: () => click("[data-testid=add-content]") },
    { name: "worlds", path: "/instances/a1/worlds", ready: "[data-screen=Worlds]" },
    { name: "screenshots", path: "/instances/a1/screenshots", ready: "[data-testid=screenshot]" },
    { name: "screenshot-viewer", path: "/instances/a1/screenshots", ready: "[data-testid=screenshot]", act: () => click("[data-testid=screenshot]"), after: () => press("Escape") },
    { name: "config", path: "/instances/a1/config", ready: "[data-testid=config-file]", act: () => click("[data-testid=config-file]") },
    { name: "share", path: "/instances/a1/share", ready: "[data-screen=ShareTab]" },
    { name: "instance-settings", path: "/instances/a1/settings", ready: "[data-screen=InstanceSettings]" },
    { name: "add-mods", path: "/instances/a1/mods/browse", ready: "[data-testid=result-row]" },
    { name: "add-mods-project", path: "/instances/a1/mods/browse", ready: "[data-testid=result-row]", act: () => click("[data-testid=result-row]") },
    { name: "add-shaders", path: "/instances/a1/shaders/browse", ready: "[data-testid=result-row]" },
    { name: "add-resource-packs", path: "/instances/a1/resourcepacks/browse", ready: "[data-testid=result-row]" },
    { name: "modpacks", path: "/modpacks", ready: "[data-testid=result-row]" },
    { name: "skins", path: "/skins", ready: "[data-screen=SkinEditor]" },
    { name: "settings", path: "/settings", ready: "[data-screen=LauncherSettingsPage]" },
    { name: "vanilla-content", path: "/instances/v1/mods", ready: "[data-screen=InstanceMods]" },
  ];

  async function visit(step, shots, size) {
    const t0 = performance.now();
    go(step.path);
    const found = await waitFor(() => document.querySelector(step.ready));
    await frame();
    const painted = performance.now() - t0;
    if (step.act) { step.act(); await sleep(250); await frame(); }
    const result = { step: step.name, size, painted: Math.round(painted), missing: !found };
    if (shots) {
      result.overflow = overflow();
      send("plugin:probe|snapshot", { path: `${cfg.shots}/tour-${step.name}-${size}.png` });
      await sleep(350);
    }
    if (step.after) { step.after(); await sleep(100); }
    return result;
  }

  async function run() {
    await waitFor(() => document.querySelector(".content"), 20000);
    await sleep(1500);
    report({ tour: "idle" });
    await sleep(cfg.idleMs ?? 8000);
    for (const [w, h] of [[900, 600], [1200, 780]]) {
      send("plugin:probe|resize", { width: w, height: h });
      await waitFor(() => window.innerWidth === w && window.innerHeight === h, 3000);
      await sleep(300);
      for (const step of STEPS) report({ tour: "screen", ...(await visit(step, true, `${w}x${h}`)) });
    }
    for (let round = 1; round <= (cfg.rounds ?? 10); round++) {
      const times = [];
      for (const step of STEPS) times.push((await visit(step, false, "1200x780")).painted);
      go("/instances");
      await sleep(cfg.settleMs ?? 4000);
      report({ tour: "round", round, painted: times });
      await sleep(1500);
    }
    report({ tour: "done" });
  }
  run().catch((e) => report({ tour: "failed", error: String(e && e.stack || e) }));
})();
