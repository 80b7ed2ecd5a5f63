// Small text functions shared by the account, sync and settings screens.
// The text of a refusal belongs to the command layer, which the tray page loads alone.
import { errorText } from "./api";

export { errorText };

// A refusal of the core's input checks comes as "неверные данные: …", which reads as the
// program's own fault; where what failed is the person's typing ("слово 6 не совпадает"),
// the check's own words say it to them.
const INVALID = "неверные данные: ";
export function mistakeText(error: unknown): string {
  const text = errorText(error);
  if (!text.startsWith(INVALID) || text.length === INVALID.length) return text;
  const own = text.slice(INVALID.length);
  return own.charAt(0).toUpperCase() + own.slice(1);
}

export function serverErrorText(text: string): string {
  if (text.startsWith("сервер не отвечает") || text.startsWith("хранилище файлов не отвечает")) {
    return "Не удалось подключиться к серверу. Проверьте интернет-соединение.";
  }
  return text;
}

const PLATFORMS: Record<string, string> = {
  windows: "Windows", macos: "macOS", linux: "Linux", android: "Android", ios: "iOS",
};

export function platformName(id: string): string {
  return PLATFORMS[id] ?? id;
}

const MIB = 1_048_576;

export function formatBytes(bytes: number): string {
  if (bytes < MIB) return `${Math.max(0, Math.round(bytes / 1024))} КБ`;
  const mib = bytes / MIB;
  if (mib >= 100) return `${Math.round(mib)} МБ`;
  return `${mib.toFixed(1).replace(".", ",")} МБ`;
}
