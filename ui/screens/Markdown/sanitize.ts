// The allow-list for catalogue text: the sanitizer's default schema widened a
// little, then our own pass over styles, media addresses and video frames.
import { defaultSchema, type Options as Schema } from "rehype-sanitize";

type Attr = NonNullable<Schema["attributes"]>[string][number];

const base = defaultSchema;
const extraTags = ["center", "font", "u", "small", "mark", "abbr", "iframe", "video"];

export const markdownSchema: Schema = {
  ...base,
  tagNames: [...(base.tagNames ?? []), ...extraTags],
  attributes: {
    ...base.attributes,
    "*": [...(base.attributes?.["*"] ?? []), "style"] as Attr[],
    iframe: ["src", "width", "height", "title"],
    video: ["src", "width", "height", "controls"],
    font: ["color", "size"],
  },
  protocols: {
    ...base.protocols,
    href: ["http", "https", "mailto"],
    src: ["http", "https"],
  },
};

const LENGTH = "(?:auto|0|\\d+(?:\\.\\d+)?(?:px|em|rem|%|vw|vh)?|\\.\\d+(?:px|em|rem|%|vw|vh)?)";
const one = new RegExp(`^${LENGTH}$`);
const upToFour = new RegExp(`^${LENGTH}(?:\\s+${LENGTH}){0,3}$`);
const colour = /^(?:#[0-9a-f]{3,8}|[a-z]+|(?:rgb|rgba|hsl|hsla)\([0-9 .,%]*\))$/;
const words = (...w: string[]) => new RegExp(`^(?:${w.join("|")})$`);

const STYLE_RULES: Record<string, RegExp> = {
  "text-align": words("left", "right", "center", "justify"),
  "vertical-align": words("top", "middle", "bottom", "baseline", "text-top", "text-bottom"),
  "text-decoration": words("none", "underline", "line-through"),
  "font-weight": words("normal", "bold", "[1-9]00"),
  "font-style": words("normal", "italic"),
  display: words("block", "inline", "inline-block", "flex", "inline-flex"),
  "justify-content": words("flex-start", "flex-end", "center", "space-between", "space-around", "space-evenly"),
  "flex-wrap": words("wrap", "nowrap"),
  float: words("left", "right", "none"),
  "image-rendering": words("auto", "pixelated", "crisp-edges"),
  color: colour,
};
for (const p of ["width", "height", "max-width", "font-size", "line-height", "gap", "border-radius"]) STYLE_RULES[p] = one;
for (const p of ["margin", "margin-top", "margin-right", "margin-bottom", "margin-left"]) STYLE_RULES[p] = upToFour;

/** The declarations that pass the allow-list, or null when none does. */
export function filterStyle(style: string): string | null {
  const kept: string[] = [];
  for (const part of style.split(";")) {
    const colon = part.indexOf(":");
    if (colon < 0) continue;
    const prop = part.slice(0, colon).trim().toLowerCase();
    const value = part.slice(colon + 1).trim().replace(/!important\s*$/i, "").trim().toLowerCase();
    const rule = Object.prototype.hasOwnProperty.call(STYLE_RULES, prop) ? STYLE_RULES[prop] : undefined;
    if (rule && rule.test(value)) kept.push(`${prop}: ${value}`);
  }
  return kept.length ? kept.join("; ") : null;
}

/** The address upgraded to https, or null when it is not an absolute https/http address. */
export function httpsUrl(url: unknown): string | null {
  if (typeof url !== "string") return null;
  const u = url.trim().replace(/^http:\/\//i, "https://");
  return /^https:\/\/[^\s/]/i.test(u) ? u : null;
}

const EMBED = /^https:\/\/(?:www\.)?(?:youtube\.com|youtube-nocookie\.com)\/embed\/[A-Za-z0-9_-]+(?:\?[A-Za-z0-9_=&%.-]*)?$/i;

export function isVideoEmbed(url: unknown): string | null {
  const u = httpsUrl(url);
  return u && EMBED.test(u) ? u : null;
}

interface HastNode {
  type: string;
  tagName?: string;
  properties?: Record<string, unknown>;
  children?: HastNode[];
}

/** Checks one element in place; false means it goes, with everything inside it. */
function passes(node: HastNode): boolean {
  const props = (node.properties ??= {});
  if (typeof props.style === "string") {
    const s = filterStyle(props.style);
    if (s) props.style = s;
    else delete props.style;
  } else if (props.style !== undefined) {
    delete props.style;
  }
  switch (node.tagName) {
    case "iframe": {
      const src = isVideoEmbed(props.src);
      if (!src) return false;
      props.src = src;
      props.sandbox = "allow-scripts allow-same-origin allow-presentation allow-popups";
      props.allow = "encrypted-media; fullscreen; picture-in-picture";
      props.referrerPolicy = "strict-origin-when-cross-origin";
      props.allowFullScreen = true;
      return true;
    }
    case "img":
    case "video": {
      const src = httpsUrl(props.src);
      if (!src) return false;
      props.src = src;
      return true;
    }
    case "source": {
      const key = props.srcSet !== undefined && props.srcSet !== null ? "srcSet" : "src";
      const raw = Array.isArray(props[key]) ? (props[key] as unknown[]).join(", ") : props[key];
      const src = httpsUrl(raw);
      if (!src) return false;
      props[key] = src;
      return true;
    }
    default:
      return true;
  }
}

function walk(node: HastNode): void {
  if (!node.children) return;
  node.children = node.children.filter((child) => {
    if (child.type !== "element") return true;
    walk(child);
    return passes(child);
  });
}

/** The pass that runs over the sanitized tree. */
export function rehypeEmbedFilter() {
  return (tree: HastNode) => walk(tree);
}
