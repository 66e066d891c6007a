import { translate } from "../i18n/translate";

// Failure texts of the back end's HTTP client when nothing answered ("error sending request for url
// (URL): dns error: …", "…: tcp connect error: …", "…: operation timed out", "…: tls error: …") or
// the connection dropped, also while a body was being read. An answer that came whole but could not
// be read ("error decoding response body") or refused ("HTTP status … error") is not being offline.
const NETWORK_PHRASES = [
  "error sending request",
  "error trying to connect",
  "error reading a body",
  "connection refused",
  "connection reset",
  "connection closed",
  "timed out",
  "dns error",
  "failed to lookup",
  "tcp connect",
  "network is unreachable",
];

// "HTTP status server error (503 Service Unavailable) for url (https://…)", as the client words a refusal.
const HTTP_STATUS = /HTTP status (client|server) error \((\d{3})[^)]*\) for url \(([^()\s]*)\)/;
const UNREADABLE_AT = /error decoding response body(?: for url \([^()\s]*\))?/;

function hostOf(url: string): string {
  try {
    return new URL(url).host || url;
  } catch {
    return url;
  }
}

/** The text of a failure: command errors are strings, thrown values may be Errors. */
export function messageOf(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && "message" in error) return String((error as { message: unknown }).message);
  return error == null ? "" : String(error);
}

export function isNetworkError(error: unknown): boolean {
  const text = messageOf(error).toLowerCase();
  return NETWORK_PHRASES.some((p) => text.includes(p));
}

/** A failure in words: being offline, a refusing or failing server, an unreadable answer; else its own text. */
export function errorText(error: unknown): string {
  if (isNetworkError(error)) return translate("offline.error");
  const text = messageOf(error);
  const http = HTTP_STATUS.exec(text);
  if (http) {
    const words = translate(http[1] === "server" ? "offline.serverTrouble" : "offline.serverRefused", { server: hostOf(http[3]), value: http[2] });
    return text.slice(0, http.index) + words + text.slice(http.index + http[0].length);
  }
  // A body cut off midway names its address after the phrase; the words stand for both.
  const unreadable = UNREADABLE_AT.exec(text);
  if (unreadable) return text.slice(0, unreadable.index) + translate("offline.serverUnreadable") + text.slice(unreadable.index + unreadable[0].length);
  return text;
}

export function isCancelledError(error: unknown): boolean {
  return messageOf(error) === "cancelled";
}

const SHARE_CODE = /^share:([a-z_]+)(?::([\s\S]*))?$/;

export function shareErrorText(error: unknown): string {
  const text = messageOf(error);
  const m = SHARE_CODE.exec(text);
  if (!m) return text;
  const key = `share.error.${m[1]}`;
  const found = translate(key, { detail: m[2] ?? "" });
  return found === key ? translate("share.error.unknown", { detail: m[2] ?? "" }) : found;
}
