// Small text functions shared by the account, sync and settings screens.
// The text of a refusal belongs to the command layer, which the tray page loads alone.
export { errorText } from "./api";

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
