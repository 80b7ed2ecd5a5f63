// The Settings screen: one column of blocks, from the look of the pages to developer facts.
import "../../styles/settings.css";
import { PageHeader } from "../../components/PageHeader";
import { useNarrowScreen } from "../../lib/screen";
import { AccountSettings } from "./AccountSettings";
import { AppearanceSettings } from "./AppearanceSettings";
import { BackupSettings } from "./BackupSettings";
import { DeveloperSettings } from "./DeveloperSettings";
import { NotificationSettings } from "./NotificationSettings";
import { UpdateSettings } from "./UpdateSettings";
import { useSettingsPage } from "./useSettingsPage";

export function SettingsPage() {
  const narrow = useNarrowScreen();
  const page = useSettingsPage();
  const badge = page.version && <span className="ver-pill">{narrow ? page.version : `версия ${page.version}`}</span>;
  return (
    <div className="screen settings">
      <PageHeader title="Настройки" badge={badge} />
      <div className="st-body">
        <div className="stcol">
          <AppearanceSettings />
          <NotificationSettings />
          <AccountSettings />
          <BackupSettings />
          <UpdateSettings />
          <DeveloperSettings page={page} narrow={narrow} />
        </div>
      </div>
    </div>
  );
}
