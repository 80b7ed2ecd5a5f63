// Calls shared by the backup block and the half-yearly prompt.
import { api } from "../../lib/api";

// The core answers a wrong phrase with false, not an error; each place words its own hint.
export async function verifyWords(phrase: string, mismatchText: string): Promise<void> {
  if (!(await api.backupWordsVerify(phrase))) throw new Error(mismatchText);
}
