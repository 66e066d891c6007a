import { describe, expect, it } from "vitest";
import { detectSlimArms, exportFileName, fileBaseName, samePixels, saveName, withoutPng, type Pixels } from "../../screens/SkinEditor/skins";

const image = (w: number, h: number, fill: [number, number, number, number] = [10, 20, 30, 255]): Pixels => {
  const data = new Uint8ClampedArray(w * h * 4);
  for (let i = 0; i < data.length; i += 4) data.set(fill, i);
  return { width: w, height: h, data };
};
const setPixel = (img: Pixels, x: number, y: number, px: [number, number, number, number]) => img.data.set(px, (y * img.width + x) * 4);

describe("same skin", () => {
  it("allows 0.2 % of visible pixels to differ", () => {
    const a = image(64, 64);
    const b = image(64, 64);
    for (let i = 0; i < 8; i++) setPixel(b, i, 0, [0, 0, 0, 255]); // 8 of 4096 is 0.195 %
    expect(samePixels(a, b)).toBe(true);
    setPixel(b, 9, 0, [0, 0, 0, 255]);
    expect(samePixels(a, b)).toBe(false);
  });

  it("never matches images of different sizes or fully transparent ones", () => {
    expect(samePixels(image(64, 64), image(64, 32))).toBe(false);
    expect(samePixels(image(64, 64, [0, 0, 0, 0]), image(64, 64, [0, 0, 0, 0]))).toBe(false);
  });

  it("skips pixels transparent in both but counts one visible in either", () => {
    const a = image(64, 64, [0, 0, 0, 0]);
    const b = image(64, 64, [0, 0, 0, 0]);
    setPixel(a, 1, 1, [5, 5, 5, 255]);
    expect(samePixels(a, b)).toBe(false);
    setPixel(b, 1, 1, [5, 5, 5, 255]);
    expect(samePixels(a, b)).toBe(true);
  });
});

describe("arm model", () => {
  it.each([
    [[50, 16], true], [[55, 31], true], [[42, 48], true], [[47, 63], true], [[52, 16], false], [[0, 0], false],
  ])("a transparent pixel at %j → slim %s", ([x, y], slim) => {
    const img = image(64, 64);
    setPixel(img, x as number, y as number, [0, 0, 0, 0]);
    expect(detectSlimArms(img)).toBe(slim);
  });

  it("64 × 32 images are classic", () => {
    expect(detectSlimArms(image(64, 32, [0, 0, 0, 0]))).toBe(false);
  });
});

describe("skin names", () => {
  it.each([
    ["a/b:c", "a-b-c.png"],
    ['x<y>z"|?*\\', "x-y-z-----.png"],
    ["tab\there", "tab-here.png"],
  ])("export %j → %s", (name, file) => expect(exportFileName(name)).toBe(file));

  it.each([
    ["", "Steve"], ["  ", "Steve"], ["Current skin", "Steve"], [" Mine ", "Mine"],
  ])("save name %j → %s", (name, stored) => expect(saveName(name, "Current skin", "Steve")).toBe(stored));

  it("file names", () => {
    expect(fileBaseName("C:\\skins\\Hero.PNG")).toBe("Hero.PNG");
    expect(fileBaseName("/tmp/")).toBe("skin");
    expect(withoutPng("Hero.PNG")).toBe("Hero");
  });
});
