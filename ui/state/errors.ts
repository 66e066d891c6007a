import { translate } from "../i18n/translate";

// Failure texts of the back end's HTTP client.
const NETWORK_PHRASES = [
  "error sending request",
  "error trying to connect",
  "error reading a body",
  "error decoding response body",
  "connection refused",
  "connection reset",
  "connection closed",
  "timed out",
  "dns error",
  "failed to lookup",
  "tcp connect",
  "network is unreachable",
];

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

export function errorText(error: unknown): string {
  return isNetworkError(error) ? translate("offline.error") : messageOf(error);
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
