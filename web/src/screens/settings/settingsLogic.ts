// The settings screen's values: the notification keys read as text with their defaults,
// the choice tables, and the texts of the developer rows.
import type { CoreInfo } from "../../lib/api";
import type { Font, Theme } from "../../lib/appearance";
import { pluralRu } from "../../lib/plural";
import { formatBytes } from "../../lib/texts";

export const LEAD_OPTIONS = [
  { value: "0", label: "Сразу", title: "В момент начала" },
  { value: "5", label: "5", title: "За 5 минут" },
  { value: "10", label: "10", title: "За 10 минут" },
  { value: "15", label: "15", title: "За 15 минут" },
  { value: "30", label: "30", title: "За 30 минут" },
] as const;

export const BACKGROUND_OPTIONS = [
  { value: "15", label: "15 мин" },
  { value: "30", label: "30 мин" },
  { value: "60", label: "1 ч" },
  { value: "off", label: "Выкл" },
] as const;

export const THEME_OPTIONS: { value: Theme; label: string }[] = [
  { value: "light", label: "Светлая" },
  { value: "dark", label: "Тёмная" },
];

export const FONT_OPTIONS: { value: Font; label: string }[] = [
  { value: "hand", label: "Neucha" },
  { value: "inter", label: "Только Inter" },
];

export type Lead = (typeof LEAD_OPTIONS)[number]["value"];
export type Background = (typeof BACKGROUND_OPTIONS)[number]["value"];

export type NotifySettings = {
  focus: boolean;
  starts: boolean;
  lead: Lead;
  summary: boolean;
  summaryAt: string;
  background: Background;
};

export const NOTIFY_DEFAULTS: NotifySettings = {
  focus: true, starts: true, lead: "5", summary: true, summaryAt: "09:00", background: "30",
};

// Read in this order; the core's reminder code reads the same keys.
export const NOTIFY_KEYS: { [K in keyof NotifySettings]: string } = {
  focus: "notify.focus",
  starts: "notify.starts",
  lead: "notify.lead",
  summary: "notify.summary",
  summaryAt: "notify.summaryAt",
  background: "notify.background",
};

export type StoredNotify = { [K in keyof NotifySettings]: string | null };

export const isTimeOfDay = (text: string): boolean => /^\d{2}:\d{2}$/.test(text);

function oneOf<T extends string>(options: readonly { value: T }[], text: string | null, fallback: T): T {
  return options.find((o) => o.value === text)?.value ?? fallback;
}

// Absent, unreadable (null) and unknown texts all read as the default; switches are on
// unless the text is exactly "off".
export function notifyFrom(stored: StoredNotify): NotifySettings {
  return {
    focus: stored.focus !== "off",
    starts: stored.starts !== "off",
    lead: oneOf(LEAD_OPTIONS, stored.lead, NOTIFY_DEFAULTS.lead),
    summary: stored.summary !== "off",
    summaryAt: stored.summaryAt !== null && isTimeOfDay(stored.summaryAt) ? stored.summaryAt : NOTIFY_DEFAULTS.summaryAt,
    background: oneOf(BACKGROUND_OPTIONS, stored.background, NOTIFY_DEFAULTS.background),
  };
}

export const switchText = (on: boolean): string => (on ? "on" : "off");

export function notifyText<K extends keyof NotifySettings>(value: NotifySettings[K]): string {
  return typeof value === "boolean" ? switchText(value) : value;
}

export function recordsWord(n: number): string {
  return pluralRu(n, "запись", "записи", "записей");
}

export type DeveloperRow = { label: string; value: string; copyName: string | null };

export function developerRows(info: CoreInfo): DeveloperRow[] {
  const size = `${formatBytes(info.dbBytes ?? 0)} · ${info.records.toLocaleString("ru-RU")} ${recordsWord(info.records)}`;
  return [
    { label: "Версия схемы базы", value: `v${info.schemaVersion}`, copyName: "Версия схемы" },
    { label: "Файл базы", value: info.dbPath, copyName: "Путь к базе" },
    { label: "Размер базы", value: size, copyName: null },
    { label: "Идентификатор устройства", value: info.deviceNode, copyName: "Идентификатор устройства" },
  ];
}
