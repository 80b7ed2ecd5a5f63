// The half-yearly request to check the paper with the recovery words. Mounted by the shell
// for the life of the page; once answered or put off it stays quiet until the next load.
import { useState } from "react";
import { api } from "../../lib/api";
import { Button } from "../../components/ui/kit";
import { verifyWords } from "./backupActions";
import { Modal } from "./parts";
import { useBackupStatus } from "./useBackupStatus";
import { WordsEntryDialog } from "./WordsEntryDialog";

export function RecoveryCheckAsk({ onCheck, onLater }: { onCheck: () => void; onLater: () => void }) {
  return (
    <Modal title="Проверьте слова восстановления" onClose={onLater}>
      <p>Прошло полгода с последней проверки. Убедитесь, что бумажка с 12 словами на месте: введите их все.</p>
      <p>Если бумажка потерялась, смените слова в Настройках, пока это устройство работает.</p>
      <div className="acts">
        <Button variant="ghost" onClick={onLater}>Позже</Button>
        <Button variant="primary" onClick={onCheck}>Проверить</Button>
      </div>
    </Modal>
  );
}

export function RecoveryCheckPrompt() {
  const { status, reload } = useBackupStatus();
  const [step, setStep] = useState<"ask" | "check" | "done">("ask");
  if (!status?.checkDue || step === "done") return null;

  // The prompt is gone before the snooze answers, so a failed snooze has nowhere to show.
  const later = () => {
    setStep("done");
    api.backupCheckSnooze().then(reload, reload);
  };
  if (step === "ask") return <RecoveryCheckAsk onCheck={() => setStep("check")} onLater={later} />;
  return (
    <WordsEntryDialog
      title="Проверить слова"
      text="Введите все 12 слов с бумажки."
      submitLabel="Проверить"
      onSubmit={async (phrase) => {
        await verifyWords(phrase, "Слова не подходят. Если бумажка потерялась, смените слова в Настройках → Резервные копии.");
        setStep("done");
        reload();
      }}
      onClose={later}
    />
  );
}
