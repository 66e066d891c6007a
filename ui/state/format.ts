export function formatBytes(n: number): string {
  const k = 1024;
  if (n < k) return `${n} B`;
  if (n < k * k) return `${Math.round(n / k)} KB`;
  if (n < k * k * k) return `${(n / (k * k)).toFixed(1)} MB`;
  return `${(n / (k * k * k)).toFixed(2)} GB`;
}

/** A relative time such as "5 minutes ago" or "yesterday"; null for a missing or unreadable time. */
// One formatter per locale: making one costs more than a list row's whole render.
const relativeFormats = new Map<string, Intl.RelativeTimeFormat>();
function relativeFormat(locale: string | undefined): Intl.RelativeTimeFormat {
  const key = locale ?? "";
  let fmt = relativeFormats.get(key);
  if (!fmt) {
    try {
      fmt = new Intl.RelativeTimeFormat(locale, { numeric: "auto" });
    } catch {
      fmt = new Intl.RelativeTimeFormat(undefined, { numeric: "auto" });
    }
    relativeFormats.set(key, fmt);
  }
  return fmt;
}

export function formatRelativeTime(isoText: string | null | undefined, locale?: string, now: number = Date.now()): string | null {
  if (!isoText) return null;
  const t = Date.parse(isoText);
  if (!Number.isFinite(t)) return null;
  const diff = Math.round((t - now) / 1000);
  const abs = Math.abs(diff);
  const fmt = relativeFormat(locale);
  if (abs < 60) return fmt.format(0, "second");
  if (abs < 3600) return fmt.format(Math.trunc(diff / 60), "minute");
  if (abs < 86400) return fmt.format(Math.trunc(diff / 3600), "hour");
  if (abs < 30 * 86400) return fmt.format(Math.trunc(diff / 86400), "day");
  if (abs < 365 * 86400) return fmt.format(Math.trunc(diff / (30 * 86400)), "month");
  return fmt.format(Math.trunc(diff / (365 * 86400)), "year");
}
