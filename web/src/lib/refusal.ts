// Commands the user asked for by a click, a key, a drag or a menu, whose refusal has no field
// to stand under: the reason goes to the main window's refusal notice, which shows it until
// it is dismissed or the next such command is sent.
import { errorText } from "./api";
import { useAppStore } from "./store";

// Resolves true once the core took the command, false once it refused it (its reason is
// then on show). A call that throws before it returns its promise counts as refused too.
export async function reported(call: () => Promise<unknown>): Promise<boolean> {
  const { refusal, setRefusal } = useAppStore.getState();
  if (refusal !== null) setRefusal(null);
  try {
    await call();
    return true;
  } catch (error) {
    setRefusal(errorText(error));
    return false;
  }
}
