import { appStore, useAppStore, type AppData } from "../state/store";
import type { LocaleTable } from "../state/types";
import { builtinTables, ENGLISH } from "./tables";

export type Params = Record<string, unknown>;
export type TranslateFn = (key: string, params?: Params) => string;

/** The text at a dotted path, or undefined when the path does not end at a string. */
export function lookupIn(table: LocaleTable | undefined, key: string): string | undefined {
  let node: unknown = table;
  for (const part of key.split(".")) {
    if (!node || typeof node !== "object" || Array.isArray(node)) return undefined;
    if (!Object.prototype.hasOwnProperty.call(node, part)) return undefined;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === "string" ? node : undefined;
}

/** Replaces {word} placeholders that have a value; the others stay as written. */
export function fillPlaceholders(text: string, params?: Params): string {
  if (!params) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => {
    const v = Object.prototype.hasOwnProperty.call(params, name) ? params[name] : undefined;
    return v === undefined || v === null ? whole : String(v);
  });
}

/** The lookup chain for a language: its disk file, its built-in table, built-in English. */
export function tableChain(code: string, overrides: Record<string, LocaleTable>): LocaleTable[] {
  const lang = code || ENGLISH;
  return [overrides[lang], builtinTables[lang], builtinTables[ENGLISH]].filter(
    (t): t is LocaleTable => !!t && typeof t === "object",
  );
}

export function translateWith(chain: LocaleTable[], key: string, params?: Params): string {
  for (const table of chain) {
    const text = lookupIn(table, key);
    if (text !== undefined) return fillPlaceholders(text, params);
  }
  return key;
}

type LangSlice = Pick<AppData, "settings" | "localeOverrides">;

export function translateIn(state: LangSlice, key: string, params?: Params): string {
  return translateWith(tableChain(state.settings.language, state.localeOverrides), key, params);
}

/** Lookup outside components, from the store as it is now. */
export function translate(key: string, params?: Params): string {
  return translateIn(appStore.getState(), key, params);
}

/** Lookup in the built-in English table only (the error screen). */
export function translateEnglish(key: string, params?: Params): string {
  return translateWith([builtinTables[ENGLISH]], key, params);
}

// One lookup function while the language and its tables stay (the revision marks reloads of the same
// override map): a list of hundreds of cards then holds one store subscription per translating
// component rather than three, and each lookup reuses the chain.
let translator: { language: string; overrides: AppData["localeOverrides"]; revision: number; fn: TranslateFn } | null = null;

function translatorOf(s: AppData): TranslateFn {
  const { settings: { language }, localeOverrides: overrides, localeRevision: revision } = s;
  if (!translator || translator.language !== language || translator.overrides !== overrides || translator.revision !== revision) {
    const chain = tableChain(language, overrides);
    translator = { language, overrides, revision, fn: (key, params) => translateWith(chain, key, params) };
  }
  return translator.fn;
}

export function useTranslate(): TranslateFn {
  return useAppStore(translatorOf);
}

export interface LanguageOption {
  code: string;
  label: string;
}

export function languageOptions(diskCodes: string[], overrides: Record<string, LocaleTable>): LanguageOption[] {
  const list: LanguageOption[] = Object.entries(builtinTables).map(([code, t]) => ({
    code,
    label: typeof t._label === "string" ? t._label : code,
  }));
  for (const code of diskCodes) {
    if (code in builtinTables) continue;
    const label = overrides[code]?._label;
    list.push({ code, label: typeof label === "string" ? label : code });
  }
  return list.sort((a, b) => a.label.localeCompare(b.label));
}

export function useLanguageOptions(): LanguageOption[] {
  const codes = useAppStore((s) => s.diskLocaleCodes);
  const overrides = useAppStore((s) => s.localeOverrides);
  return languageOptions(codes, overrides);
}

const dateLocales = new Map<string, string | undefined>();

/** The date and number locale tag of a language code, or undefined when the web view lacks it. */
export function dateLocale(code: string): string | undefined {
  // asked on every render of every card: the answer for a code never changes
  if (dateLocales.has(code)) return dateLocales.get(code);
  const tag = supportedDateLocale(code);
  dateLocales.set(code, tag);
  return tag;
}

function supportedDateLocale(code: string): string | undefined {
  const dash = code.indexOf("-");
  const tag = dash < 0 ? code : code.slice(0, dash) + "-" + code.slice(dash + 1).toUpperCase();
  try {
    const supported = Intl.DateTimeFormat.supportedLocalesOf([tag]);
    return supported.length > 0 ? tag : undefined;
  } catch {
    return undefined;
  }
}

export function useDateLocale(): string | undefined {
  const language = useAppStore((s) => s.settings.language);
  return dateLocale(language || ENGLISH);
}
