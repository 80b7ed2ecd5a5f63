// The signed-in account: who, how sync stands, the card's actions, and the cloud usage.
import { IconCheck, IconKey, IconLock, IconRefresh, IconSignOut, IconWarning } from "../../components/icons";
import { formatBytes } from "../../lib/texts";
import { Button } from "../../components/ui/kit";
import { avatarInitials, syncErrorDetails, usageState, type SyncView } from "./accountLogic";
import { Spinner, WarningBox } from "./parts";

export function AccountCard({
  email, sync, onSync, onPassword, onLogout,
}: { email: string; sync: SyncView | null; onSync: () => void; onPassword: () => void; onLogout: () => void }) {
  const syncing = sync?.kind === "syncing";
  const syncLabel = syncing ? "Синхронизирую…" : sync?.kind === "error" ? "Повторить" : "Синхронизировать";
  return (
    <div className="acc6 acct-card">
      <div className="acct-top">
        <span className="avatar" aria-hidden="true">{avatarInitials(email)}</span>
        <div className="acct-who">
          <b>{email}</b>
          <small className="hint acct-e2e">
            <IconLock width={13} height={13} />
            Защищено e2e-шифрованием
          </small>
        </div>
      </div>
      {sync?.kind === "error" ? (
        <WarningBox title={sync.text}>{syncErrorDetails(sync.last)}</WarningBox>
      ) : (
        sync && (
          <div role="status" className={sync.kind === "ok" ? "acct-sync ok" : "acct-sync"}>
            {sync.kind === "syncing" ? (
              <>
                <Spinner />
                <span>Синхронизирую…</span>
              </>
            ) : (
              <>
                <IconCheck width={15} height={15} />
                <span>{sync.text}</span>
              </>
            )}
          </div>
        )
      )}
      <hr className="acct-rule" />
      <div className="acct-acts">
        <Button disabled={syncing} onClick={onSync}>
          {syncing ? <Spinner /> : <IconRefresh width={16} height={16} />}
          {syncLabel}
        </Button>
        <Button variant="ghost" onClick={onPassword}>
          <IconKey width={16} height={16} />
          Сменить пароль
        </Button>
        <span className="spacer" />
        <Button variant="ghost" onClick={onLogout}>
          <IconSignOut width={16} height={16} />
          Выйти
        </Button>
      </div>
    </div>
  );
}

export function CloudUsage({ used, quota }: { used: number; quota: number }) {
  const state = usageState(used, quota);
  const amounts = `${formatBytes(used)} из ${formatBytes(quota)}`;
  return (
    <div className={`acct-usage ${state}`}>
      {state === "ok" ? <IconCheck width={15} height={15} /> : <IconWarning width={15} height={15} />}
      <span>{state === "off" ? `Место в облаке закончилось: занято ${amounts}` : `В облаке занято ${amounts}`}</span>
    </div>
  );
}
