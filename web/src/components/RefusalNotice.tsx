// The main window's refusal notice: the core's reason for refusing what the user just asked
// for (see lib/refusal), worded as the Notes screen words its own.
import { useAppStore } from "../lib/store";
import { Button } from "./ui/kit";

export function RefusalNotice() {
  const text = useAppStore((s) => s.refusal);
  if (!text) return null;
  return (
    <p className="note6 bad refusal-notice" role="alert">
      {text} <Button variant="ghost" size="sm" onClick={() => useAppStore.getState().setRefusal(null)}>Понятно</Button>
    </p>
  );
}
