// The block "Внешний вид". The store changes at once and the shell applies it to the
// document; the saves run behind it and a failed one is not shown.
import { saveFont, saveNoteLines, saveTheme } from "../../lib/appearance";

import { reported } from "../../lib/refusal";
import { useAppStore } from "../../lib/store";
import { Segmented, Switch } from "../../components/ui/kit";
import { SettingsRow, SettingsSection } from "./parts";
import { FONT_OPTIONS, THEME_OPTIONS } from "./settingsLogic";

export function AppearanceSettings() {
  const theme = useAppStore((s) => s.theme);
  const font = useAppStore((s) => s.font);
  const noteLines = useAppStore((s) => s.noteLines);
  const store = useAppStore.getState;
  return (
    <SettingsSection title="Внешний вид">
      <SettingsRow label="Тема">
        <Segmented
          label="Тема"
          options={THEME_OPTIONS}
          value={theme}
          onChange={(t) => {
            store().setTheme(t);
            reported(() => saveTheme(t));
          }}
        />
      </SettingsRow>
      <SettingsRow label="Шрифт заголовков и своих записей" hint="Neucha — рукописный. Inter - более классический.">
        <Segmented
          label="Шрифт"
          options={FONT_OPTIONS}
          value={font}
          onChange={(f) => {
            store().setFont(f);
            reported(() => saveFont(f));
          }}
        />
      </SettingsRow>
      <SettingsRow label="Линии в карточках, как в тетради" hint="Фон записок в Записках и в Доме">
        <Switch
          label="Линии в карточках, как в тетради"
          on={noteLines}
          onChange={(on) => {
            store().setNoteLines(on);
            reported(() => saveNoteLines(on));
          }}
        />
      </SettingsRow>
    </SettingsSection>
  );
}
