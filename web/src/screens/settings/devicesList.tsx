// The account's devices with their revoke buttons, and the block "Устройства" around them.
import { useState } from "react";
import { FloatingPanel } from "../../components/FloatingPanel";
import type { FloatPlace } from "../../components/floating";
import { IconDesktop, IconPhone, IconRefresh } from "../../components/icons";
import type { AccountDevice } from "../../lib/api";
import { platformName } from "../../lib/texts";
import { Button } from "../../components/ui/kit";
import { devicesBadge, deviceSeenText, isPhone } from "./accountLogic";
import { formatDateTime } from "./dateText";
import { SettingsSection, StatusLine, WarningBox } from "./parts";

// The revoke buttons do not count as outside the confirmation: pressing another one moves
// the confirmation to that device instead of closing it first.
const REVOKE_BUTTON = "dvr-revoke";

// The confirmation hangs under its button, right-aligned to it; at the foot of the window it
// stands on the button instead, in sight.
const CONFIRM_PLACE: FloatPlace = { placement: "bottom-end", gap: 6 };

type Confirm = { device: AccountDevice; button: HTMLElement };

export function DeviceList({
  devices, busyId, onRevoke,
}: { devices: AccountDevice[]; busyId: string | null; onRevoke: (device: AccountDevice) => void }) {
  const [confirm, setConfirm] = useState<Confirm | null>(null);

  const ask = (device: AccountDevice, button: HTMLElement) => {
    setConfirm({ device, button });
  };

  return (
    <>
      <ul className="dvr-list">
        {devices.map((d) => (
          <li key={d.id} className="dvr" aria-label={d.name}>
            <span className="tile" aria-hidden="true">{isPhone(d.platform) ? <IconPhone /> : <IconDesktop />}</span>
            <div className="dvr-t">
              <div className="dvr-name">
                <span>{`${d.name} · ${platformName(d.platform)}`}</span>
                {d.current && <span className="badge acc">это устройство</span>}
              </div>
              <small className="hint">{deviceSeenText(d, formatDateTime)}</small>
            </div>
            {!d.current && (
              <Button
                variant="ghost"
                size="sm"
                className={REVOKE_BUTTON}
                disabled={busyId !== null}
                onClick={(e) => ask(d, e.currentTarget)}
              >
                {busyId === d.id ? "Отзываю…" : "Отозвать"}
              </Button>
            )}
          </li>
        ))}
      </ul>
      {confirm && (
        <RevokeConfirm
          confirm={confirm}
          onClose={() => setConfirm(null)}
          onRevoke={() => {
            setConfirm(null);
            onRevoke(confirm.device);
          }}
        />
      )}
    </>
  );
}

function RevokeConfirm({ confirm, onClose, onRevoke }: { confirm: Confirm; onClose: () => void; onRevoke: () => void }) {
  const title = `Отозвать «${confirm.device.name}»?`;
  return (
    <FloatingPanel
      label={title}
      onClose={onClose}
      keepOn={`.${REVOKE_BUTTON}`}
      className="pop3 cpop"
      anchor={confirm.button}
      place={CONFIRM_PLACE}
    >
      <b>{title}</b>
      <p className="hint">
        Устройство перестанет получать и отправлять изменения. Данные, которые уже на нём, останутся — удалить их
        оттуда можно только с него.
      </p>
      <div className="acts">
        <Button variant="ghost" size="sm" onClick={onClose}>Отмена</Button>
        <Button variant="danger" size="sm" onClick={onRevoke}>Отозвать</Button>
      </div>
    </FloatingPanel>
  );
}

export function DevicesSection({
  devices, failed, busyId, onRevoke, onRetry,
}: {
  devices: AccountDevice[] | null;
  failed: boolean;
  busyId: string | null;
  onRevoke: (device: AccountDevice) => void;
  onRetry: () => void;
}) {
  return (
    <SettingsSection title="Устройства" count={devices ? devicesBadge(devices.length) : undefined}>
      {failed ? (
        <>
          <WarningBox title="Не удалось получить список устройств. Проверьте интернет-соединение.">
            Это устройство продолжает работать и копить изменения в свою очередь.
          </WarningBox>
          <Button className="self-start" onClick={onRetry}>
            <IconRefresh width={16} height={16} />
            Повторить
          </Button>
        </>
      ) : (
        devices && (
          <>
            <DeviceList devices={devices} busyId={busyId} onRevoke={onRevoke} />
            <StatusLine>Отозванное устройство перестаёт получать и отправлять изменения, данные на нём остаются.</StatusLine>
          </>
        )
      )}
    </SettingsSection>
  );
}
