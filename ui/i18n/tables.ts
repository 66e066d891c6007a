import enUs from "./en-us.json";
import plPl from "./pl-pl.json";
import type { LocaleTable } from "../state/types";

/** The built-in language tables by code. English is the reference and the last fallback. */
export const builtinTables: Record<string, LocaleTable> = {
  "en-us": enUs as LocaleTable,
  keys: { _label: "Translation Keys" },
  "pl-pl": plPl as LocaleTable,
};

export const ENGLISH = "en-us";
