import { describe, expect, it } from "vitest";
import { formatBytes, formatRelativeTime } from "../../state/format";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    [1048575, "1024 KB"],
    [1048576, "1.0 MB"],
    [5.5 * 1048576, "5.5 MB"],
    [1073741824, "1.00 GB"],
    [3.456 * 1073741824, "3.46 GB"],
  ])("%d bytes → %s", (n, text) => expect(formatBytes(n)).toBe(text));
});

describe("formatRelativeTime", () => {
  const now = Date.parse("2026-06-15T12:00:00Z");
  const ago = (s: number) => new Date(now - s * 1000).toISOString();
  it.each([
    [null, null],
    ["", null],
    ["not a date", null],
    [ago(5), "now"],
    [ago(59), "now"],
    [ago(60), "1 minute ago"],
    [ago(3599), "59 minutes ago"],
    [ago(3600), "1 hour ago"],
    [ago(86400), "yesterday"],
    [ago(3 * 86400), "3 days ago"],
    [ago(45 * 86400), "last month"],
    [ago(400 * 86400), "last year"],
    [new Date(now + 2 * 86400 * 1000).toISOString(), "in 2 days"],
  ])("%s → %s", (iso, text) => expect(formatRelativeTime(iso as string | null, "en-US", now)).toBe(text));

  it("uses the locale's wording", () => {
    expect(formatRelativeTime(ago(86400), "pl-PL", now)).toBe("wczoraj");
  });
});
