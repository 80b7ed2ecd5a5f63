// The block "Обновления" and the one-time notice about an update found at start-up.
import { useState } from "react";
import { IconCheck, IconWarning } from "../../components/icons";
import { Button } from "../../components/ui/kit";
import { Modal, SettingsRow, SettingsSection, StatusLine } from "./parts";
import { useUpdateState } from "./useUpdateState";

const warning = <IconWarning width={15} height={15} />;

// How a build without an update host answers every check (the program's own words begin
// so): not a failed check but the way such a build is updated, said as a plain note.
const NOT_SET_UP = "обновления в этой сборке не настроены";
const isNotSetUp = (error: string | null | undefined) => !!error?.startsWith(NOT_SET_UP);
const sentence = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export function UpdateSettings() {
  const { state, checking, installing, installError, check, install } = useUpdateState();
  return (
    <SettingsSection title="Обновления">
      <SettingsRow
        label={state ? `Установлена версия ${state.current}` : "Проверка обновлений"}
        hint="Приложение проверяет обновления при запуске"
      >
        <Button disabled={checking || installing} onClick={check}>{checking ? "Проверяем…" : "Проверить"}</Button>
      </SettingsRow>
      {state?.available && (
        <>
          <StatusLine>Доступна версия {state.available}{state.notes ? `: ${state.notes}` : ""}</StatusLine>
          <div className="st-acts">
            <Button variant="primary" disabled={installing} onClick={install}>
              {!state.installable ? "Скачать на сайте" : installing ? "Скачиваем…" : "Обновить и перезапустить"}
            </Button>
          </div>
        </>
      )}
      {state && !state.available && !state.error && (
        <StatusLine icon={<IconCheck width={15} height={15} />}>Стоит последняя версия</StatusLine>
      )}
      {state?.error && (isNotSetUp(state.error)
        ? <StatusLine>{sentence(state.error)}</StatusLine>
        : <StatusLine icon={warning} error>Не удалось проверить: {state.error}</StatusLine>)}
      {installError && <StatusLine icon={warning} error>Не удалось обновить: {installError}</StatusLine>}
    </SettingsSection>
  );
}

// Only the update that the first known state names raises the notice: one found later by
// a manual check is offered by the Updates block instead.
export function UpdateNotice() {
  const { state, installing, installError, install } = useUpdateState();
  // Undefined until a state is known; then that state's available version, maybe none.
  const [remembered, setRemembered] = useState<string | null | undefined>(undefined);
  const [dismissed, setDismissed] = useState(false);
  if (state && remembered === undefined) setRemembered(state.available);
  const version = remembered === undefined ? state?.available ?? null : remembered;
  if (!state || dismissed || version === null || state.available !== version) return null;

  const dismiss = () => setDismissed(true);
  return (
    <Modal title={`Доступна версия ${version}`} onClose={dismiss}>
      {state.notes && <p>{state.notes}</p>}
      <p>
        {state.installable
          ? "Обновление скачается и установится, приложение перезапустится. Данные останутся на месте."
          : "Новую версию можно скачать на сайте и поставить поверх нынешней — данные останутся на месте."}
      </p>
      {installError && <p className="note6 bad">Не удалось обновить: {installError}</p>}
      <div className="acts">
        <Button variant="ghost" onClick={dismiss}>Позже</Button>
        <Button variant="primary" disabled={installing} onClick={install}>
          {!state.installable ? "Открыть сайт" : installing ? "Скачиваем…" : "Обновить"}
        </Button>
      </div>
    </Modal>
  );
}
