import { emblemSvg } from "./emblem";

const cache = new Map<number, string>();

/** The product emblem drawn inline (static markup of our own, never user data). */
export function Emblem({ size = 20 }: { size?: number }) {
  let markup = cache.get(size);
  if (!markup) {
    markup = emblemSvg(size, `e${size}`);
    cache.set(size, markup);
  }
  return <span style={{ display: "inline-flex", width: size, height: size }} dangerouslySetInnerHTML={{ __html: markup }} />;
}
