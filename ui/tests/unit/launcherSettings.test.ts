import { describe, expect, it } from "vitest";
import { formatStorageSize, usagePercent } from "../../screens/LauncherSettingsPage/storage";

describe("storage sizes", () => {
  it.each([
    [0, "0 KB"],
    [500, "0 KB"],
    [1536, "2 KB"],
    [1024 * 1024 - 1, "1024 KB"],
    [1024 * 1024, "1.0 MB"],
    [1.5 * 1024 ** 3, "1.50 GB"],
  ])("%i bytes → %s", (n, text) => expect(formatStorageSize(n)).toBe(text));

  it.each([
    [3, 1000, 1],
    [0, 1000, 1],
    [500, 1000, 50],
    [5, 0, 0],
  ])("%i of %i → %i%%", (b, total, pct) => expect(usagePercent(b, total)).toBe(pct));
});
