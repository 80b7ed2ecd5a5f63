// Settings: the account with its sync state, its devices, and the sign-in and password
// dialogs. The data and the dialogs' state live in the hooks; this only lays them out.
import { useState } from "react";
import { IconLock } from "../../components/icons";
import { isNative } from "../../lib/native";
import { Button } from "../../components/ui/kit";
import { AccountCard, CloudUsage } from "./accountCard";
import { useAccountData, type BlockMessage } from "./accountData";
import { syncView } from "./accountLogic";
import { usePasswordChange } from "./accountPassword";
import { useSignIn } from "./accountSignIn";
import { formatDateTime } from "./dateText";
import { DevicesSection } from "./devicesList";
import { SettingsLead, SettingsSection, StatusLine } from "./parts";
import { PasswordChangeDialog } from "./passwordDialog";
import { SignInDialog, SignInWords } from "./signInDialog";
import "../../styles/account.css";

const TITLE = "Аккаунт и синхронизация";

export function AccountSettings() {
  // One flag for both dialogs: they never show at the same time.
  const [busy, setBusy] = useState(false);
  const data = useAccountData();
  const { account, showMessage } = data;
  const signIn = useSignIn({
    account, busy, setBusy, showMessage,
    onSignedIn: () => {
      data.reloadAccount();
      data.syncAfterSignIn();
    },
  });
  const password = usePasswordChange({ email: account?.email ?? "", busy, setBusy, showMessage });

  if (!isNative) {
    return (
      <SettingsSection title={TITLE}>
        <SettingsLead>Синхронизация работает только в приложении для компьютера.</SettingsLead>
      </SettingsSection>
    );
  }

  const sync = syncView(data.syncing, data.sync, data.syncNowError, data.lastRunError, formatDateTime);
  const usage = data.usage;

  return (
    <>
      <SettingsSection title={TITLE}>
        {account?.signedIn && (
          <>
            <AccountCard
              email={account.email ?? ""}
              sync={sync}
              onSync={data.syncNow}
              onPassword={password.open}
              onLogout={data.logout}
            />
            {usage && usage.quotaBytes !== 0 && <CloudUsage used={usage.usedBytes ?? 0} quota={usage.quotaBytes} />}
            <MessageLine message={data.message} />
          </>
        )}
        {account && !account.signedIn && (
          <>
            <SettingsLead>
              Синхронизация переносит данные между устройствами. Данные шифруются на устройстве: сервер хранит
              зашифрованные файлы и не может их прочитать.
            </SettingsLead>
            <Button variant="primary" className="self-start" onClick={signIn.show}>
              <IconLock width={16} height={16} />
              Войти или создать аккаунт
            </Button>
            {data.message ? (
              <MessageLine message={data.message} />
            ) : (
              <StatusLine>Без аккаунта приложение работает целиком — всё лежит на этом устройстве.</StatusLine>
            )}
          </>
        )}
      </SettingsSection>
      {account?.signedIn && (
        <DevicesSection
          devices={data.devices}
          failed={data.devicesFailed}
          busyId={data.revokingId}
          onRevoke={data.revoke}
          onRetry={data.loadExtras}
        />
      )}
      {signIn.open && (
        <SignInDialog
          mode={signIn.mode}
          values={signIn.form}
          onChange={signIn.setForm}
          passwordProblem={signIn.passwordProblem}
          busy={busy}
          error={signIn.error}
          need={signIn.need}
          onSubmit={signIn.submit}
          onModeChange={signIn.setMode}
          onSwitchMode={signIn.switchMode}
          onWords={signIn.words.open}
          onClose={signIn.close}
        />
      )}
      {signIn.words.need && (
        <SignInWords
          need={signIn.words.need}
          onDone={signIn.words.done}
          onCancelSetup={signIn.words.cancelSetup}
          onUnlock={signIn.words.unlock}
          onClose={signIn.words.close}
        />
      )}
      {password.values && (
        <PasswordChangeDialog
          values={password.values}
          onChange={password.setValues}
          passwordProblem={password.problem}
          busy={busy}
          error={password.error}
          onSubmit={password.submit}
          onCancel={password.cancel}
        />
      )}
    </>
  );
}

function MessageLine({ message }: { message: BlockMessage | null }) {
  if (!message) return null;
  return <StatusLine error={message.error}>{message.text}</StatusLine>;
}

export default AccountSettings;
