import { lazy, Suspense, type ComponentType, type ReactNode } from "react";
import { createHashRouter, Navigate, useLocation } from "react-router-dom";
import { AppLayout } from "./frame";
import { InstancesPage } from "../screens/Instances";

type Loader = () => Promise<{ default: ComponentType<any> }>;

// Screen chunks; the chunks a screen needs are fetched in parallel with it.
const chunk = {
  NewInstance: () => import("../screens/NewInstance"),
  InstanceLayout: () => import("../screens/InstanceLayout"),
  InstanceView: () => import("../screens/InstanceView"),
  InstanceMods: () => import("../screens/InstanceMods"),
  InstanceSettings: () => import("../screens/InstanceSettings"),
  JavaSettingsPanel: () => import("../screens/JavaSettingsPanel"),
  Worlds: () => import("../screens/Worlds"),
  Screenshots: () => import("../screens/Screenshots"),
  Configs: () => import("../screens/Configs"),
  ShareTab: () => import("../screens/ShareTab"),
  Markdown: () => import("../screens/Markdown"),
  ModrinthBrowser: () => import("../screens/ModrinthBrowser"),
  SkinEditor: () => import("../screens/SkinEditor"),
  LauncherSettingsPage: () => import("../screens/LauncherSettingsPage"),
  uiScale: () => import("../uiScale"),
};

function withDeps(main: Loader, ...deps: Array<() => Promise<unknown>>): Loader {
  return () => Promise.all([main(), ...deps.map((d) => d())]).then(([m]) => m as { default: ComponentType<any> });
}

const screens = {
  NewInstance: lazy(chunk.NewInstance),
  InstanceLayout: lazy(chunk.InstanceLayout),
  InstanceView: lazy(chunk.InstanceView),
  InstanceMods: lazy(chunk.InstanceMods),
  InstanceSettings: lazy(withDeps(chunk.InstanceSettings, chunk.JavaSettingsPanel)),
  Worlds: lazy(chunk.Worlds),
  Screenshots: lazy(chunk.Screenshots),
  Configs: lazy(chunk.Configs),
  ShareTab: lazy(chunk.ShareTab),
  ModrinthBrowser: lazy(withDeps(chunk.ModrinthBrowser, chunk.Markdown)),
  SkinEditor: lazy(withDeps(chunk.SkinEditor, chunk.uiScale)),
  LauncherSettingsPage: lazy(withDeps(chunk.LauncherSettingsPage, chunk.JavaSettingsPanel, chunk.uiScale)),
};

const S = (node: ReactNode) => <Suspense fallback={null}>{node}</Suspense>;

/** A fresh catalogue browser for every distinct path and query. */
export function BrowseRoute({ mode }: { mode: string }) {
  const location = useLocation();
  const Browser = screens.ModrinthBrowser;
  return S(<Browser key={location.pathname + location.search} mode={mode} />);
}

export const routeTable = [
  {
    element: <AppLayout />,
    children: [
      { path: "/", element: <Navigate to="/instances" replace /> },
      { path: "/instances", element: <InstancesPage /> },
      { path: "/instances/new", element: S(<screens.NewInstance />) },
      {
        path: "/instances/:id",
        element: S(<screens.InstanceLayout />),
        children: [
          { index: true, element: S(<screens.InstanceView />) },
          { path: "mods", element: S(<screens.InstanceMods />) },
          { path: "worlds", element: S(<screens.Worlds />) },
          { path: "screenshots", element: S(<screens.Screenshots />) },
          { path: "config", element: S(<screens.Configs />) },
          { path: "share", element: S(<screens.ShareTab />) },
          { path: "settings", element: S(<screens.InstanceSettings />) },
        ],
      },
      { path: "/instances/:instanceId/mods/browse", element: <BrowseRoute mode="mods" /> },
      { path: "/instances/:instanceId/shaders/browse", element: <BrowseRoute mode="shaders" /> },
      { path: "/instances/:instanceId/resourcepacks/browse", element: <BrowseRoute mode="resourcepacks" /> },
      { path: "/instances/:instanceId/worlds/:worldName/datapacks/browse", element: <BrowseRoute mode="datapacks" /> },
      { path: "/skins", element: S(<screens.SkinEditor />) },
      { path: "/modpacks", element: <BrowseRoute mode="modpacks" /> },
      { path: "/settings", element: S(<screens.LauncherSettingsPage />) },
      { path: "*", element: <Navigate to="/instances" replace /> },
    ],
  },
];

export function createAppRouter() {
  return createHashRouter(routeTable);
}
