import { useEffect, useMemo, useState } from "react";
import { RouterProvider } from "react-router-dom";
import { AppContext, type AppContextValue } from "./context";
import { ErrorBoundary } from "./ErrorBoundary";
import { UpdateDialog } from "./UpdateDialog";
import { createAppRouter } from "./routes";
import { useAppStore, appStore } from "../state/store";
import { bindRouter } from "../state/nav";
import { startApp } from "../state/startup";

function Root() {
  const pendingUpdate = useAppStore((s) => s.pendingUpdate);
  const [saveBlocked, setSaveBlocked] = useState(false);
  const [dataDirProblem, setDataDirProblem] = useState<string | null>(null);
  const [pendingImportPath, setPendingImportPath] = useState<string | null>(null);
  const [joinCode, setJoinCode] = useState<string | null>(null);
  const router = useMemo(() => createAppRouter(), []);

  useEffect(() => bindRouter(router), [router]);
  useEffect(
    () => startApp({ setSaveBlocked: (b) => b && setSaveBlocked(true), setDataDirProblem, setPendingImportPath, setJoinCode }),
    [],
  );

  const ctx: AppContextValue = { saveBlocked, dataDirProblem, pendingImportPath, setPendingImportPath, joinCode, setJoinCode };
  return (
    <>
      {pendingUpdate && <UpdateDialog update={pendingUpdate} onDismiss={() => appStore.getState().setPendingUpdate(null)} />}
      <AppContext.Provider value={ctx}>
        <RouterProvider router={router} />
      </AppContext.Provider>
    </>
  );
}

export function App() {
  return (
    <ErrorBoundary>
      <Root />
    </ErrorBoundary>
  );
}
