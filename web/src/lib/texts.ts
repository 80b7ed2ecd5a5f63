// Small text functions shared by the account, sync and settings screens.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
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
