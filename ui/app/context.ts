import { createContext, useContext } from "react";

export interface AppContextValue {
  saveBlocked: boolean;
  pendingImportPath: string | null;
  setPendingImportPath(path: string | null): void;
  joinCode: string | null;
  setJoinCode(code: string | null): void;
}

export const AppContext = createContext<AppContextValue>({
  saveBlocked: false,
  pendingImportPath: null,
  setPendingImportPath: () => {},
  joinCode: null,
  setJoinCode: () => {},
});

export const useAppContext = () => useContext(AppContext);
