import { describe, expect, it } from "vitest";
import { renderToStaticMarkup } from "react-dom/server";
import Markdown from "../../screens/Markdown";
import { filterStyle, httpsUrl, isVideoEmbed } from "../../screens/Markdown/sanitize";

const html = (src: string) => renderToStaticMarkup(<Markdown source={src} />);

describe("markdown rendering", () => {
  it("a bare address becomes a link that opens outside", () => {
    const out = html("see https://example.com/x now");
    expect(out).toContain('href="https://example.com/x"');
    expect(out).toContain('target="_blank"');
    expect(out).toContain('rel="noopener noreferrer"');
  });

  it.each([
    ['<img src="http://cdn.example.com/a.png">', 'src="https://cdn.example.com/a.png"'],
    ["![x](http://cdn.example.com/b.png)", 'src="https://cdn.example.com/b.png"'],
  ])("upgrades picture %s", (src, expected) => expect(html(src)).toContain(expected));

  it.each([
    '<img src="images/a.png">',
    '<img src="data:image/png;base64,AAAA">',
    '<img src="https:///nohost.png">',
  ])("drops picture %s", (src) => expect(html(src)).not.toContain("<img"));

  it.each([
    ['<iframe src="https://evil.example.com/embed/x"><p>inside</p></iframe>', false],
    ['<iframe src="https://www.youtube.com/watch?v=abc"></iframe>', false],
    ['<iframe src="http://www.youtube.com/embed/dQw4w9WgXcQ?start=5"></iframe>', true],
    ['<iframe src="https://www.youtube-nocookie.com/embed/abc_-1"></iframe>', true],
  ])("frame %s kept=%s", (src, kept) => {
    const out = html(src);
    expect(out.includes("<iframe")).toBe(kept);
    expect(out).not.toContain("inside");
    if (kept) {
      expect(out).toContain('sandbox="allow-scripts allow-same-origin allow-presentation allow-popups"');
      expect(out).toContain("src=\"https://");
    }
  });

  it("scripts go with their text; unknown elements keep their text", () => {
    const out = html('<script>alert("x")</script><form>kept text</form>');
    expect(out).not.toContain("alert");
    expect(out).not.toContain("<form");
    expect(out).toContain("kept text");
  });

  it("other schemes lose the address but keep the text", () => {
    for (const href of ["javascript:alert(1)", "data:text/html,hi", "file:///etc/passwd"]) {
      const out = html(`<a href="${href}">click me</a>`);
      expect(out).toContain("click me");
      expect(out).not.toContain(href.slice(0, 8));
    }
    expect(html('<a href="mailto:a@b.c">m</a>')).toContain('href="mailto:a@b.c"');
  });

  it("task lists render disabled check boxes; tables are wrapped; ids are prefixed", () => {
    const out = html("- [x] done\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n<h2 id=\"top\">T</h2>");
    expect(out).toMatch(/<input[^>]*type="checkbox"[^>]*disabled/);
    expect(out).toContain('<div class="md-table"><table>');
    expect(out).toContain('id="user-content-top"');
    expect(out).not.toContain("<script");
  });

  it("styles keep only allowed declarations", () => {
    const out = html('<p style="color: red; position: fixed; width: 200px !important">x</p>');
    expect(out).toContain('style="color:red;width:200px"');
    expect(html('<p style="position: fixed">y</p>')).not.toContain("style=");
  });
});

describe("style, address and frame rules", () => {
  it.each([
    ["color: #fff; position: absolute", "color: #fff"],
    ["COLOR: Red", "color: red"],
    ["color: rgb(1, 2, 3)", "color: rgb(1, 2, 3)"],
    ["color: url(javascript:x)", null],
    ["margin: 0 auto 1.5em 10%", "margin: 0 auto 1.5em 10%"],
    ["margin: 1px 2px 3px 4px 5px", null],
    ["width: calc(100% - 1px)", null],
    ["font-weight: 700; font-weight: 750", "font-weight: 700"],
    ["background: url(x)", null],
    ["text-align:center;;display:grid", "text-align: center"],
    ["constructor: x", null],
  ])("%s → %s", (style, expected) => expect(filterStyle(style)).toBe(expected));

  it.each([
    [" http://a.b/c ", "https://a.b/c"],
    ["HTTPS://A.B", "HTTPS://A.B"],
    ["//a.b/c", null],
    ["https:// a", null],
    ["ftp://a.b", null],
  ])("https rule %j → %j", (url, expected) => expect(httpsUrl(url)).toBe(expected));

  it.each([
    ["https://www.youtube.com/embed/abc", true],
    ["https://youtube.com/embed/abc?si=x%20y&t=1.5", true],
    ["https://www.youtube.com/embed/abc/../x", false],
    ["https://www.youtube.com.evil.com/embed/abc", false],
    ["https://www.youtube.com/embed/abc?x=<", false],
  ])("embed %s → %s", (url, ok) => expect(!!isVideoEmbed(url)).toBe(ok));
});
