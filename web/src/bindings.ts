// The pages' command client, generated from the command table by gen_bindings.
// Do not edit: run the "bindings" build target instead.
/* eslint-disable */

export type CommandError = { message: string };
export type CommandResult<T> = { status: "ok"; data: T } | { status: "error"; error: CommandError };

type Bridge = {
  invoke(cmd: string, args: Record<string, unknown>, options?: unknown): Promise<unknown>;
  listen?(event: string, handler: (event: unknown) => void): Promise<() => void>;
  emit?(event: string, payload: unknown): Promise<void>;
};

function bridge(): Bridge {
  const ipc = (globalThis as { __PLAVO__?: Bridge }).__PLAVO__;
  if (!ipc) throw new Error("no IPC bridge");
  return ipc;
}

export function invoke(cmd: string, args: Record<string, unknown> = {}, options?: unknown): Promise<unknown> {
  try {
    return bridge().invoke(cmd, args, options);
  } catch (error) {
    return Promise.reject(error);
  }
}

// A bridge failure stays an exception; a command's own failure becomes the "error" result.
async function envelope<T>(call: Promise<unknown>): Promise<CommandResult<T>> {
  try {
    return { status: "ok", data: (await call) as T };
  } catch (error) {
    if (error instanceof Error) throw error;
    return { status: "error", error: error as CommandError };
  }
}

export type EventObject<T> = { event: string; id: number; payload: T };
export type EventHandler<T> = (event: EventObject<T>) => void;

function typedEvent<T>(name: string) {
  const listen = (handler: EventHandler<T>): Promise<() => void> => {
    try {
      const subscribe = bridge().listen;
      if (!subscribe) return Promise.reject(new Error("no event bridge"));
      return subscribe(name, (e) => handler({ ...(e as EventObject<T>) }));
    } catch (error) {
      return Promise.reject(error);
    }
  };
  return {
    listen,
    async once(handler: EventHandler<T>): Promise<() => void> {
      let unlisten: (() => void) | null = null;
      let done = false;
      unlisten = await listen((event) => {
        if (done) return;
        done = true;
        unlisten?.();
        handler(event);
      });
      return () => unlisten?.();
    },
    emit(payload: T): Promise<void> {
      try {
        const send = bridge().emit;
        if (!send) return Promise.reject(new Error("no event bridge"));
        return send(name, payload);
      } catch (error) {
        return Promise.reject(error);
      }
    },
  };
}

/** Сведения о ядре для интерфейса. */
export type CoreInfo = {
  schemaVersion: number;
  dbPath: string;
  /** Размер файла базы в байтах (страницы SQLite, без журнала WAL). */
  dbBytes: number;
  /** Живых записей во всех синхронизируемых таблицах — без удалённых. */
  records: number;
  /** Id этого устройства в отметках полей — по нему видно, чья правка. */
  deviceNode: string;
};

export type Folder = {
  id: string;
  name: string;
  parentId: string | null;
  sortKey: string;
};

/** Куда поставить запись в списке соседей. */
export type Position =
  /** В начало списка. */
  | { kind: "first" }
  /** В конец списка. */
  | { kind: "last" }
  /** Перед указанной записью. */
  | { kind: "before"; id: string }
  /** После указанной записи. */
  | { kind: "after"; id: string };

export type TaskStatus =
  /** Не начата. */
  | "open"
  /** В работе. */
  | "doing"
  /** Готово. */
  | "done";

/**
 * Моменты времени переходят из C++ в TypeScript обычными числами. Генератор описаний
 * типов по умолчанию не пропускает 64-битные целые: боится, что пропадёт точность. Но
 * миллисекунды UTC — порядка 1.8e12, а целые числа клиента точны до 9e15: этого хватит
 * примерно до 287000 года. Поэтому замена типа стоит на каждом поле отдельно — решение
 * видно там, где оно принято.
 *
 * Время задачи. Набор вариантов ровно такой, как в ТЗ: «только с» здесь выразить нельзя,
 * поэтому недопустимое состояние не попадёт в базу даже по ошибке.
 */
export type Schedule =
  /** Без времени: задача видна в списках и на холсте роадмэпов. */
  | { kind: "none" }
  /** Дедлайн: известен только срок. Моменты — миллисекунды UTC. */
  | { kind: "deadline"; end_at: number }
  /** Интервал. Нулевая длина — точка на сетке. */
  | { kind: "interval"; start_at: number; end_at: number }
  /** Дедлайн на весь день: календарная дата `YYYY-MM-DD`, без времени и пояса. */
  | { kind: "allDayDeadline"; end_date: string }
  /** Весь день или несколько дней подряд. */
  | { kind: "allDay"; start_date: string; end_date: string };

export type Task = {
  id: string;
  title: string;
  description: string | null;
  status: TaskStatus;
  importance: number;
  color: string | null;
  schedule: Schedule;
  completedAt: number | null;
  showInCalendar: boolean;
  /**
   * Видна ли на Timeline. Сама по себе задачу туда не ставит: сетка рисует только
   * задачи со временем «с — до».
   */
  showInTimeline: boolean;
  /** Видна ли в списке Задач. У подзадачи не читается: она живёт вместе с родителем. */
  showInTasks: boolean;
  folderId: string | null;
  parentId: string | null;
  sortKey: string;
};

/** Как упорядочить список задач. */
export type TaskSort =
  /** Как разложены перетаскиванием. */
  | "manual"
  /** По важности: 4 … 1, без важности. */
  | "importance"
  /**
   * По сроку: начало задачи со временем, срок дедлайна, день «весь день».
   * Задачи без времени всегда в конце — в обоих направлениях.
   */
  | "due"
  /** По названию, без учёта регистра. */
  | "title"
  /** По времени создания. */
  | "created";

/** Что нужно для создания задачи. Незаполненные поля берут значения по умолчанию. */
export type NewTaskInput = {
  title: string;
  description: string | null;
  folderId: string | null;
  parentId: string | null;
  schedule: Schedule | null;
  importance: number | null;
  color: string | null;
  showInCalendar: boolean | null;
  /** Пусто — видна на Timeline и в Задачах, как любая новая задача. */
  showInTimeline: boolean | null;
  showInTasks: boolean | null;
  position: Position | null;
};

/** Раздел, где задача может быть видна или скрыта. */
export type TaskView =
  | "timeline"
  | "calendar"
  | "tasks";

export type Recurrence = {
  taskId: string;
  /** Строка RRULE без префикса, совместимая с ICS. */
  rrule: string;
  /** Пояс, в котором считается правило, например `Europe/Moscow`. */
  timezone: string;
};

/**
 * Одна запись сетки: либо обычная задача, либо вхождение повторяющейся.
 * Всё, чем рисуется блок, лежит прямо здесь — за цветом и важностью вхождения
 * интерфейсу не нужно отдельно ходить в задачу.
 */
export type WindowItem = {
  taskId: string;
  /**
   * Дата вхождения по исходному правилу — ключ его исключений и статуса.
   * `None` у обычной задачи; по этому полю интерфейс и отличает одно от другого.
   */
  occurrenceDate: string | null;
  title: string;
  /** Время записи. `Schedule::None` сюда не попадает: без времени нечего рисовать. */
  schedule: Schedule;
  status: TaskStatus;
  importance: number;
  color: string | null;
  /** Готовые и все подзадачи: значок «2/4» на блоке. */
  subtasksDone: number;
  subtasksTotal: number;
  /** Вхождение перенесено или отредактировано исключением. */
  overridden: boolean;
};

/** Время одного вхождения. Повторяться может и задача с временем, и задача на весь день. */
export type OccurrenceTime =
  | { kind: "timed"; start_at: number; end_at: number }
  | { kind: "allDay"; start_date: string; end_date: string };

export type Occurrence = {
  taskId: string;
  /** Дата вхождения по исходному правилу — ключ, по которому живут исключения и статус. */
  date: string;
  title: string;
  time: OccurrenceTime;
  status: TaskStatus;
  completedAt: number | null;
  /** Вхождение изменено исключением: перенесено или отредактировано. */
  overridden: boolean;
};

/** Что изменено у одного вхождения. Пустые поля берутся из правила. */
export type OccurrencePatch = {
  title?: string | null;
  startAt?: number | null;
  endAt?: number | null;
  startDate?: string | null;
  endDate?: string | null;
};

export type HabitKind =
  /** Да / нет. */
  | "bool"
  /** Число с целью. */
  | "number";

/** Куда стремится число: «не меньше цели» или «не больше цели». */
export type HabitDirection =
  | "atLeast"
  | "atMost";

export type Habit = {
  id: string;
  name: string;
  description: string | null;
  kind: HabitKind;
  /** Цель есть только у числовой привычки. */
  target: number | null;
  direction: HabitDirection;
  unit: string | null;
  color: string | null;
  /** Расписание: строка RRULE без префикса. */
  rrule: string;
  /** День, с которого привычка считается. */
  startedOn: string;
  archived: boolean;
  sortKey: string;
};

/** Что нужно для создания привычки. Незаполненные поля берут значения по умолчанию. */
export type NewHabitInput = {
  name: string;
  kind: HabitKind;
  target: number | null;
  direction: HabitDirection | null;
  unit: string | null;
  color: string | null;
  /** Расписание строкой RRULE; пусто — каждый день. */
  rrule: string | null;
  /** День, с которого привычка считается: «сегодня» интерфейса. */
  startedOn: string;
  position: Position | null;
};

/**
 * Что меняем у привычки. Пустые поля остаются как были.
 *
 * Отдельная пометка нужна там, где «оставить как есть» и «стереть» — разные вещи:
 * `None` в `description` значит «не трогать», а `Some(None)` — «убрать пояснение».
 */
export type HabitPatch = {
  name?: string | null;
  description?: string | null;
  kind?: HabitKind | null;
  target?: number | null;
  direction?: HabitDirection | null;
  unit?: string | null;
  color?: string | null;
  rrule?: string | null;
};

/** Один день привычки в окне. */
export type HabitDay = {
  day: string;
  /** День по расписанию привычки. */
  planned: boolean;
  /** Отметка за день; `None` — записи нет, это не то же самое, что 0. */
  value: number | null;
  /** Цель дня достигнута. */
  met: boolean;
};

/** Строка таблицы привычек: сама привычка и её дни в окне. */
export type HabitWindowRow = {
  habit: Habit;
  days: HabitDay[];
  /** Доля выполненных дней среди запланированных и уже прошедших, 0–100. */
  percent: number;
  /** Текущая серия в днях на «сегодня». */
  streak: number;
};

/** Итоги привычки для её панели. */
export type HabitStats = {
  streak: number;
  bestStreak: number;
  /** Последний день лучшей серии — чтобы назвать её месяц. */
  bestStreakDay: string | null;
  /** Процент за последние семь дней, включая сегодня. */
  weekPercent: number;
  /** Процент за запрошенный период. */
  periodPercent: number;
  /** Дни периода для графика. */
  days: HabitDay[];
  /** Сколько всего отметок у привычки за всё время. */
  entries: number;
};

export type FocusKind =
  /** Работа над задачей или просто время. */
  | "focus"
  /** Тишина. Задачи у неё нет. */
  | "meditation";

/** Часть сессии, пришедшаяся на один день. */
export type FocusDayPart = {
  day: string;
  ms: number;
};

export type FocusSession = {
  id: string;
  kind: FocusKind;
  startedAt: number;
  /** Пусто — сессия идёт прямо сейчас. */
  endedAt: number | null;
  /** Накопленная пауза. */
  pausedMs: number;
  /** Момент ухода на паузу; пусто — сессия не на паузе. */
  pausedAt: number | null;
  taskId: string | null;
  /** Название задачи — чтобы список не ходил за ним отдельно. */
  taskTitle: string | null;
  taskColor: string | null;
  note: string | null;
  /** У медитации — выбранная длительность. */
  targetMs: number | null;
  /**
   * Длительность законченной сессии: конец − начало − пауза. У идущей пусто:
   * её длину интерфейс считает сам от начала, иначе число устареет в тот же миг.
   */
  durationMs: number | null;
  /** По каким дням разошлась сессия. У идущей пусто. */
  days: FocusDayPart[];
  /** Ручной порядок в колонке «Сегодня». Новая сессия встаёт первой. */
  sortKey: string;
};

/** Что меняем у сессии. Пустые поля остаются как были. */
export type FocusPatch = {
  startedAt?: number | null;
  endedAt?: number | null;
  taskId?: string | null;
  note?: string | null;
};

/** Сколько времени ушло на одну задачу за период. */
export type FocusTaskTotal = {
  /** Пусто — время без задачи или медитация. */
  taskId: string | null;
  title: string;
  color: string | null;
  kind: FocusKind;
  ms: number;
};

/**
 * Сколько Фокуса ушло на задачу за всё время: значок и полоса «как было на деле»
 * на блоке Timeline.
 */
export type FocusTaskTime = {
  taskId: string;
  /** Сумма сессий без пауз; идущая — по сей момент. */
  totalMs: number;
  /** Начало первой сессии. */
  firstStartAt: number;
  /** Конец последней законченной сессии, а если какая-то идёт — этот момент. */
  lastEndAt: number;
  /** Над задачей работают прямо сейчас. */
  running: boolean;
};

/** Итог за период. */
export type FocusSummary = {
  totalMs: number;
  sessions: number;
  longestMs: number;
  meditationMs: number;
  meditationCount: number;
  /** Сколько дней периода уже прожито — чтобы посчитать «в среднем за день». */
  days: number;
};

/** Как разложить привычки: таблицей или списком записей. */
export type HabitCsvShape =
  /** Привычки по строкам, даты по столбцам — как на экране. */
  | "table"
  /** Одна строка — одна запись: день, привычка, значение. */
  | "entries";

/** Чем разделяются ячейки. */
export type CsvSeparator =
  | "comma"
  | "semicolon";

/**
 * Что выгружать из привычек: параметры собраны в один объект, иначе у команды
 * набирается восемь отдельных полей и читать вызов становится нечем.
 */
export type HabitsCsvRequest = {
  fromDay: string;
  toDay: string;
  today: string;
  shape: HabitCsvShape;
  separator: CsvSeparator;
  suggestedName: string;
};

export type AccountStatus = {
  signedIn: boolean;
  email: string | null;
  /** Адрес сервера текущей сессии, без неё — адрес по умолчанию. */
  server: string;
  deviceId: string | null;
};

/** Итог сверки для интерфейса. */
export type SyncReport = {
  pulled: number;
  pushed: number;
  conflicts: number;
  /** Записи из более новой версии приложения: пропущены до обновления. */
  newerSchema: number;
  /** Записи больше предела сервера: не отправлены. */
  tooLarge: number;
  filesUploaded: number;
  filesDownloaded: number;
};

/** Состояние синхронизации для интерфейса. */
export type SyncStatus = {
  signedIn: boolean;
  lastSyncedAt: number | null;
  /** Строк, ещё не отправленных на сервер. */
  pending: number;
};

/** Место в облаке: записи и картинки вместе. */
export type SyncUsage = {
  usedBytes: number;
  quotaBytes: number;
};

/** Оценка пароля для подсказки под полем. */
export type PasswordCheck = {
  ok: boolean;
  /** Что не так; пусто, если пароль годится. */
  problem: string | null;
};

export type RegisterInput = {
  server: string;
  invite: string;
  email: string;
  password: string;
  deviceName: string;
};

export type LoginInput = {
  server: string;
  email: string;
  password: string;
  deviceName: string;
};

export type LoginOutcome = {
  status: AccountStatus;
  /** У устройства были свои слова копий, теперь действуют слова аккаунта. */
  wordsReplaced: boolean;
};

export type LogoutOutcome = {
  /** Сервер узнал о выходе. Если нет — устройство надо отключить из списка на другом. */
  serverNotified: boolean;
};

export type ResetInput = {
  server: string;
  email: string;
  words: string;
  /** Новый пароль. */
  password: string;
  deviceName: string;
};

export type PasswordChangeInput = {
  current: string;
  password: string;
};

export type AccountDevice = {
  id: string;
  name: string;
  platform: string;
  createdAt: number;
  lastSeenAt: number;
  current: boolean;
};

/** Состояние копий для Настроек. */
export type BackupStatus = {
  /** Слова уже записаны, ключ данных создан. */
  hasKey: boolean;
  /** Ключ данных есть на этом устройстве: копия делается без слов. */
  keyOnDevice: boolean;
  lastBackupAt: number | null;
  wordsCheckedAt: number | null;
  /** Пора напомнить проверить слова. */
  checkDue: boolean;
};

/** Новые слова и номера двух из них, которые нужно ввести для подтверждения. */
export type NewWords = {
  words: string[];
  /** Номера с единицы, по возрастанию. */
  check: number[];
};

/** Слово, введённое для подтверждения. */
export type WordCheck = {
  position: number;
  word: string;
};

/** Что известно о файле копии до расшифровки. */
export type BackupInfo = {
  createdAt: number;
  schemaVersion: number;
  /** Копия откроется без слов. */
  keyOnDevice: boolean;
};

/** Строка списка роадмэпов: «5 из 12 · сен – ноя». */
export type RoadmapSummary = {
  id: string;
  name: string;
  sortKey: string;
  tasksTotal: number;
  tasksDone: number;
  /** Границы роадмэпа по задачам всех его оболочек; `None` — дат ещё нет. */
  startDate: string | null;
  endDate: string | null;
};

export type Roadmap = {
  id: string;
  name: string;
  sortKey: string;
};

export type Milestone = {
  id: string;
  roadmapId: string;
  title: string;
  color: string | null;
  canvasX: number;
  canvasY: number;
  canvasW: number;
  canvasH: number;
  collapsed: boolean;
  sortKey: string;
};

/** Задача внутри оболочки вместе с тем, что о ней нужно знать роадмэпу. */
export type MilestoneTask = {
  task: Task;
  /** В скольких ещё роадмэпах лежит эта задача — значок «+1» на строке. */
  otherRoadmaps: number;
  /** Границы задачи в поясе запроса; `None` у задачи без дат. */
  startDate: string | null;
  endDate: string | null;
};

/** Оболочка со всем, чем её рисуют: задачи, вычисленные границы, счётчики. */
export type MilestoneView = {
  milestone: Milestone;
  tasks: MilestoneTask[];
  startDate: string | null;
  endDate: string | null;
  done: number;
  total: number;
  /** Сколько задач без дат: «N без даты» у полосы в Ганте. */
  undated: number;
};

export type MilestoneLink = {
  id: string;
  fromMilestoneId: string;
  toMilestoneId: string;
};

/** Всё, что нужно холсту и Ганту за один запрос. */
export type RoadmapBoard = {
  roadmap: Roadmap;
  milestones: MilestoneView[];
  links: MilestoneLink[];
};

export type MilestoneTarget = {
  id: string;
  title: string;
  color: string | null;
  /** Задача уже лежит в этой оболочке. */
  hasTask: boolean;
};

/** Оболочки роадмэпа для подменю «Добавить в…». */
export type RoadmapTarget = {
  id: string;
  name: string;
  milestones: MilestoneTarget[];
};

/** Изменение оболочки. `None` — не трогать, `Some(None)` — стереть необязательное поле. */
export type MilestonePatch = {
  title?: string | null;
  color?: string | null;
  canvasX?: number | null;
  canvasY?: number | null;
  canvasW?: number | null;
  canvasH?: number | null;
  collapsed?: boolean | null;
};

export type Template = {
  id: string;
  name: string;
  description: string | null;
  color: string | null;
  sortKey: string;
};

/** Строка списка слева: «15 пунктов · 3 прогона · 22 сен». */
export type TemplateSummary = {
  template: Template;
  items: number;
  sections: number;
  runs: number;
  /** День последнего прогона; `None` — шаблоном ещё не пользовались. */
  lastRunDate: string | null;
  /** Идущий прогон этого шаблона: он показывается сверху, в группе «В работе». */
  runningRunId: string | null;
  updatedAt: number;
};

export type TemplateSection = {
  id: string;
  title: string;
  sortKey: string;
};

export type TemplateItem = {
  id: string;
  /** `None` — пункт лежит в шаблоне вне секций. */
  sectionId: string | null;
  text: string;
  sortKey: string;
};

export type Run = {
  id: string;
  templateId: string;
  name: string | null;
  runDate: string;
  finishedAt: number | null;
};

/** Строка истории прогонов: «22 сен · Поездка в Пекин · 9 / 15 · в процессе». */
export type RunSummary = {
  run: Run;
  done: number;
  total: number;
};

/** Шаблон целиком: то, чем рисуется правая часть экрана. */
export type TemplateView = {
  template: Template;
  sections: TemplateSection[];
  items: TemplateItem[];
  runs: RunSummary[];
  updatedAt: number;
};

/** Что меняем у шаблона. `None` — не трогать, `Some(None)` — стереть. */
export type TemplatePatch = {
  name?: string | null;
  description?: string | null;
  color?: string | null;
};

export type RunItem = {
  id: string;
  /** Название секции копией; `None` — пункт вне секций. */
  sectionTitle: string | null;
  text: string;
  checked: boolean;
  /** Пункт есть только в этом прогоне, в шаблоне его нет. */
  isExtra: boolean;
  sortKey: string;
};

/** Прогон целиком. */
export type RunView = {
  run: Run;
  /**
   * Название шаблона, из которого прогон вырос. Остаётся и после его удаления:
   * прогон помнит, откуда он.
   */
  templateName: string;
  /** Шаблон ещё существует — на него можно перейти по ссылке в шапке. */
  templateAlive: boolean;
  items: RunItem[];
  done: number;
  total: number;
};

export type Note = {
  id: string;
  text: string;
  pinned: boolean;
  color: string | null;
  /** Задача, выросшая из записки; `None` — записку ещё не разбирали. */
  taskId: string | null;
  /** Название этой задачи: подпись «задача · Без папки» на карточке. */
  taskTitle: string | null;
  /** Теги записки, без решётки, в порядке появления в тексте. */
  tags: string[];
  createdAt: number;
  updatedAt: number;
};

/** Тег со счётчиком: строка тегов над лентой. */
export type TagCount = {
  name: string;
  notes: number;
};

/** Что меняем у записки. `None` — не трогать, `Some(None)` — стереть. */
export type NotePatch = {
  text?: string | null;
  pinned?: boolean | null;
  /**
   * `null` из интерфейса значит «снять цвет».
   * Без своего чтения поля `null` читался бы как «не трогать», и «Без цвета» ничего бы не делал.
   */
  color?: string | null;
};

/** Порядок каталога. */
export type SketchSort =
  | "updated"
  | "created"
  | "name"
  /** Ручной порядок: эскизы переставляют перетаскиванием. */
  | "manual";

/** Эскиз в каталоге. */
export type Sketch = {
  id: string;
  name: string;
  /** Миниатюра строкой `data:image/png`. `None` — эскиз ещё ни разу не сохраняли. */
  thumbnail: string | null;
  /** К скольким живым задачам прикреплён. */
  tasks: number;
  createdAt: number;
  /** Позднее из двух: правки названия и правки сцены. */
  updatedAt: number;
};

/** Картинка сцены в том виде, в каком её принимает Excalidraw. */
export type SketchFile = {
  fileId: string;
  mime: string;
  dataUrl: string;
  createdAt: number;
};

/** Один файл группового экспорта. */
export type SketchExportItem = {
  name: string;
  dataUrl: string;
};

/** Что прикреплено к задаче. */
export type AttachmentKind =
  | "sketch"
  | "run"
  | "note";

/** Вложение в панели задачи. */
export type Attachment = {
  id: string;
  taskId: string;
  kind: AttachmentKind;
  targetId: string;
  /** Название эскиза, прогона или первая строка записки. */
  title: string;
  /** Миниатюра — только у эскиза, и только если его уже рисовали. */
  thumbnail: string | null;
  createdAt: number;
};

export type HistoryLabels = {
  undo: string | null;
  redo: string | null;
};

/** Что выбрали в меню трея. */
export type TrayAction =
  | "open"
  | "quit"
  /** Меню закрыли, ничего не выбрав: щелчок мимо, Esc. */
  | "dismiss";

/** Автозапуск: есть ли он на этой платформе и включён ли. */
export type AutostartState = {
  /** На телефоне автозапуска нет — переключатель не показывается. */
  supported: boolean;
  on: boolean;
};

/**
 * Итог последней проверки. Он же событие: проверка при запуске заканчивается, когда
 * интерфейс, может быть, уже открыт.
 */
export type UpdateState = {
  /** Установленная версия. */
  current: string;
  /** Новая версия, если она есть. */
  available: string | null;
  /** Что нового — текст из `latest.json`. */
  notes: string | null;
  /** ПК ставит обновление сам; телефон отправляет на страницу загрузок. */
  installable: boolean;
  /** Текст ошибки, если проверка не удалась. */
  error: string | null;
};

/** Набор записей, который изменился. */
export type ChangeKind =
  | "folders"
  | "tasks"
  /** Правила повторения. */
  | "recurrences"
  /** Исключения и отметки вхождений. */
  | "occurrences"
  /** Сами привычки: название, цель, цвет, расписание, архив. */
  | "habits"
  /** Отметки привычек по дням. */
  | "habitEntries"
  /** Сессии фокуса и медитации. */
  | "focusSessions"
  /** Сами роадмэпы: название и порядок. */
  | "roadmaps"
  /** Оболочки роадмэпа, их задачи и стрелки между ними. */
  | "milestones"
  /** Шаблоны: секции и пункты эталона. */
  | "templates"
  /** Прогоны шаблонов и их пункты. */
  | "runs"
  /** Записки вместе с их тегами. */
  | "notes"
  /** Эскизы: название, создание, удаление. */
  | "sketches"
  /**
   * Сцены эскизов, их миниатюры и картинки. Отдельно от названий: сцена сохраняется
   * сама на каждой паузе в рисовании, и перечитывать из-за этого названия незачем.
   */
  | "sketchScenes"
  /** Вложения задач: что к какой задаче прикреплено. */
  | "attachments"
  | "settings";

/** Ядро сообщило, что изменилось. Интерфейс перечитывает только названные наборы. */
export type CoreChanged = {
  kinds: ChangeKind[];
};

/** Итог фоновой сверки для интерфейса: обновить значок и, если надо, показать ошибку. */
export type SyncFinished = {
  ok: boolean;
  /** Текст ошибки для человека; пусто при успехе. */
  error: string | null;
};

export const commands = {
  coreInfo(): Promise<CommandResult<CoreInfo>> {
    return envelope<CoreInfo>(invoke("core_info", {}));
  },
  /**
   * Открывает папку данных приложения в проводнике — для режима разработчика.
   * Путь берётся у ядра, не из ввода: открыть так можно только эту папку.
   */
  openDataFolder(): Promise<CommandResult<null>> {
    return envelope<null>(invoke("open_data_folder", {}));
  },
  settingsGet(key: string): Promise<CommandResult<string | null>> {
    return envelope<string | null>(invoke("settings_get", { key }));
  },
  settingsSet(key: string, value: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("settings_set", { key, value }));
  },
  folders(): Promise<CommandResult<Folder[]>> {
    return envelope<Folder[]>(invoke("folders", {}));
  },
  folderCreate(name: string, parentId: string | null, position: Position = { kind: "last" }): Promise<CommandResult<Folder>> {
    return envelope<Folder>(invoke("folder_create", { name, parentId, position }));
  },
  folderRename(id: string, name: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("folder_rename", { id, name }));
  },
  folderMove(id: string, parentId: string | null, position: Position): Promise<CommandResult<null>> {
    return envelope<null>(invoke("folder_move", { id, parentId, position }));
  },
  folderDelete(id: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("folder_delete", { id }));
  },
  folderOpenTaskCount(folderId: string | null): Promise<CommandResult<number>> {
    return envelope<number>(invoke("folder_open_task_count", { folderId }));
  },
  task(id: string): Promise<CommandResult<Task | null>> {
    return envelope<Task | null>(invoke("task", { id }));
  },
  tasksInFolder(folderId: string | null): Promise<CommandResult<Task[]>> {
    return envelope<Task[]>(invoke("tasks_in_folder", { folderId }));
  },
  /** Задачи папки вместе с подзадачами — весь список раздела одним запросом. */
  folderTasks(folderId: string | null, sort: TaskSort, descending: boolean, timezone: string): Promise<CommandResult<Task[]>> {
    return envelope<Task[]>(invoke("folder_tasks", { folderId, sort, descending, timezone }));
  },
  subtasks(parentId: string): Promise<CommandResult<Task[]>> {
    return envelope<Task[]>(invoke("subtasks", { parentId }));
  },
  taskCreate(task: NewTaskInput): Promise<CommandResult<Task>> {
    return envelope<Task>(invoke("task_create", { task }));
  },
  taskSetTitle(id: string, title: string): Promise<CommandResult<Task>> {
    return envelope<Task>(invoke("task_set_title", { id, title }));
  },
  taskSetDescription(id: string, description: string | null): Promise<CommandResult<Task>> {
    return envelope<Task>(invoke("task_set_description", { id, description }));
  },
  taskSetColor(id: string, color: string | null): Promise<CommandResult<Task>> {
    return envelope<Task>(invoke("task_set_color", { id, color }));
  },
  taskSetImportance(id: string, importance: number): Promise<CommandResult<Task>> {
    return envelope<Task>(invoke("task_set_importance", { id, importance }));
  },
  taskSetSchedule(id: string, schedule: Schedule): Promise<CommandResult<Task>> {
    return envelope<Task>(invoke("task_set_schedule", { id, schedule }));
  },
  taskSetShowInCalendar(id: string, show: boolean): Promise<CommandResult<Task>> {
    return envelope<Task>(invoke("task_set_show_in_calendar", { id, show }));
  },
  /**
   * Показать задачу в разделе или скрыть её оттуда. `schedule` приходит, когда для показа
   * нужно время (задачу без «с — до» ставят на Timeline): время и флаг — один шаг отмены.
   */
  taskSetShown(id: string, view: TaskView, show: boolean, schedule: Schedule | null = null): Promise<CommandResult<Task>> {
    return envelope<Task>(invoke("task_set_shown", { id, view, show, schedule }));
  },
  /** «Убрать из расписания»: время очищается, задача остаётся в своей папке. */
  taskUnschedule(id: string): Promise<CommandResult<Task>> {
    return envelope<Task>(invoke("task_unschedule", { id }));
  },
  /**
   * Статус задачи: не начата, в работе, готово.
   * У задачи с подзадачами он считается по ним и руками не ставится.
   */
  taskSetStatus(id: string, status: TaskStatus): Promise<CommandResult<Task>> {
    return envelope<Task>(invoke("task_set_status", { id, status }));
  },
  /** Одно перетаскивание — один вызов и один шаг истории. */
  taskMove(id: string, folderId: string | null, parentId: string | null, position: Position = { kind: "last" }): Promise<CommandResult<Task>> {
    return envelope<Task>(invoke("task_move", { id, folderId, parentId, position }));
  },
  taskDelete(id: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("task_delete", { id }));
  },
  recurrence(taskId: string): Promise<CommandResult<Recurrence | null>> {
    return envelope<Recurrence | null>(invoke("recurrence", { taskId }));
  },
  taskSetRecurrence(taskId: string, rrule: string, timezone: string): Promise<CommandResult<Recurrence>> {
    return envelope<Recurrence>(invoke("task_set_recurrence", { taskId, rrule, timezone }));
  },
  taskClearRecurrence(taskId: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("task_clear_recurrence", { taskId }));
  },
  /**
   * Всё, что занимает время в окне дат: обычные задачи и вхождения повторяющихся.
   * Пояс нужен режиму «весь день»: календарная дата без пояса не превращается в момент.
   * `view` — отбор раздела: только задачи с его поднятым флагом; пусто — всё.
   */
  windowItems(fromMs: number, toMs: number, timezone: string, view: TaskView | null = null): Promise<CommandResult<WindowItem[]>> {
    return envelope<WindowItem[]>(invoke("window_items", { fromMs, toMs, timezone, view }));
  },
  /** Невыполненные дедлайны со сроком до `before_ms` — группа «Дедлайны» на «Доме». */
  overdueDeadlines(beforeMs: number, timezone: string): Promise<CommandResult<WindowItem[]>> {
    return envelope<WindowItem[]>(invoke("overdue_deadlines", { beforeMs, timezone }));
  },
  /**
   * Вхождения всех повторяющихся задач в окне дат — окно задаётся миллисекундами UTC.
   * Границы приходят обычными числами: целые миллисекунды представимы точно.
   */
  occurrencesInWindow(fromMs: number, toMs: number): Promise<CommandResult<Occurrence[]>> {
    return envelope<Occurrence[]>(invoke("occurrences_in_window", { fromMs, toMs }));
  },
  taskOccurrences(taskId: string, fromMs: number, toMs: number): Promise<CommandResult<Occurrence[]>> {
    return envelope<Occurrence[]>(invoke("task_occurrences", { taskId, fromMs, toMs }));
  },
  /** Ближайшее вхождение — то, что показывается в списке Задач. */
  nextOccurrence(taskId: string, fromMs: number): Promise<CommandResult<Occurrence | null>> {
    return envelope<Occurrence | null>(invoke("next_occurrence", { taskId, fromMs }));
  },
  occurrenceSkip(taskId: string, date: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("occurrence_skip", { taskId, date }));
  },
  occurrenceEdit(taskId: string, date: string, patch: OccurrencePatch): Promise<CommandResult<null>> {
    return envelope<null>(invoke("occurrence_edit", { taskId, date, patch }));
  },
  occurrenceRestore(taskId: string, date: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("occurrence_restore", { taskId, date }));
  },
  occurrenceSetStatus(taskId: string, date: string, status: TaskStatus): Promise<CommandResult<null>> {
    return envelope<null>(invoke("occurrence_set_status", { taskId, date, status }));
  },
  /** Правка «это и следующие»: серия разрезается на две. */
  recurrenceSplit(taskId: string, fromDate: string, patch: OccurrencePatch): Promise<CommandResult<Task>> {
    return envelope<Task>(invoke("recurrence_split", { taskId, fromDate, patch }));
  },
  habits(includeArchived: boolean = false): Promise<CommandResult<Habit[]>> {
    return envelope<Habit[]>(invoke("habits", { includeArchived }));
  },
  habit(id: string): Promise<CommandResult<Habit>> {
    return envelope<Habit>(invoke("habit", { id }));
  },
  habitCreate(habit: NewHabitInput): Promise<CommandResult<Habit>> {
    return envelope<Habit>(invoke("habit_create", { habit }));
  },
  habitUpdate(id: string, patch: HabitPatch): Promise<CommandResult<Habit>> {
    return envelope<Habit>(invoke("habit_update", { id, patch }));
  },
  habitSetArchived(id: string, archived: boolean): Promise<CommandResult<null>> {
    return envelope<null>(invoke("habit_set_archived", { id, archived }));
  },
  habitDelete(id: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("habit_delete", { id }));
  },
  habitMove(id: string, position: Position): Promise<CommandResult<null>> {
    return envelope<null>(invoke("habit_move", { id, position }));
  },
  /** Отметка за день. Пустое значение снимает её: «нет записи» — не то же, что 0. */
  habitSetEntry(habitId: string, day: string, value: number | null, today: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("habit_set_entry", { habitId, day, value, today }));
  },
  habitWindow(fromDay: string, toDay: string, today: string, includeArchived: boolean = false): Promise<CommandResult<HabitWindowRow[]>> {
    return envelope<HabitWindowRow[]>(invoke("habit_window", { fromDay, toDay, today, includeArchived }));
  },
  habitStats(habitId: string, fromDay: string, toDay: string, today: string): Promise<CommandResult<HabitStats>> {
    return envelope<HabitStats>(invoke("habit_stats", { habitId, fromDay, toDay, today }));
  },
  habitEntryCount(habitId: string): Promise<CommandResult<number>> {
    return envelope<number>(invoke("habit_entry_count", { habitId }));
  },
  focusRunning(): Promise<CommandResult<FocusSession | null>> {
    return envelope<FocusSession | null>(invoke("focus_running", {}));
  },
  focusStart(kind: FocusKind, taskId: string | null, targetMs: number | null = null): Promise<CommandResult<FocusSession>> {
    return envelope<FocusSession>(invoke("focus_start", { kind, taskId, targetMs }));
  },
  focusPause(): Promise<CommandResult<FocusSession>> {
    return envelope<FocusSession>(invoke("focus_pause", {}));
  },
  focusResume(): Promise<CommandResult<FocusSession>> {
    return envelope<FocusSession>(invoke("focus_resume", {}));
  },
  focusStop(): Promise<CommandResult<FocusSession>> {
    return envelope<FocusSession>(invoke("focus_stop", {}));
  },
  focusDiscard(): Promise<CommandResult<null>> {
    return envelope<null>(invoke("focus_discard", {}));
  },
  focusSessionAdd(kind: FocusKind, startedAt: number, endedAt: number, taskId: string | null, note: string | null): Promise<CommandResult<FocusSession>> {
    return envelope<FocusSession>(invoke("focus_session_add", { kind, startedAt, endedAt, taskId, note }));
  },
  focusSessionUpdate(id: string, patch: FocusPatch): Promise<CommandResult<FocusSession>> {
    return envelope<FocusSession>(invoke("focus_session_update", { id, patch }));
  },
  /** Переставляет сессию в ручном порядке колонки «Сегодня». */
  focusSessionMove(id: string, position: Position): Promise<CommandResult<null>> {
    return envelope<null>(invoke("focus_session_move", { id, position }));
  },
  focusSessionDelete(id: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("focus_session_delete", { id }));
  },
  focusSessions(fromMs: number, toMs: number, timezone: string): Promise<CommandResult<FocusSession[]>> {
    return envelope<FocusSession[]>(invoke("focus_sessions", { fromMs, toMs, timezone }));
  },
  focusDayTotals(fromDay: string, toDay: string, timezone: string): Promise<CommandResult<FocusDayPart[]>> {
    return envelope<FocusDayPart[]>(invoke("focus_day_totals", { fromDay, toDay, timezone }));
  },
  focusTaskTotals(fromMs: number, toMs: number, timezone: string): Promise<CommandResult<FocusTaskTotal[]>> {
    return envelope<FocusTaskTotal[]>(invoke("focus_task_totals", { fromMs, toMs, timezone }));
  },
  /** Время Фокуса по задачам за всё время — значок и полоса факта на блоках Timeline. */
  focusTaskTimes(taskIds: string[]): Promise<CommandResult<FocusTaskTime[]>> {
    return envelope<FocusTaskTime[]>(invoke("focus_task_times", { taskIds }));
  },
  focusSummary(fromMs: number, toMs: number, timezone: string): Promise<CommandResult<FocusSummary>> {
    return envelope<FocusSummary>(invoke("focus_summary", { fromMs, toMs, timezone }));
  },
  /** Сохраняет привычки за период. Возвращает путь или пусто, если отменили. */
  habitsCsvSave(request: HabitsCsvRequest): Promise<CommandResult<string | null>> {
    return envelope<string | null>(invoke("habits_csv_save", { request }));
  },
  /** Сохраняет сессии фокуса за период. */
  focusCsvSave(fromMs: number, toMs: number, timezone: string, separator: CsvSeparator, suggestedName: string): Promise<CommandResult<string | null>> {
    return envelope<string | null>(invoke("focus_csv_save", { fromMs, toMs, timezone, separator, suggestedName }));
  },
  accountStatus(): Promise<CommandResult<AccountStatus>> {
    return envelope<AccountStatus>(invoke("account_status", {}));
  },
  /** Сверка с сервером сейчас (кнопка «Синхронизировать»). Фоновая сверка при этом ждёт. */
  syncNow(): Promise<CommandResult<SyncReport>> {
    return envelope<SyncReport>(invoke("sync_now", {}));
  },
  syncStatus(): Promise<CommandResult<SyncStatus>> {
    return envelope<SyncStatus>(invoke("sync_status", {}));
  },
  syncUsage(): Promise<CommandResult<SyncUsage>> {
    return envelope<SyncUsage>(invoke("sync_usage", {}));
  },
  /**
   * Повод свериться: интерфейс перешёл в другой раздел. Сверку делает фоновый поток,
   * и не чаще раза в десять секунд; команда возвращается сразу.
   */
  syncNudge(): Promise<null> {
    return invoke("sync_nudge", {}) as Promise<null>;
  },
  /** Название этого устройства по умолчанию: имя компьютера или «Телефон». */
  accountDeviceName(): Promise<string> {
    return invoke("account_device_name", {}) as Promise<string>;
  },
  accountPasswordCheck(password: string, email: string): Promise<CommandResult<PasswordCheck>> {
    return envelope<PasswordCheck>(invoke("account_password_check", { password, email }));
  },
  accountRegister(input: RegisterInput): Promise<CommandResult<AccountStatus>> {
    return envelope<AccountStatus>(invoke("account_register", { input }));
  },
  accountLogin(input: LoginInput): Promise<CommandResult<LoginOutcome>> {
    return envelope<LoginOutcome>(invoke("account_login", { input }));
  },
  accountLogout(): Promise<CommandResult<LogoutOutcome>> {
    return envelope<LogoutOutcome>(invoke("account_logout", {}));
  },
  accountReset(input: ResetInput): Promise<CommandResult<LoginOutcome>> {
    return envelope<LoginOutcome>(invoke("account_reset", { input }));
  },
  accountPasswordChange(input: PasswordChangeInput): Promise<CommandResult<null>> {
    return envelope<null>(invoke("account_password_change", { input }));
  },
  accountDevices(): Promise<CommandResult<AccountDevice[]>> {
    return envelope<AccountDevice[]>(invoke("account_devices", {}));
  },
  accountDeviceRevoke(id: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("account_device_revoke", { id }));
  },
  /**
   * Команды, которые обращаются к хранилищу ключа, асинхронные: на Android ответ приходит
   * из кода хранилища на Kotlin, и ждать его в главном потоке нельзя.
   */
  backupStatus(): Promise<CommandResult<BackupStatus>> {
    return envelope<BackupStatus>(invoke("backup_status", {}));
  },
  /** Выпускает новые слова. Сохраняются они только после подтверждения. */
  backupWordsNew(): Promise<CommandResult<NewWords>> {
    return envelope<NewWords>(invoke("backup_words_new", {}));
  },
  /**
   * Вывод ключа из слов занимает около полсекунды, поэтому такие команды асинхронные:
   * окно в это время не замирает.
   */
  backupWordsConfirm(checks: WordCheck[]): Promise<CommandResult<null>> {
    return envelope<null>(invoke("backup_words_confirm", { checks }));
  },
  backupWordsCancel(): Promise<null> {
    return invoke("backup_words_cancel", {}) as Promise<null>;
  },
  backupUnlock(words: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("backup_unlock", { words }));
  },
  backupWordsVerify(words: string): Promise<CommandResult<boolean>> {
    return envelope<boolean>(invoke("backup_words_verify", { words }));
  },
  backupCheckSnooze(): Promise<CommandResult<null>> {
    return envelope<null>(invoke("backup_check_snooze", {}));
  },
  /** Спрашивает, куда положить копию, и пишет её. Возвращает путь или пусто, если отменили. */
  backupSave(suggestedName: string): Promise<CommandResult<string | null>> {
    return envelope<string | null>(invoke("backup_save", { suggestedName }));
  },
  /** Спрашивает файл копии и читает его заголовок. Путь запоминается для восстановления. */
  backupPick(): Promise<CommandResult<BackupInfo | null>> {
    return envelope<BackupInfo | null>(invoke("backup_pick", {}));
  },
  /**
   * Заменяет все данные данными выбранной копии. Слова — только если ключа этой копии
   * на устройстве нет.
   */
  backupRestore(words: string | null): Promise<CommandResult<null>> {
    return envelope<null>(invoke("backup_restore", { words }));
  },
  /**
   * Список роадмэпов со счётчиками и границами дат. Пояс нужен, чтобы сказать,
   * в какой день попадает задача, заданная моментом времени.
   */
  roadmaps(timezone: string): Promise<CommandResult<RoadmapSummary[]>> {
    return envelope<RoadmapSummary[]>(invoke("roadmaps", { timezone }));
  },
  roadmapCreate(name: string, position: Position = { kind: "last" }): Promise<CommandResult<Roadmap>> {
    return envelope<Roadmap>(invoke("roadmap_create", { name, position }));
  },
  roadmapRename(id: string, name: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("roadmap_rename", { id, name }));
  },
  roadmapMove(id: string, position: Position): Promise<CommandResult<null>> {
    return envelope<null>(invoke("roadmap_move", { id, position }));
  },
  roadmapDelete(id: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("roadmap_delete", { id }));
  },
  /**
   * Оболочки роадмэпа со стрелками, задачами и вычисленными границами — один запрос
   * на весь холст: отдельными вызовами экран собирался бы по частям и мигал.
   */
  roadmapBoard(roadmapId: string, timezone: string): Promise<CommandResult<RoadmapBoard>> {
    return envelope<RoadmapBoard>(invoke("roadmap_board", { roadmapId, timezone }));
  },
  /** Роадмэпы с оболочками для подменю «Добавить в…». */
  roadmapTargets(taskId: string | null): Promise<CommandResult<RoadmapTarget[]>> {
    return envelope<RoadmapTarget[]>(invoke("roadmap_targets", { taskId }));
  },
  taskMilestones(taskId: string): Promise<CommandResult<string[]>> {
    return envelope<string[]>(invoke("task_milestones", { taskId }));
  },
  milestoneCreate(roadmapId: string, title: string, canvasX: number, canvasY: number): Promise<CommandResult<Milestone>> {
    return envelope<Milestone>(invoke("milestone_create", { roadmapId, title, canvasX, canvasY }));
  },
  /** В `patch` пропущенное поле значит «не трогать», а `null` — «стереть». */
  milestoneUpdate(id: string, patch: MilestonePatch): Promise<CommandResult<Milestone>> {
    return envelope<Milestone>(invoke("milestone_update", { id, patch }));
  },
  milestoneMove(id: string, position: Position): Promise<CommandResult<null>> {
    return envelope<null>(invoke("milestone_move", { id, position }));
  },
  /** Удаляет оболочку. Задачи остаются в своих папках, Timeline и Календаре. */
  milestoneDelete(id: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("milestone_delete", { id }));
  },
  milestoneAddTask(milestoneId: string, taskId: string, position: Position = { kind: "last" }): Promise<CommandResult<null>> {
    return envelope<null>(invoke("milestone_add_task", { milestoneId, taskId, position }));
  },
  milestoneRemoveTask(milestoneId: string, taskId: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("milestone_remove_task", { milestoneId, taskId }));
  },
  /** Быстрый ввод «Задача…» внутри оболочки. */
  milestoneTaskCreate(milestoneId: string, title: string): Promise<CommandResult<Task>> {
    return envelope<Task>(invoke("milestone_task_create", { milestoneId, title }));
  },
  /** Задача с датами сразу в оболочке: протяжка по строке этапа на Ганте. Один шаг отмены. */
  milestoneTaskCreateDated(milestoneId: string, title: string, startDate: string, endDate: string): Promise<CommandResult<Task>> {
    return envelope<Task>(invoke("milestone_task_create_dated", { milestoneId, title, startDate, endDate }));
  },
  milestoneLinkAdd(fromId: string, toId: string): Promise<CommandResult<MilestoneLink>> {
    return envelope<MilestoneLink>(invoke("milestone_link_add", { fromId, toId }));
  },
  milestoneLinkRemove(id: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("milestone_link_remove", { id }));
  },
  /**
   * Сдвигает все задачи оболочки на столько календарных дней — одним шагом истории.
   * Возвращает, сколько задач сдвинулось: у задач без дат сдвигать нечего.
   */
  milestoneShift(id: string, days: number, timezone: string): Promise<CommandResult<number>> {
    return envelope<number>(invoke("milestone_shift", { id, days, timezone }));
  },
  /** Переносит одну задачу на столько календарных дней — полоса задачи в Ганте. */
  taskShift(id: string, days: number, timezone: string): Promise<CommandResult<Task>> {
    return envelope<Task>(invoke("task_shift", { id, days, timezone }));
  },
  /** Ставит задаче календарные границы: растягивание полосы и перенос со списка «без даты». */
  taskSetBounds(id: string, startDate: string, endDate: string, timezone: string): Promise<CommandResult<Task>> {
    return envelope<Task>(invoke("task_set_bounds", { id, startDate, endDate, timezone }));
  },
  templates(): Promise<CommandResult<TemplateSummary[]>> {
    return envelope<TemplateSummary[]>(invoke("templates", {}));
  },
  /** Шаблон целиком: секции, пункты и история прогонов — один запрос на весь экран. */
  template(id: string): Promise<CommandResult<TemplateView>> {
    return envelope<TemplateView>(invoke("template", { id }));
  },
  templateCreate(name: string, position: Position = { kind: "last" }): Promise<CommandResult<Template>> {
    return envelope<Template>(invoke("template_create", { name, position }));
  },
  /** В `patch` пропущенное поле значит «не трогать», а `null` — «стереть». */
  templateUpdate(id: string, patch: TemplatePatch): Promise<CommandResult<null>> {
    return envelope<null>(invoke("template_update", { id, patch }));
  },
  templateMove(id: string, position: Position): Promise<CommandResult<null>> {
    return envelope<null>(invoke("template_move", { id, position }));
  },
  /** Удаляет шаблон с секциями и пунктами. Прогоны остаются в истории. */
  templateDelete(id: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("template_delete", { id }));
  },
  templateDuplicate(id: string): Promise<CommandResult<Template>> {
    return envelope<Template>(invoke("template_duplicate", { id }));
  },
  sectionCreate(templateId: string, title: string): Promise<CommandResult<TemplateSection>> {
    return envelope<TemplateSection>(invoke("section_create", { templateId, title }));
  },
  sectionRename(id: string, title: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("section_rename", { id, title }));
  },
  /** Удаляет секцию; её пункты переезжают в шаблон вне секций. */
  sectionDelete(id: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("section_delete", { id }));
  },
  itemCreate(templateId: string, sectionId: string | null, text: string, position: Position = { kind: "last" }): Promise<CommandResult<TemplateItem>> {
    return envelope<TemplateItem>(invoke("item_create", { templateId, sectionId, text, position }));
  },
  itemRename(id: string, text: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("item_rename", { id, text }));
  },
  itemMove(id: string, sectionId: string | null, position: Position): Promise<CommandResult<null>> {
    return envelope<null>(invoke("item_move", { id, sectionId, position }));
  },
  itemDelete(id: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("item_delete", { id }));
  },
  /**
   * «Использовать»: копия пунктов шаблона в новый прогон. День приходит из интерфейса —
   * какой сегодня день, ядро не угадывает.
   */
  runStart(templateId: string, runDate: string, name: string | null = null): Promise<CommandResult<Run>> {
    return envelope<Run>(invoke("run_start", { templateId, runDate, name }));
  },
  run(id: string): Promise<CommandResult<RunView>> {
    return envelope<RunView>(invoke("run", { id }));
  },
  runs(): Promise<CommandResult<RunSummary[]>> {
    return envelope<RunSummary[]>(invoke("runs", {}));
  },
  runRename(id: string, name: string | null): Promise<CommandResult<null>> {
    return envelope<null>(invoke("run_rename", { id, name }));
  },
  runItemCheck(id: string, checked: boolean): Promise<CommandResult<null>> {
    return envelope<null>(invoke("run_item_check", { id, checked }));
  },
  /** «Отметить всё» и «Сбросить» — один шаг истории на весь прогон. */
  runCheckAll(runId: string, checked: boolean): Promise<CommandResult<number>> {
    return envelope<number>(invoke("run_check_all", { runId, checked }));
  },
  runItemAdd(runId: string, sectionTitle: string | null, text: string): Promise<CommandResult<RunItem>> {
    return envelope<RunItem>(invoke("run_item_add", { runId, sectionTitle, text }));
  },
  runItemDelete(id: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("run_item_delete", { id }));
  },
  /** «Добавить в шаблон»: разовый пункт прогона становится пунктом эталона. */
  runItemToTemplate(id: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("run_item_to_template", { id }));
  },
  runFinish(id: string, finished: boolean): Promise<CommandResult<null>> {
    return envelope<null>(invoke("run_finish", { id, finished }));
  },
  runDelete(id: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("run_delete", { id }));
  },
  runToTemplate(id: string, name: string): Promise<CommandResult<Template>> {
    return envelope<Template>(invoke("run_to_template", { id, name }));
  },
  /** Лента записок. `query` ищет в тексте и тегах, `tag` оставляет записки с этим тегом. */
  notes(query: string | null = null, tag: string | null = null): Promise<CommandResult<Note[]>> {
    return envelope<Note[]>(invoke("notes", { query, tag }));
  },
  note(id: string): Promise<CommandResult<Note | null>> {
    return envelope<Note | null>(invoke("note", { id }));
  },
  noteTags(): Promise<CommandResult<TagCount[]>> {
    return envelope<TagCount[]>(invoke("note_tags", {}));
  },
  noteCreate(text: string): Promise<CommandResult<Note>> {
    return envelope<Note>(invoke("note_create", { text }));
  },
  /** В `patch` пропущенное поле значит «не трогать», а `null` — «стереть». */
  noteUpdate(id: string, patch: NotePatch): Promise<CommandResult<null>> {
    return envelope<null>(invoke("note_update", { id, patch }));
  },
  noteDelete(id: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("note_delete", { id }));
  },
  /** «Превратить в задачу». Записка остаётся и помнит созданную задачу. */
  noteToTask(id: string, folderId: string | null = null): Promise<CommandResult<Task>> {
    return envelope<Task>(invoke("note_to_task", { id, folderId }));
  },
  /** Каталог. `descending` — «сначала новые» для дат и «от Я к А» для названий. */
  sketches(query: string | null, sort: SketchSort, descending: boolean): Promise<CommandResult<Sketch[]>> {
    return envelope<Sketch[]>(invoke("sketches", { query, sort, descending }));
  },
  sketch(id: string): Promise<CommandResult<Sketch | null>> {
    return envelope<Sketch | null>(invoke("sketch", { id }));
  },
  /** Пустое название — «Без названия». */
  sketchCreate(name: string | null = null): Promise<CommandResult<Sketch>> {
    return envelope<Sketch>(invoke("sketch_create", { name }));
  },
  sketchRename(id: string, name: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("sketch_rename", { id, name }));
  },
  /** Переставляет эскиз в ручном порядке каталога. */
  sketchMove(id: string, position: Position): Promise<CommandResult<null>> {
    return envelope<null>(invoke("sketch_move", { id, position }));
  },
  sketchDuplicate(id: string): Promise<CommandResult<Sketch>> {
    return envelope<Sketch>(invoke("sketch_duplicate", { id }));
  },
  /** Удаляет один или несколько эскизов одним шагом истории. */
  sketchesDelete(ids: string[]): Promise<CommandResult<null>> {
    return envelope<null>(invoke("sketches_delete", { ids }));
  },
  /** JSON сцены Excalidraw. */
  sketchScene(id: string): Promise<CommandResult<string>> {
    return envelope<string>(invoke("sketch_scene", { id }));
  },
  /** Автосохранение сцены и миниатюры. В историю отмены не попадает. */
  sketchSave(id: string, scene: string, thumbnail: string | null): Promise<CommandResult<null>> {
    return envelope<null>(invoke("sketch_save", { id, scene, thumbnail }));
  },
  /** Картинка сцены строкой `data:`. Куда её положить на диске, решает ядро. */
  sketchFilePut(sketchId: string, fileId: string, dataUrl: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("sketch_file_put", { sketchId, fileId, dataUrl }));
  },
  sketchFiles(sketchId: string): Promise<CommandResult<SketchFile[]>> {
    return envelope<SketchFile[]>(invoke("sketch_files", { sketchId }));
  },
  /**
   * Сохраняет один эскиз. Картинку собирает интерфейс (это умеет только Excalidraw),
   * а куда положить файл, спрашивает диалог GTK: путь в интерфейс не уходит.
   * Возвращает путь или пусто, если выбор отменили.
   */
  sketchExportSave(name: string, dataUrl: string): Promise<CommandResult<string | null>> {
    return envelope<string | null>(invoke("sketch_export_save", { name, dataUrl }));
  },
  /**
   * Сохраняет несколько эскизов в одну папку, выбранную пользователем.
   * Совпавшие имена получают номер: «Схема (2).png». Возвращает папку или пусто.
   */
  sketchesExportSave(items: SketchExportItem[]): Promise<CommandResult<string | null>> {
    return envelope<string | null>(invoke("sketches_export_save", { items }));
  },
  /** Поиск задачи по названию во всех папках: окно «Прикрепить к задаче». */
  tasksSearch(query: string | null, limit: number = 50): Promise<CommandResult<Task[]>> {
    return envelope<Task[]>(invoke("tasks_search", { query, limit }));
  },
  taskAttachments(taskId: string): Promise<CommandResult<Attachment[]>> {
    return envelope<Attachment[]>(invoke("task_attachments", { taskId }));
  },
  /** Задачи, к которым прикреплён эскиз, прогон или записка. */
  attachedTasks(kind: AttachmentKind, targetId: string): Promise<CommandResult<Task[]>> {
    return envelope<Task[]>(invoke("attached_tasks", { kind, targetId }));
  },
  /** Прикрепляет к нескольким задачам одним шагом. Возвращает, к скольким — впервые. */
  attach(kind: AttachmentKind, targetId: string, taskIds: string[]): Promise<CommandResult<number>> {
    return envelope<number>(invoke("attach", { kind, targetId, taskIds }));
  },
  detach(taskId: string, kind: AttachmentKind, targetId: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("detach", { taskId, kind, targetId }));
  },
  /** Привычки вместе с отметками — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе. */
  habitsDelete(ids: string[]): Promise<CommandResult<null>> {
    return envelope<null>(invoke("habits_delete", { ids }));
  },
  /** Шаблоны; прогоны остаются в истории — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе. */
  templatesDelete(ids: string[]): Promise<CommandResult<null>> {
    return envelope<null>(invoke("templates_delete", { ids }));
  },
  /** Прогоны вместе с пунктами — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе. */
  runsDelete(ids: string[]): Promise<CommandResult<null>> {
    return envelope<null>(invoke("runs_delete", { ids }));
  },
  /** Сессии фокуса — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе. */
  focusSessionsDelete(ids: string[]): Promise<CommandResult<null>> {
    return envelope<null>(invoke("focus_sessions_delete", { ids }));
  },
  /** Роадмэпы с оболочками; задачи остаются — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе. */
  roadmapsDelete(ids: string[]): Promise<CommandResult<null>> {
    return envelope<null>(invoke("roadmaps_delete", { ids }));
  },
  /** Оболочки; задачи остаются — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе. */
  milestonesDelete(ids: string[]): Promise<CommandResult<null>> {
    return envelope<null>(invoke("milestones_delete", { ids }));
  },
  /** Записки — одним шагом отмены. Выбор нескольких по Ctrl в интерфейсе. */
  notesDelete(ids: string[]): Promise<CommandResult<null>> {
    return envelope<null>(invoke("notes_delete", { ids }));
  },
  undo(): Promise<CommandResult<string | null>> {
    return envelope<string | null>(invoke("undo", {}));
  },
  redo(): Promise<CommandResult<string | null>> {
    return envelope<string | null>(invoke("redo", {}));
  },
  /** Названия шагов для подсказок «Отменить …» и «Повторить …». */
  historyLabels(): Promise<CommandResult<HistoryLabels>> {
    return envelope<HistoryLabels>(invoke("history_labels", {}));
  },
  /** Щелчок по мини-окну: открыть приложение. На телефоне мини-окна нет. */
  focusMiniOpen(): Promise<null> {
    return invoke("focus_mini_open", {}) as Promise<null>;
  },
  /**
   * Меню мини-окна: «Скрыть» (до конца идущей сессии) или «Не показывать»
   * (та же настройка, что в Настройках).
   */
  focusMiniHide(forever: boolean): Promise<CommandResult<null>> {
    return envelope<null>(invoke("focus_mini_hide", { forever }));
  },
  trayMenu(action: TrayAction): Promise<null> {
    return invoke("tray_menu", { action }) as Promise<null>;
  },
  autostart(): Promise<AutostartState> {
    return invoke("autostart", {}) as Promise<AutostartState>;
  },
  autostartSet(on: boolean): Promise<CommandResult<null>> {
    return envelope<null>(invoke("autostart_set", { on }));
  },
  /**
   * Итог последней проверки обновлений без новой проверки: проверка при запуске могла
   * закончиться раньше, чем открылся интерфейс.
   */
  updateState(): Promise<UpdateState | null> {
    return invoke("update_state", {}) as Promise<UpdateState | null>;
  },
  /** Проверить обновления сейчас — кнопка в Настройках. */
  updateCheck(): Promise<UpdateState> {
    return invoke("update_check", {}) as Promise<UpdateState>;
  },
  /**
   * ПК: скачать и поставить найденное обновление, затем перезапуск. Телефон: открыть
   * страницу загрузок.
   */
  updateInstall(): Promise<CommandResult<null>> {
    return envelope<null>(invoke("update_install", {}));
  },
  /**
   * Картинка из системного буфера обмена как data URL (PNG, JPEG, GIF или WebP) или null —
   * для вставки в эскиз: веб-вид сам картинки из буфера страницам не отдаёт.
   */
  clipboardPicture(): Promise<string | null> {
    return invoke("clipboard_picture", {}) as Promise<string | null>;
  },
  /**
   * Кладёт PNG (data URL) в системный буфер обмена — «В буфер» в экспорте эскиза: веб-вид
   * страницам картинки в буфер не пускает. Ошибка — текст для пользователя.
   */
  clipboardPicturePut(dataUrl: string): Promise<CommandResult<null>> {
    return envelope<null>(invoke("clipboard_picture_put", { dataUrl }));
  },
};

export const events = {
  coreChanged: typedEvent<CoreChanged>("core-changed"),
  syncFinished: typedEvent<SyncFinished>("sync-finished"),
  updateState: typedEvent<UpdateState>("update-state"),
};
