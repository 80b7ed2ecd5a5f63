// The block "Режим разработчика": the core's facts with copy buttons, and the data folder.
import { IconCheck, IconCopy, IconFolder } from "../../components/icons";
import type { CoreInfo } from "../../lib/api";
import { isNative } from "../../lib/native";
import { Button, Switch } from "../../components/ui/kit";
import { SettingsRow, SettingsSection, StatusLine } from "./parts";
import { developerRows } from "./settingsLogic";
import type { useSettingsPage } from "./useSettingsPage";

export function InfoRow({ label, value, onCopy }: { label: string; value: string; onCopy?: () => void }) {
  return (
    <div className="dev-row">
      <span className="key">{label}</span>
      <span className="val" title={value}>{value}</span>
      {onCopy ? (
        <Button variant="ghost" size="sm" icon aria-label={`Скопировать: ${label}`} onClick={onCopy}>
          <IconCopy width={16} height={16} />
        </Button>
      ) : (
        <span aria-hidden="true" />
      )}
    </div>
  );
}

export function DeveloperInfo({
  info, copied, onCopy, onOpenFolder,
}: { info: CoreInfo; copied: string | null; onCopy: (value: string, copyName: string) => void; onOpenFolder?: () => void }) {
  return (
    <div className="dev">
      {developerRows(info).map((row) => (
        <InfoRow
          key={row.label}
          label={row.label}
          value={row.value}
          onCopy={row.copyName === null ? undefined : () => onCopy(row.value, row.copyName!)}
        />
      ))}
      {copied && <StatusLine icon={<IconCheck width={15} height={15} />}>{copied}: скопировано</StatusLine>}
      {onOpenFolder && (
        <div className="st-acts">
          <Button variant="ghost" size="sm" onClick={onOpenFolder}>
            <IconFolder width={16} height={16} />
            Открыть папку
          </Button>
        </div>
      )}
    </div>
  );
}

type Page = ReturnType<typeof useSettingsPage>;

export function DeveloperSettings({ page, narrow }: { page: Page; narrow: boolean }) {
  return (
    <SettingsSection title="Режим разработчика">
      <SettingsRow label="Показывать техническую информацию">
        <Switch label="Показывать техническую информацию" on={page.developer} onChange={page.setDeveloper} />
      </SettingsRow>
      {page.developer && !isNative && <p className="hint">Сведения о ядре есть только в настольном приложении.</p>}
      {page.developer && page.info && (
        <DeveloperInfo
          info={page.info}
          copied={page.copied}
          onCopy={page.copy}
          onOpenFolder={narrow ? undefined : page.openFolder}
        />
      )}
      {page.folderError && <StatusLine error>{page.folderError}</StatusLine>}
    </SettingsSection>
  );
}
