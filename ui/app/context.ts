import { createContext, useContext } from "react";

export interface AppContextValue {
  saveBlocked: boolean;
  /** why the data folder cannot be used (the back end's text), or null */
  dataDirProblem: string | null;
  pendingImportPath: string | null;
  setPendingImportPath(path: string | null): void;
  joinCode: string | null;
  setJoinCode(code: string | null): void;
}

export const AppContext = createContext<AppContextValue>({
  saveBlocked: false,
  dataDirProblem: null,
  pendingImportPath: null,
  setPendingImportPath: () => {},
  joinCode: null,
  setJoinCode: () => {},
});

export const useAppContext = () => useContext(AppContext);
