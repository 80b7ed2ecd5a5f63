// The block "Уведомления": focus window, task starts, the daily digest and starting with
// the system. Rows for the phone (background fetch, battery advice) show only where the
// core says autostart is not supported, which this desktop program never does.
import { type ChangeEvent } from "react";
import { Segmented, Switch } from "../../components/ui/kit";
import { TextField } from "../../components/ui/fields";
import { SettingsLead, SettingsRow, SettingsSection, StatusLine } from "./parts";
import { BACKGROUND_OPTIONS, LEAD_OPTIONS, isTimeOfDay } from "./settingsLogic";
import { useNotifySettings } from "./useNotifySettings";

export function NotificationSettings() {
  const { notify, write, autostart, autostartError, setAutostartOn } = useNotifySettings();
  const desktop = autostart?.supported ?? true;
  // An emptied or half-typed field writes nothing and goes back to the last good time.
  const onTime = (e: ChangeEvent<HTMLInputElement>) => {
    if (isTimeOfDay(e.target.value)) write("summaryAt", e.target.value);
  };
  return (
    <SettingsSection title="Уведомления">
      <SettingsRow
        label="Идущий Фокус"
        hint={desktop ? "Окошко с временем, пока приложение свёрнуто" : "Время в шторке уведомлений"}
      >
        <Switch label="Идущий Фокус" on={notify.focus} onChange={(on) => write("focus", on)} />
      </SettingsRow>
      <SettingsRow label="Начало задач на Timeline" hint="Напомнить, что пора браться за задачу">
        <Switch label="Начало задач на Timeline" on={notify.starts} onChange={(on) => write("starts", on)} />
      </SettingsRow>
      {notify.starts && (
        <SettingsRow label="За сколько минут">
          <Segmented
            label="За сколько минут"
            options={[...LEAD_OPTIONS]}
            value={notify.lead}
            onChange={(lead) => write("lead", lead)}
          />
        </SettingsRow>
      )}
      <SettingsRow label="Сводка дня" hint="Раз в день: задачи Календаря на весь день и сроки">
        <Switch label="Сводка дня" on={notify.summary} onChange={(on) => write("summary", on)} />
      </SettingsRow>
      {notify.summary && (
        <SettingsRow label="Во сколько">
          <TextField
            type="time"
            className="st-time"
            aria-label="Время сводки дня"
            value={notify.summaryAt}
            onChange={onTime}
          />
        </SettingsRow>
      )}
      {!desktop && (
        <SettingsRow
          label="Проверять в фоне"
          hint="Примерно раз в столько телефон забирает правки с ПК и переставляет напоминания. Чаще — свежее, но больше расход батареи"
        >
          <Segmented
            label="Проверять в фоне"
            options={[...BACKGROUND_OPTIONS]}
            value={notify.background}
            onChange={(background) => write("background", background)}
          />
        </SettingsRow>
      )}
      {!desktop && (notify.starts || notify.summary) && (
        <SettingsLead>
          Если напоминания опаздывают, разрешите приложению работать без ограничений батареи в настройках телефона.
        </SettingsLead>
      )}
      {autostart?.supported && (
        <SettingsRow label="Запускать вместе с системой" hint="Сразу в трей, без окна — чтобы напоминания приходили">
          <Switch label="Запускать вместе с системой" on={autostart.on} onChange={setAutostartOn} />
        </SettingsRow>
      )}
      {autostartError && <StatusLine error>{autostartError}</StatusLine>}
    </SettingsSection>
  );
}
