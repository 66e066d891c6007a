import { describe, expect, it } from "vitest";
import { pickSelection, type WorldInfo } from "../../screens/Worlds";

const w = (folderName: string) => ({ folderName }) as WorldInfo;

describe("world selection after a load", () => {
  it.each([
    [["a", "b"], "b", "a", "b"],
    [["a", "b"], null, "b", "b"],
    [["a", "b"], null, "gone", "a"],
    [["a", "b"], "gone", "b", "a"],
    [["a"], null, undefined, "a"],
    [[], "a", "a", null],
  ])("%j selected %s remembered %s → %s", (list, selected, remembered, expected) =>
    expect(pickSelection((list as string[]).map(w), selected as string | null, remembered as string | undefined)).toBe(expected));
});
