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
const UNREADABLE = "error decoding response body";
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

/**
 * A failure in words: being offline, a refusing, busy or failing server, an unreadable answer;
 * else its own text. `host` is the server the caller asked, for the texts that carry no address
 * (an answer cut off or unreadable).
 */
export function errorText(error: unknown, host?: string | null): string {
  if (isNetworkError(error)) return translate("offline.error");
  const text = messageOf(error);
  const http = HTTP_STATUS.exec(text);
  if (http) {
    const key = http[2] === "429" ? "offline.serverBusy" : http[1] === "server" ? "offline.serverTrouble" : "offline.serverRefused";
    const words = translate(key, { server: hostOf(http[3]), value: http[2] });
    return text.slice(0, http.index) + words + text.slice(http.index + http[0].length);
  }
  // A body cut off midway names its address after the phrase when the client knows it; else the
  // server is the one the caller asked.
  const unreadable = UNREADABLE_AT.exec(text);
  if (unreadable) {
    const at = /for url \(([^()\s]*)\)/.exec(unreadable[0]);
    const server = at ? hostOf(at[1]) : host;
    const words = server ? translate("offline.serverUnreadableFrom", { server }) : translate("offline.serverUnreadable");
    return text.slice(0, unreadable.index) + words + text.slice(unreadable.index + unreadable[0].length);
  }
  return text;
}

// The server each command that fetches a list asks (the texts of a cut-off answer name none).
const COMMAND_HOSTS: Record<string, string> = {
  cmd_fetch_vanilla_versions: "piston-meta.mojang.com",
  cmd_fetch_fabric_versions: "meta.fabricmc.net",
  cmd_fetch_quilt_versions: "meta.quiltmc.org",
  cmd_fetch_forge_versions: "maven.minecraftforge.net",
  cmd_fetch_neoforge_versions: "maven.neoforged.net",
};
const LOADER_HOSTS: Record<string, string> = {
  fabric: COMMAND_HOSTS.cmd_fetch_fabric_versions,
  quilt: COMMAND_HOSTS.cmd_fetch_quilt_versions,
  forge: COMMAND_HOSTS.cmd_fetch_forge_versions,
  neoforge: COMMAND_HOSTS.cmd_fetch_neoforge_versions,
};

/** The server a command asks, or null when it is not one of ours to name. */
export function hostOfCommand(cmd: string, args: Record<string, unknown> = {}): string | null {
  if (cmd === "cmd_fetch_loader_game_versions") return LOADER_HOSTS[String(args.loader)] ?? null;
  if (cmd in COMMAND_HOSTS) return COMMAND_HOSTS[cmd];
  if (cmd.includes("modrinth")) return "api.modrinth.com";
  return null;
}

/** The failure's text with the server named where the client's text names none; the rest as it was. */
export function withHost(error: unknown, host: string | null): string {
  const text = messageOf(error);
  // A text that names its own address keeps it: the server asked may not be the one that failed.
  const unreadable = UNREADABLE_AT.exec(text);
  if (!host || !unreadable || unreadable[0] !== UNREADABLE) return text;
  return text.replace(UNREADABLE, translate("offline.serverUnreadableFrom", { server: host }));
}

/** The console gets the client's own line, then the same failure in words. */
export function logFailure(what: string, error: unknown, host?: string | null): void {
  console.error(`${what} failed:`, error);
  const words = errorText(error, host);
  if (words !== messageOf(error)) console.error(`${what} failed: ${words}`);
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
