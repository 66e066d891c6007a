import { memo, useMemo, useRef, useState } from "react";
import { useTranslate } from "../../i18n/translate";
import { formatSliderValue, sectionLabel, settingLabel, sliderRange, type ConfigSetting } from "./settings";

const PAGE = 300;

function isValidNumber(text: string, integer: boolean, s: ConfigSetting): { write: boolean; invalid: boolean } {
  const trimmed = text.trim();
  const v = Number(trimmed);
  const finite = trimmed !== "" && Number.isFinite(v) && (!integer || /^[+-]?\d+$/.test(trimmed));
  const outside = finite && ((s.min !== undefined && v < s.min) || (s.max !== undefined && v > s.max));
  return { write: finite, invalid: !finite || outside };
}

function NumberControl({ s, onValue }: { s: ConfigSetting; onValue: (v: string) => void }) {
  const t = useTranslate();
  const integer = s.type === "integer";
  const [text, setText] = useState<string | null>(null);
  const rangeRef = useRef<ReturnType<typeof sliderRange> | null>(null);
  const shown = text ?? s.value;
  const check = isValidNumber(shown, integer, s);
  const numeric = Number(s.value);
  // the range is worked out once and kept until the value leaves it
  if (s.ranged && (!rangeRef.current || (Number.isFinite(numeric) && (numeric < rangeRef.current.min || numeric > rangeRef.current.max)))) {
    rangeRef.current = sliderRange(s);
  }
  const r = s.ranged ? rangeRef.current : null;
  const tip = s.min !== undefined && s.max !== undefined && Math.abs(s.max) < 1e9 ? t("configs.allowedRange", { min: s.min, max: s.max }) : undefined;
  return (
    <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
      <input className="input" data-testid="setting-number" aria-invalid={check.invalid} title={tip} value={shown} style={{ width: 110, borderColor: check.invalid ? "#e5484d" : undefined }}
        onChange={(e) => {
          setText(e.target.value);
          if (isValidNumber(e.target.value, integer, s).write) onValue(e.target.value.trim());
        }}
        onBlur={() => setText(null)} />
      {r && (
        <input type="range" data-testid="setting-slider" min={r.min} max={r.max} step={r.step} value={Number.isFinite(numeric) ? numeric : r.min}
          onChange={(e) => onValue(formatSliderValue(parseFloat(e.target.value), r.step, integer))} style={{ flex: 1 }} />
      )}
    </div>
  );
}

const Row = memo(function Row({ s, onValue, onGoTo, onEditAsText }: {
  s: ConfigSetting; onValue: (id: string, v: string) => void; onGoTo: (line: number) => void; onEditAsText: (line: number) => void;
}) {
  const t = useTranslate();
  const set = (v: string) => onValue(s.id, v);
  const numericType = s.type === "integer" || s.type === "decimal";
  const differs = s.defaultValue !== undefined && s.defaultValue !== "" &&
    (numericType ? Number(s.defaultValue) !== Number(s.value) : s.defaultValue !== s.value);
  let control;
  if (s.multiline) control = <button type="button" className="btn-ghost" onClick={() => onEditAsText(s.line)}>{t("configs.editInText")}</button>;
  else if (s.type === "boolean") {
    const on = s.value === "true";
    control = <button type="button" role="switch" aria-checked={on} aria-label={s.key} data-testid="setting-switch" className={`switch${on ? " switch-on" : ""}`} style={{ alignSelf: "flex-start" }} onClick={() => set(on ? "false" : "true")} />;
  } else if (s.type === "choice") {
    control = <select className="input" data-testid="setting-choice" value={s.value} onChange={(e) => set(e.target.value)}>{(s.options ?? []).map((o) => <option key={o} value={o}>{o}</option>)}</select>;
  } else if (numericType) control = <NumberControl s={s} onValue={set} />;
  else control = <input className="input" data-testid="setting-text" value={s.type === "list" ? s.raw : s.value} onChange={(e) => set(e.target.value)} />;
  return (
    <div data-testid="setting-row" style={{ display: "flex", flexDirection: "column", gap: 4, padding: "6px 0", borderBottom: "1px solid rgba(255,255,255,0.05)" }}>
      <button type="button" className="nav-link" title={s.key} style={{ alignSelf: "flex-start", fontWeight: 600 }} onClick={() => onGoTo(s.line)}>{settingLabel(s.key)}</button>
      {s.description && <div className="page-subtitle selectable" style={{ fontSize: 11, whiteSpace: "pre-line" }}>{s.description}</div>}
      {control}
      {differs && (
        <button type="button" className="btn-ghost" data-testid="setting-default" title={t("configs.resetTitle")} style={{ alignSelf: "flex-start", fontSize: 11 }}
          onClick={() => set(s.defaultValue!)}>{t("configs.defaultIs", { value: s.defaultValue })}</button>
      )}
    </div>
  );
});

export function SettingsForm({ settings, onValue, onGoTo, onEditAsText }: {
  settings: ConfigSetting[]; onValue: (id: string, v: string) => void; onGoTo: (line: number) => void; onEditAsText: (line: number) => void;
}) {
  const t = useTranslate();
  const [filter, setFilter] = useState("");
  const [folded, setFolded] = useState<Set<string>>(new Set());
  const [count, setCount] = useState(PAGE);
  const q = filter.trim().toLowerCase();
  const passing = useMemo(() => (q ? settings.filter((s) =>
    s.key.toLowerCase().includes(q) || settingLabel(s.key).toLowerCase().includes(q) || s.description.toLowerCase().includes(q) || s.section.toLowerCase().includes(q)) : settings), [settings, q]);
  const shown = passing.slice(0, count);
  const groups: { section: string; rows: ConfigSetting[] }[] = [];
  for (const s of shown) {
    const g = groups.find((x) => x.section === s.section);
    if (g) g.rows.push(s);
    else groups.push({ section: s.section, rows: [s] });
  }
  return (
    <div data-testid="settings-form" style={{ display: "flex", flexDirection: "column", gap: 6, overflow: "auto", flex: 1 }}>
      <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
        <input className="input" data-testid="settings-filter" style={{ flex: 1 }} placeholder={t("configs.filterPlaceholder")} value={filter} onChange={(e) => setFilter(e.target.value)} />
        <span className="page-subtitle" style={{ fontSize: 11 }}>{t("configs.settingsCount", { count: passing.length })}</span>
      </div>
      {passing.length === 0 && <div className="page-subtitle">{t("configs.noResults")}</div>}
      {groups.map((g) => (
        <div key={g.section || "-"}>
          {g.section && (
            <button type="button" className="section-heading" data-testid="settings-section" onClick={() => setFolded((f) => { const n = new Set(f); if (n.has(g.section)) n.delete(g.section); else n.add(g.section); return n; })}>
              {sectionLabel(g.section)}
            </button>
          )}
          {!folded.has(g.section) && g.rows.map((s) => <Row key={s.id} s={s} onValue={onValue} onGoTo={onGoTo} onEditAsText={onEditAsText} />)}
        </div>
      ))}
      {passing.length > count && <button type="button" className="btn-ghost" onClick={() => setCount((c) => c + PAGE)}>{t("configs.showMore", { count: passing.length - count })}</button>}
    </div>
  );
}
