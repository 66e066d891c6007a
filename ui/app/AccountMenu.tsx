import { useEffect, useRef, useState } from "react";
import { activatable } from "./activate";
import { createPortal } from "react-dom";
import { shell } from "../shell";
import { Icon } from "../style/icons";
import { SkinHead } from "../style/SkinHead";
import { useTranslate } from "../i18n/translate";
import { appStore, useAppStore, type AuthState } from "../state/store";
import { messageOf } from "../state/errors";
import { onSignInRequest } from "../state/flows";
import type { AuthResult } from "../state/types";
import { ErrorNotice, useEscape } from "./dialogs";
import { useDropDown } from "./layers";

export const OFFLINE_NAME = /^[A-Za-z0-9_]{3,16}$/;
export const BUY_MINECRAFT_URL = "https://www.minecraft.net/store/minecraft-java-bedrock-edition-pc";

/** The line under the selected account's name. */
export function accountStatusKey(authState: AuthState, offline: boolean, count: number): { key: string; count?: number } {
  if (authState === "refreshing") return { key: "account.refreshing" };
  if (authState === "errored") return { key: "account.refreshFailed" };
  if (authState === "expired") return { key: "account.sessionExpired" };
  if (offline) return { key: "account.offline" };
  return { key: count === 1 ? "account.accounts_one" : "account.accounts_other", count };
}

function Overlay({ children, onOutside, testid }: { children: React.ReactNode; onOutside?: () => void; testid?: string }) {
  return createPortal(
    <div className="modal-overlay" data-testid={testid} onClick={(e) => { if (e.target === e.currentTarget) onOutside?.(); }}>{children}</div>,
    document.body,
  );
}

function UserBox({ size }: { size: number }) {
  return (
    <span style={{ width: size, height: size, borderRadius: 6, background: "rgba(255,244,220,0.06)", display: "inline-flex", alignItems: "center", justifyContent: "center", color: "rgba(255,244,220,0.4)", flexShrink: 0 }}>
      <Icon name="user" size={Math.round(size * 0.55)} />
    </span>
  );
}

export function OfflineAccountModal({ onClose }: { onClose: () => void }) {
  const t = useTranslate();
  const [step, setStep] = useState<"warn" | "name">("warn");
  const [name, setName] = useState("");
  const [adding, setAdding] = useState(false);
  const [error, setError] = useState("");
  useEscape(onClose);
  const submit = async () => {
    if (adding) return;
    if (!OFFLINE_NAME.test(name)) {
      setError(t("offlineModal.usernameError"));
      return;
    }
    setAdding(true);
    try {
      await appStore.getState().addOfflineAccount(name);
      onClose();
    } catch (e) {
      setError(messageOf(e));
      setAdding(false);
    }
  };
  const li = (ok: boolean, text: string) => (
    <li key={text} style={{ display: "flex", gap: 6, alignItems: "flex-start", fontSize: 12 }}>
      <Icon name={ok ? "check" : "close"} size={12} style={{ color: ok ? "#7FDC6A" : "#FF6A1A", marginTop: 2 }} />{text}
    </li>
  );
  return (
    <Overlay onOutside={onClose} testid="offline-modal">
      <div className="modal-card" role="dialog" aria-modal="true" style={{ width: 460 }}>
        {step === "warn" ? (
          <>
            <div className="modal-title" style={{ display: "flex", gap: 8, alignItems: "center" }}>
              <Icon name="warning" size={18} style={{ color: "#FFB830" }} />{t("offlineModal.title")}
            </div>
            <div className="modal-subtitle">{t("offlineModal.description")} <strong>{t("offlineModal.legitimateNote")}</strong></div>
            {/* full height: in a short window the card scrolls, the list is not squeezed */}
            <div className="notice notice-error" style={{ flexDirection: "column", flexShrink: 0, maxHeight: "none", overflow: "visible" }}>
              <strong>{t("offlineModal.limitations")}</strong>
              <ul style={{ listStyle: "none", margin: 0, padding: 0, display: "flex", flexDirection: "column", gap: 4 }}>
                {["servers", "skins", "impersonation", "eula"].map((k) => li(false, t(`offlineModal.limitationsList.${k}`)))}
              </ul>
            </div>
            <div className="panel" style={{ padding: 10, flexShrink: 0 }}>
              <strong style={{ fontSize: 12 }}>{t("offlineModal.benefits")}</strong>
              <ul style={{ listStyle: "none", margin: "6px 0 0", padding: 0, display: "flex", flexDirection: "column", gap: 4 }}>
                {["servers", "skins", "identity"].map((k) => li(true, t(`offlineModal.benefitsList.${k}`)))}
              </ul>
            </div>
            <div className="modal-actions">
              <button type="button" className="btn-ghost" onClick={onClose}>{t("offlineModal.cancelBtn")}</button>
              <a className="btn-ghost" href={BUY_MINECRAFT_URL} target="_blank" rel="noreferrer noopener">{t("offlineModal.buyBtn")}</a>
              <button type="button" className="btn-ghost" style={{ opacity: 0.6 }} onClick={() => setStep("name")} data-testid="offline-continue">{t("offlineModal.continueBtn")}</button>
            </div>
          </>
        ) : (
          <>
            <div className="modal-title">{t("offlineModal.chooseUsername")}</div>
            <div className="modal-subtitle">{t("offlineModal.usernameHint")}</div>
            <input className="input" autoFocus maxLength={16} value={name} placeholder={t("offlineModal.usernamePlaceholder")} data-testid="offline-name"
              onChange={(e) => { setName(e.target.value); setError(""); }} onKeyDown={(e) => e.key === "Enter" && void submit()} />
            <ErrorNotice message={error} />
            <div className="modal-actions">
              <button type="button" className="btn-ghost" onClick={() => setStep("warn")}>{t("offlineModal.backBtn")}</button>
              <button type="button" className="btn-primary" disabled={adding || name.length < 3} onClick={() => void submit()} data-testid="offline-add">
                {adding ? t("offlineModal.addingBtn") : t("offlineModal.addBtn")}
              </button>
            </div>
          </>
        )}
      </div>
    </Overlay>
  );
}

/** The account at the foot of the sidebar, with the switcher and the sign-in dialogs. */
export function AccountMenu() {
  const t = useTranslate();
  const auth = useAppStore((s) => s.auth);
  const authState = useAppStore((s) => s.authState);
  const accounts = useAppStore((s) => s.accounts);
  const [open, setOpen] = useState(false);
  const [view, setView] = useState<"list" | "choose">("list");
  const [offlineOpen, setOfflineOpen] = useState(false);
  const [signingIn, setSigningIn] = useState(false);
  const [signInError, setSignInError] = useState<string | null>(null);
  const [prompt, setPrompt] = useState(false);
  const cancelled = useRef(false);
  const box = useDropDown(open, () => setOpen(false));

  useEffect(() => onSignInRequest(() => { setOpen(false); setPrompt(true); }), []);

  const signIn = async () => {
    setOpen(false);
    setView("list");
    setSignInError(null);
    cancelled.current = false;
    setSigningIn(true);
    try {
      const result = await shell.invoke<AuthResult>("cmd_start_auth");
      appStore.getState().setAuth(result);
      await appStore.getState().loadAccounts();
    } catch (e) {
      if (!cancelled.current) setSignInError(messageOf(e));
    } finally {
      setSigningIn(false);
      cancelled.current = false;
    }
  };
  const cancelSignIn = () => {
    cancelled.current = true;
    setSigningIn(false);
    shell.invoke("cmd_cancel_auth").catch(() => {});
  };
  const openOffline = () => { setOpen(false); setView("list"); setOfflineOpen(true); };

  const selected = accounts.find((a) => a.isSelected);
  const status = accountStatusKey(authState, !!selected?.offline, accounts.length);
  const statusColour = authState === "errored" ? "#FFB830" : authState === "expired" ? "#FF6A1A" : undefined;

  const dialogs = (
    <>
      {prompt && (
        <Overlay onOutside={() => setPrompt(false)} testid="sign-in-prompt">
          <div className="modal-card" role="dialog" aria-modal="true" style={{ width: 400 }}>
            <div className="modal-title">{t("account.promptTitle")}</div>
            <div className="modal-subtitle">{t("account.promptMessage")}</div>
            <div className="modal-actions">
              <button type="button" className="btn-ghost" onClick={() => setPrompt(false)}>{t("common.cancel")}</button>
              <button type="button" className="btn-ghost" onClick={() => { setPrompt(false); setOfflineOpen(true); }}>{t("account.playOffline")}</button>
              <button type="button" className="btn-primary" autoFocus onClick={() => { setPrompt(false); void signIn(); }}>{t("account.signInMicrosoft")}</button>
            </div>
          </div>
        </Overlay>
      )}
      {signingIn && (
        <Overlay testid="sign-in-waiting">
          <div className="modal-card" role="dialog" aria-modal="true" style={{ width: 380, alignItems: "center", textAlign: "center" }}>
            <Icon name="spinner" size={22} className="spin" />
            <div className="modal-title">{t("account.completeBrowserSignIn")}</div>
            <div className="modal-subtitle" style={{ whiteSpace: "pre-line" }}>{t("account.browserOpened")}</div>
            <button type="button" className="btn-ghost" onClick={cancelSignIn} data-testid="sign-in-cancel">{t("common.cancel")}</button>
          </div>
        </Overlay>
      )}
      {signInError !== null && (
        <Overlay testid="sign-in-failed">
          <div className="modal-card" role="dialog" aria-modal="true" style={{ width: 380 }}>
            <div className="modal-title" style={{ display: "flex", gap: 8, alignItems: "center" }}>
              <Icon name="alert" size={18} style={{ color: "#FF6A1A" }} />{t("account.authFailed")}
            </div>
            <div className="modal-subtitle selectable">{signInError}</div>
            <div className="modal-actions">
              <button type="button" className="btn-ghost" onClick={() => setSignInError(null)}>{t("common.cancel")}</button>
              <button type="button" className="btn-primary" onClick={() => { setSignInError(null); void signIn(); }}>{t("account.tryAgain")}</button>
            </div>
          </div>
        </Overlay>
      )}
      {offlineOpen && <OfflineAccountModal onClose={() => setOfflineOpen(false)} />}
    </>
  );

  if (accounts.length === 0 && !auth) {
    return (
      <div style={{ display: "flex", flexDirection: "column", gap: 6 }} data-testid="account-menu">
        <button type="button" className="btn-primary" onClick={() => void signIn()} data-testid="account-sign-in">{t("account.signInMicrosoft")}</button>
        <button type="button" className="btn-ghost" onClick={() => setOfflineOpen(true)} data-testid="account-offline">{t("account.playOffline")}</button>
        {dialogs}
      </div>
    );
  }

  return (
    <div ref={box} style={{ position: "relative" }}>
      {open && (
        <div className="menu" data-testid="account-dropdown" style={{ position: "absolute", bottom: "100%", left: 0, right: 0, minWidth: 0, marginBottom: 6, maxHeight: 240, overflowY: "auto", zIndex: 50 }}>
          {view === "list" ? (
            <>
              {authState === "expired" && (
                <div className="menu-item" style={{ color: "#FF6A1A", display: "flex", justifyContent: "space-between" }}>
                  <span>{t("account.sessionExpired")}</span>
                  <button type="button" className="btn-ghost" onClick={() => void signIn()}>{t("account.signInAgain")}</button>
                </div>
              )}
              {accounts.map((a) => (
                <div key={a.uuid} className="menu-item" data-testid="account-row"
                  onClick={() => { setOpen(false); void appStore.getState().switchAccount(a.uuid); }}
                  {...activatable(() => { setOpen(false); void appStore.getState().switchAccount(a.uuid); })}
                  style={{ display: "flex", alignItems: "center", gap: 8 }}>
                  {a.offline ? <UserBox size={24} /> : <SkinHead src={a.skinUrl ?? null} size={24} />}
                  <span style={{ flex: 1, minWidth: 0 }}>
                    <div style={{ fontWeight: a.isSelected ? 600 : 400, color: a.isSelected ? "#FFF4DC" : undefined, overflow: "hidden", textOverflow: "ellipsis" }}>{a.username}</div>
                    {a.offline && <div style={{ fontSize: 10, color: "rgba(255,244,220,0.45)" }}>{t("account.offline")}</div>}
                  </span>
                  {a.isSelected && <Icon name="check" size={13} />}
                  <button type="button" className="btn-icon" title={t("account.removeAccount")} data-testid="account-remove"
                    onClick={(e) => { e.stopPropagation(); void appStore.getState().removeAccount(a.uuid); }}>
                    <Icon name="close" size={12} />
                  </button>
                </div>
              ))}
              <button type="button" className="menu-item" onClick={() => setView("choose")} data-testid="account-add">
                <Icon name="plus" size={13} /> {t("account.addAccount")}
              </button>
            </>
          ) : (
            <>
              <div className="section-heading" style={{ padding: "6px 10px" }}>{t("account.addAccount")}</div>
              <button type="button" className="menu-item" onClick={() => void signIn()} style={{ flexDirection: "column", alignItems: "flex-start" }}>
                <span>{t("account.microsoftAccount")}</span><span style={{ fontSize: 10, opacity: 0.5 }}>{t("account.microsoftAccountSub")}</span>
              </button>
              <button type="button" className="menu-item" onClick={openOffline} style={{ flexDirection: "column", alignItems: "flex-start" }}>
                <span>{t("account.offlineMode")}</span><span style={{ fontSize: 10, opacity: 0.5 }}>{t("account.offlineModeSub")}</span>
              </button>
              <div className="menu-sep" />
              <button type="button" className="menu-item" onClick={() => setView("list")}>{t("account.back")}</button>
            </>
          )}
        </div>
      )}
      <button type="button" className="account-menu" data-testid="account-menu" onClick={() => { setOpen((o) => !o); setView("list"); }}>
        {!selected && !auth ? null : selected?.offline ? <UserBox size={28} /> : <SkinHead src={auth?.skinUrl ?? selected?.skinUrl ?? null} size={28} />}
        <span style={{ minWidth: 0, flex: 1 }}>
          <div className="account-name">{auth?.username ?? selected?.username ?? t("account.noAccount")}</div>
          <div className="account-sub" data-testid="account-status" style={{ color: statusColour, display: "flex", gap: 4, alignItems: "center" }}>
            {authState === "refreshing" && <Icon name="spinner" size={10} className="spin" />}
            {t(status.key, { count: status.count })}
          </div>
        </span>
        <Icon name="chevronDown" size={12} style={{ transform: open ? "rotate(180deg)" : undefined, transition: "transform 0.15s" }} />
      </button>
      {dialogs}
    </div>
  );
}
