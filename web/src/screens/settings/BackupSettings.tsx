// The blocks "Резервные копии" and "Слова восстановления" with their dialogs.
import { IconCheck, IconEye, IconHistory, IconRefresh, IconSave } from "../../components/icons";
import { api } from "../../lib/api";
import { isNative } from "../../lib/native";
import { Button } from "../../components/ui/kit";
import { formatDateTime, nextCheckMonth } from "./dateText";
import { SettingsLead, SettingsSection, StatusLine, WarningBox } from "./parts";
import { RecoveryWordsSetup } from "./RecoveryWordsSetup";
import { RestoreDialog } from "./RestoreDialog";
import { type BackupDialog, useBackupFlow } from "./useBackupFlow";
import { WordsEntryDialog } from "./WordsEntryDialog";

type Flow = ReturnType<typeof useBackupFlow>;

export function BackupSettings() {
  const flow = useBackupFlow();
  if (!isNative) {
    return (
      <SettingsSection title="Резервные копии">
        <SettingsLead>Резервные копии доступны только в настольном приложении.</SettingsLead>
      </SettingsSection>
    );
  }
  return (
    <>
      <CopiesBlock flow={flow} />
      {flow.status?.hasKey && <WordsBlock flow={flow} />}
      {flow.dialog && <BackupDialogs dialog={flow.dialog} flow={flow} />}
    </>
  );
}

function CopiesBlock({ flow }: { flow: Flow }) {
  const { status, message, saving } = flow;
  const lastBackupAt = status?.lastBackupAt ?? null;
  return (
    <SettingsSection title="Резервные копии">
      <SettingsLead>
        Копия сохраняет зашифрованный снимок данных локально.
        {!status?.hasKey && " При первой копии приложение выдаст 12 слов восстановления."}
      </SettingsLead>
      {status?.hasKey && !status.keyOnDevice && (
        <>
          <WarningBox title="Ключа копий нет на этом устройстве.">
            Так бывает после переустановки системы. Введите слова восстановления, чтобы снова делать копии.
          </WarningBox>
          <div className="st-acts">
            <Button onClick={flow.openUnlock}>Ввести слова</Button>
          </div>
        </>
      )}
      {lastBackupAt !== null ? (
        <StatusLine icon={<IconCheck width={15} height={15} />}>Последняя копия — {formatDateTime(lastBackupAt)}</StatusLine>
      ) : status?.hasKey ? (
        <StatusLine>Копий с этого устройства ещё не было.</StatusLine>
      ) : null}
      <div className="st-acts">
        <Button disabled={!status || saving} onClick={flow.create}>
          <IconSave />
          {saving ? "Сохраняю…" : "Создать копию"}
        </Button>
        <Button variant="ghost" onClick={flow.pick}>
          <IconHistory />
          Восстановить из копии
        </Button>
      </div>
      {message && <StatusLine error={message.error}>{message.text}</StatusLine>}
    </SettingsSection>
  );
}

function WordsBlock({ flow }: { flow: Flow }) {
  const checkedAt = flow.status?.wordsCheckedAt ?? null;
  const keyOnDevice = flow.status?.keyOnDevice ?? false;
  return (
    <SettingsSection title="Слова восстановления">
      <SettingsLead>
        Двенадцать слов — единственный способ восстановить данные, если пароль забыт. Они не хранятся на устройстве,
        запомните их! Раз в полгода приложение попросит их проверить.
      </SettingsLead>
      {checkedAt !== null ? (
        <StatusLine icon={<IconCheck width={15} height={15} />}>
          Последняя проверка — {formatDateTime(checkedAt)} · следующая просьба в {nextCheckMonth(checkedAt)}
        </StatusLine>
      ) : (
        <StatusLine>Слова ещё не проверялись</StatusLine>
      )}
      <div className="st-acts">
        <Button onClick={flow.openVerify}>
          <IconEye />
          Проверить слова
        </Button>
        <Button
          variant="ghost"
          disabled={!keyOnDevice}
          title={keyOnDevice ? undefined : "Сначала введите нынешние слова"}
          onClick={flow.openChange}
        >
          <IconRefresh />
          Сменить слова
        </Button>
      </div>
    </SettingsSection>
  );
}

function BackupDialogs({ dialog, flow }: { dialog: BackupDialog; flow: Flow }) {
  switch (dialog.kind) {
    case "setup":
      return (
        <RecoveryWordsSetup
          mode={dialog.mode}
          load={api.backupWordsNew}
          confirm={api.backupWordsConfirm}
          onDone={() => flow.setupDone(dialog.thenSave)}
          onCancel={flow.cancelSetup}
        />
      );
    case "unlock":
      return (
        <WordsEntryDialog
          title="Ввести слова восстановления"
          text="Введите 12 слов с бумажки, и приложение снова запомнит ключ копий на этом устройстве."
          submitLabel="Готово"
          onSubmit={(phrase) => flow.unlock(phrase, dialog.thenSave)}
          onClose={flow.close}
        />
      );
    case "verify":
      return (
        <WordsEntryDialog
          title="Проверить слова"
          text="Введите все 12 слов с бумажки. По двум словам проверить нельзя: самих слов на устройстве нет."
          submitLabel="Проверить"
          onSubmit={flow.verify}
          onClose={flow.close}
        />
      );
    case "restore":
      return <RestoreDialog info={dialog.info} onRestore={flow.restore} onClose={flow.close} />;
  }
}
