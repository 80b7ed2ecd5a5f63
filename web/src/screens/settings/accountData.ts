// The account block's data: the account and sync status, the devices and the cloud usage,
// and the actions of the card and the device list. The sign-in and password dialogs keep
// their own state (accountSignIn.ts, accountPassword.ts) and report back through showMessage.
import { useCallback, useEffect, useRef, useState } from "react";
import { api, type AccountDevice, type SyncUsage } from "../../lib/api";
import { isNative } from "../../lib/native";
import { useAccountStatus, useSyncStatus } from "../../lib/status";
import { errorText } from "../../lib/texts";
import { logoutMessage, revokedMessage, syncReportMessage } from "./accountLogic";

export type BlockMessage = { text: string; error: boolean };

export function useAccountData() {
  const [account, reloadAccount] = useAccountStatus();
  const [sync, lastRunError, reloadSync] = useSyncStatus();
  const [message, setMessage] = useState<BlockMessage | null>(null);
  const [syncing, setSyncing] = useState(false);
  const [syncNowError, setSyncNowError] = useState<string | null>(null);
  const [devices, setDevices] = useState<AccountDevice[] | null>(null);
  const [devicesFailed, setDevicesFailed] = useState(false);
  const [usage, setUsage] = useState<SyncUsage | null>(null);
  const [revokingId, setRevokingId] = useState<string | null>(null);

  const signedIn = account?.signedIn ?? false;
  // The extras run after actions that do not change signedIn too, so they read it here.
  const signedInNow = useRef(signedIn);
  signedInNow.current = signedIn;

  const loadExtras = useCallback(() => {
    if (!isNative) return;
    if (!signedInNow.current) {
      setDevices(null);
      return;
    }
    api.syncUsage().then(setUsage, () => setUsage(null));
    api.accountDevices().then(
      (list) => {
        setDevices(list);
        setDevicesFailed(false);
      },
      () => {
        setDevicesFailed(true);
        // A session the server no longer accepts then shows as signed out.
        reloadAccount();
      },
    );
  }, [reloadAccount]);

  useEffect(loadExtras, [signedIn, loadExtras]);

  const showMessage = useCallback((text: string | null, error = false) => {
    setMessage(text === null ? null : { text, error });
  }, []);

  const syncNow = async () => {
    setSyncing(true);
    setMessage(null);
    try {
      const report = await api.syncNow();
      setSyncNowError(null);
      setMessage({ text: syncReportMessage(report), error: false });
    } catch (e) {
      setSyncNowError(errorText(e));
    }
    setSyncing(false);
    reloadSync();
    reloadAccount();
    loadExtras();
  };

  // After a sign-in the first sync runs in the background; only its failure is shown.
  const syncAfterSignIn = () => {
    api.syncNow().then(
      () => reloadSync(),
      (e) => setSyncNowError(errorText(e)),
    );
  };

  const logout = async () => {
    setMessage(null);
    try {
      setMessage({ text: logoutMessage(await api.accountLogout()), error: false });
    } catch (e) {
      setMessage({ text: errorText(e), error: true });
    }
    setSyncNowError(null);
    reloadAccount();
    reloadSync();
  };

  const revoke = async (device: AccountDevice) => {
    setRevokingId(device.id);
    setMessage(null);
    try {
      await api.accountDeviceRevoke(device.id);
      setMessage({ text: revokedMessage(device.name), error: false });
      loadExtras();
    } catch (e) {
      setMessage({ text: errorText(e), error: true });
    }
    setRevokingId(null);
  };

  return {
    account, reloadAccount, sync, lastRunError, message, showMessage, syncing, syncNowError,
    devices, devicesFailed, usage, revokingId, syncNow, syncAfterSignIn, logout, revoke, loadExtras,
  };
}
