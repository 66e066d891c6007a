import { describe, expect, it } from "vitest";
import { afterDelete, type ScreenshotEntry } from "../../screens/Screenshots";

const s = (name: string) => ({ name, path: "/x/" + name, size: 1, modified: 0 }) as ScreenshotEntry;
const three = [s("a.png"), s("b.png"), s("c.png")];

describe("deleting a screenshot", () => {
  it.each([
    [three, "c.png", 2, 1, 2],
    [three, "a.png", 0, 0, 2],
    [three, "b.png", null, null, 2],
    [[s("a.png")], "a.png", 0, null, 0],
    [three, "zzz.png", 1, 1, 3],
  ])("%#: removing %s with viewer at %s", (list, name, viewer, expected, left) => {
    const r = afterDelete(list as ScreenshotEntry[], name as string, viewer as number | null);
    expect(r.viewer).toBe(expected);
    expect(r.list.length).toBe(left);
  });
});
