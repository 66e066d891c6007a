import { Outlet, useParams } from "react-router-dom";
import { PageHeader } from "../../app/dialogs";
import { InstanceAvatar } from "../../app/InstanceAvatar";
import { useTranslate } from "../../i18n/translate";
import { useAppStore } from "../../state/store";

// Screen chunk, loaded on first use. The instance page's head and tabs arrive with their own screen work.
export default function InstanceLayout() {
  const t = useTranslate();
  const { id } = useParams();
  const instance = useAppStore((s) => s.instances.find((i) => i.id === id));
  const running = useAppStore((s) => (id ? s.instanceStatus[id] === "running" : false));
  return (
    <div data-screen="InstanceLayout">
      <PageHeader
        title={instance?.name ?? t("instanceView.notFound")}
        subtitle={instance ? t("instanceTabs.minecraft", { version: instance.minecraftVersion }) : null}
        icon={instance ? <InstanceAvatar instance={instance} size={40} running={running} /> : undefined}
      />
      <Outlet />
    </div>
  );
}
