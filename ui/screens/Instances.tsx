import { PageHeader } from "../app/dialogs";
import { InstanceAvatar } from "../app/InstanceAvatar";
import { Icon } from "../style/icons";
import { useTranslate } from "../i18n/translate";
import { useAppStore } from "../state/store";
import { nav, routes } from "../state/nav";
import { requestJoinShare } from "../state/flows";

/** The home screen: the instances, or the first-run welcome when there are none. */
export function InstancesPage() {
  const t = useTranslate();
  const instances = useAppStore((s) => s.instances);
  const loaded = useAppStore((s) => s.instancesLoaded);
  const auth = useAppStore((s) => s.auth);
  const status = useAppStore((s) => s.instanceStatus);
  const count = instances.length;
  return (
    <div data-testid="instances-page">
      <PageHeader
        title={t("instances.title")}
        subtitle={t(count === 1 ? "instances.count_one" : "instances.count_other", { count })}
        actions={
          <>
            <div className="search-box">
              <Icon name="search" size={14} />
              <input className="input" data-search placeholder={t("instances.searchPlaceholder")} style={{ width: 220 }} />
            </div>
            <button type="button" className="btn-ghost btn-with-icon" onClick={() => requestJoinShare("")}>
              <Icon name="share" size={14} />
              {t("instances.joinShared")}
            </button>
            <button type="button" className="btn-primary btn-with-icon" onClick={() => nav.to(routes.newInstance)}>
              <Icon name="plus" size={14} />
              {t("instances.newBtn")}
            </button>
          </>
        }
      />
      {loaded && count === 0 ? (
        <div className="welcome panel" data-testid="welcome">
          <div>
            <div className="welcome-title">{t("welcome.title")}</div>
            <div style={{ color: "rgba(255,244,220,0.6)", marginTop: 4 }}>{t("welcome.subtitle")}</div>
          </div>
          <div className="welcome-steps">
            <div className="welcome-step">
              <span className="welcome-step-num">1</span>
              <span className="welcome-step-title">{t("welcome.accountTitle")}</span>
              <span className="welcome-step-hint">{auth ? t("welcome.accountDone") : t("welcome.accountHint")}</span>
            </div>
            <div className="welcome-step">
              <span className="welcome-step-num">2</span>
              <span className="welcome-step-title">{t("welcome.gameTitle")}</span>
              <span className="welcome-step-hint">{t("welcome.gameHint")}</span>
            </div>
            <div className="welcome-step">
              <span className="welcome-step-num">3</span>
              <span className="welcome-step-title">{t("welcome.playTitle")}</span>
              <span className="welcome-step-hint">{t("welcome.playHint")}</span>
            </div>
          </div>
          <div style={{ display: "flex", gap: 8 }}>
            <button type="button" className="btn-primary btn-with-icon" onClick={() => nav.to(routes.newInstance)}>
              <Icon name="plus" size={14} />
              {t("instances.newInstance")}
            </button>
            <button type="button" className="btn-ghost btn-with-icon" onClick={() => nav.to(routes.modpacks)}>
              <Icon name="package" size={14} />
              {t("instances.browseModpacks")}
            </button>
          </div>
        </div>
      ) : (
        <div className="instance-list">
          {instances.map((i) => (
            <div key={i.id} className="instance-row" data-testid="instance-row" onClick={() => nav.to(routes.instance(i.id))}>
              <InstanceAvatar instance={i} size={40} running={status[i.id] === "running"} />
              <div style={{ flex: 1, minWidth: 0 }}>
                <div className="instance-row-name">{i.name}</div>
                <div className="instance-row-sub">{t("instanceTabs.minecraft", { version: i.minecraftVersion })}</div>
              </div>
              <span className={`badge badge-${i.loader}`}>{i.loader}</span>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
