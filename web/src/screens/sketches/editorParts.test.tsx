import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

const fake = await vi.hoisted(async () => {
  const { setTestZone } = await import("../../test/testZone");
  setTestZone();
  return (await import("../../test/fakeBridge")).installFakeBridge();
});

// The drawing editor does not run under jsdom: the export itself is stood in for, the
// panel's own handling of it is what these tests look at.
const exportImage = vi.fn(async (..._args: unknown[]) => "data:image/png;base64,iVBORw0KGgo=");
vi.mock("./sketchModule", () => ({
  exportImage: (...args: unknown[]) => exportImage(...args),
  exportPreview: async () => null,
  exportSize: () => ({ width: 264, height: 164 }),
}));

const { SketchToolbar } = await import("./SketchToolbar");
const { SketchPropsPanel, opacityLabel } = await import("./SketchPropsPanel");
const { ExportPanel } = await import("./ExportPanel");
const { AttachedTasksButton } = await import("./SketchAttach");
const { ZoomBar } = await import("./SketchBars");
const OPTIONS = { format: "png", scale: 2, background: true, dark: false, onlySelected: false } as const;

const settle = () => act(async () => { for (let i = 0; i < 20; i++) await Promise.resolve(); });

describe("the tool bar", () => {
  it("shows every tool with its icon, named and titled with its key, in three groups", () => {
    render(<SketchToolbar active="rectangle" narrow={false} onChoose={() => {}} />);
    const bar = screen.getByRole("toolbar", { name: "Инструменты" });
    const buttons = within(bar).getAllByRole("button");
    expect(buttons.map((b) => b.getAttribute("aria-label"))).toEqual([
      "Выделение · V", "Рука · H", "Карандаш · P", "Прямоугольник · R", "Эллипс · O", "Ромб · D", "Стрелка · A",
      "Линия · L", "Текст · T", "Картинка · I", "Ластик · E", "Лазерная указка · K",
    ]);
    for (const b of buttons) {
      expect(b.querySelector("svg.ic")).not.toBeNull();
      expect(b.title).toBe(b.getAttribute("aria-label"));
    }
    expect(buttons[3].textContent).toBe("R");
    expect(bar.querySelectorAll(".sk-divider")).toHaveLength(2);
    expect(buttons.filter((b) => b.getAttribute("aria-pressed") === "true").map((b) => b.title)).toEqual(["Прямоугольник · R"]);
  });

  it("chooses a tool without taking the focus from the drawing", () => {
    const onChoose = vi.fn();
    render(<SketchToolbar active="selection" narrow={false} onChoose={onChoose} />);
    const pencil = screen.getByRole("button", { name: "Карандаш · P" });
    expect(fireEvent.pointerDown(pencil)).toBe(false);
    fireEvent.click(pencil);
    expect(onChoose).toHaveBeenCalledWith("freedraw");
  });

  it.each([
    ["a tool of the bar", "arrow", "false"],
    ["a tool of the menu", "ellipse", "true"],
  ])("on phones, with %s active, «Ещё инструменты» pressed is %s", (_case, active, pressed) => {
    render(<SketchToolbar active={active} narrow onChoose={() => {}} />);
    const bar = screen.getByRole("toolbar", { name: "Инструменты" });
    expect(within(bar).getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual([
      "Выделение · V", "Карандаш · P", "Прямоугольник · R", "Стрелка · A", "Текст · T", "Ещё инструменты",
    ]);
    expect(screen.getByRole("button", { name: "Ещё инструменты" }).getAttribute("aria-pressed")).toBe(pressed);
  });

  it("on phones offers the other seven tools in a menu, with icon and label", () => {
    const onChoose = vi.fn();
    render(<SketchToolbar active="selection" narrow onChoose={onChoose} />);
    fireEvent.click(screen.getByRole("button", { name: "Ещё инструменты" }));
    expect(screen.getByRole("button", { name: "Ещё инструменты" }).getAttribute("aria-pressed")).toBe("true");
    const items = within(screen.getByRole("menu", { name: "Ещё инструменты" })).getAllByRole("menuitem");
    expect(items.map((i) => i.textContent)).toEqual(["Рука", "Эллипс", "Ромб", "Линия", "Картинка", "Ластик", "Лазерная указка"]);
    expect(items.every((i) => i.querySelector("svg.ic"))).toBe(true);
    fireEvent.click(items[5]);
    expect(onChoose).toHaveBeenCalledWith("eraser");
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("the properties panel", () => {
  const flags = { fillable: false, roughable: false, lined: false, textual: false };
  function show(view: object, selected = true) {
    const onChange = vi.fn();
    const onLayer = vi.fn();
    render(<SketchPropsPanel title="прямоугольник" view={{ ...flags, ...view }} selected={selected} onChange={onChange} onLayer={onLayer} />);
    return { onChange, onLayer, panel: screen.getByRole("group", { name: "Свойства: прямоугольник" }) };
  }
  const sections = (panel: HTMLElement) => [...panel.querySelectorAll(".sk-prop-title")].map((t) => t.textContent);

  it.each([
    ["a rectangle", { fillable: true, roughable: true, lined: true }, true, ["Линия", "Заливка", "Толщина и стиль", "Прозрачность", "Слои"]],
    ["a text", { textual: true }, true, ["Цвет", "Текст", "Прозрачность", "Слои"]],
    ["the pencil with nothing selected", { lined: true }, false, ["Линия", "Толщина и стиль", "Прозрачность"]],
  ])("shows the sections for %s", (_case, view, selected, titles) => {
    expect(sections(show(view, selected).panel)).toEqual(titles);
  });

  it.each([
    ["a stroke swatch", "Линия", "sky", { stroke: "sky" }],
    ["the ink", "Линия", "Чернила", { stroke: "ink" }],
    ["no fill", "Заливка", "Без заливки", { fill: "none" }],
    ["a fill swatch", "Заливка", "rose", { fill: "rose" }],
    ["the width", "Толщина", "Жирная", { strokeWidth: 4 }],
    ["the dashes", "Штрих", "Пунктир", { strokeStyle: "dashed" }],
    ["the roughness", "Характер линии", "Строго ровная", { roughness: 0 }],
    ["a text size", "Размер текста", "Размер XL", { fontSize: 36 }],
    ["the code font", "Шрифт", "Код", { fontFamily: 8 }],
    ["centred text", "Выравнивание", "По центру", { textAlign: "center" }],
  ])("choosing %s changes the style", (_case, group, name, change) => {
    const { onChange, panel } = show({ fillable: true, roughable: true, lined: true, textual: true });
    const buttons = within(panel).getAllByRole("group", { name: group });
    // "Заливка" names both the swatches and the fill style switch; the swatches come first.
    fireEvent.click(within(buttons[0]).getByRole("button", { name }));
    expect(onChange).toHaveBeenCalledWith(change);
  });

  it("switches the fill style", () => {
    const { onChange, panel } = show({ fillable: true, fillStyle: "hachure" });
    const switcher = within(panel).getAllByRole("group", { name: "Заливка" })[1];
    expect(within(switcher).getByRole("button", { name: "Штриховка" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(within(switcher).getByRole("button", { name: "Сплошная" }));
    expect(onChange).toHaveBeenCalledWith({ fillStyle: "solid" });
  });

  it("marks the shared values, and none where they are mixed", () => {
    const { panel } = show({ lined: true, stroke: "rose", strokeWidth: undefined });
    expect(within(within(panel).getByRole("group", { name: "Линия" })).getByRole("button", { name: "rose" }).getAttribute("aria-pressed")).toBe("true");
    const widths = within(within(panel).getByRole("group", { name: "Толщина" })).getAllByRole("button");
    expect(widths.some((b) => b.getAttribute("aria-pressed") === "true")).toBe(false);
  });

  it.each([
    ["a shared opacity", 60, "60%"],
    ["a mixed opacity", undefined, "—"],
  ])("reads %s", (_case, opacity, label) => {
    expect(opacityLabel(opacity)).toBe(label);
  });

  it("sets the opacity from the slider in steps of ten", () => {
    const { onChange, panel } = show({ opacity: 100 });
    const slider = within(panel).getByRole("slider", { name: "Прозрачность" }) as HTMLInputElement;
    expect([slider.min, slider.max, slider.step]).toEqual(["10", "100", "10"]);
    fireEvent.change(slider, { target: { value: "40" } });
    expect(onChange).toHaveBeenCalledWith({ opacity: 40 });
  });

  it("moves the selection between layers", () => {
    const { onLayer, panel } = show({});
    const layers = within(panel).getByRole("group", { name: "Слои" });
    expect(within(layers).getAllByRole("button").map((b) => b.getAttribute("aria-label"))).toEqual(["На задний план", "Ниже", "Выше", "На передний план"]);
    fireEvent.click(within(layers).getByRole("button", { name: "Выше" }));
    expect(onLayer).toHaveBeenCalledWith("up");
  });

  it("keeps the focus in the drawing when its buttons are pressed", () => {
    const { panel } = show({ lined: true });
    expect(fireEvent.pointerDown(within(panel).getByRole("button", { name: "Средняя" }))).toBe(false);
    expect(fireEvent.pointerDown(within(panel).getByRole("slider"))).toBe(true);
  });
});

describe("«В буфер» and «Сохранить файл»", () => {
  const scene = {
    elements: [{ id: "r", type: "rectangle" }],
    appState: { selectedElementIds: {} },
    files: {},
  } as never;

  beforeEach(() => {
    fake.reset();
    exportImage.mockClear();
  });

  function show(options: object = {}, onSave: () => Promise<boolean> = async () => true) {
    const onClose = vi.fn();
    render(<ExportPanel scene={scene} options={{ ...OPTIONS, ...options }} onOptions={() => {}} onSave={onSave} onClose={onClose} anchor={{ x: 40, y: 40 }} />);
    return onClose;
  }
  const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

  it("hands the program the export as a PNG, even with SVG chosen, and closes the panel", async () => {
    const onClose = show({ format: "svg" });
    fireEvent.click(button("В буфер"));
    await settle();
    expect(exportImage.mock.calls[0][3]).toMatchObject({ format: "png" });
    expect(fake.calls.filter((c) => c.cmd === "clipboard_picture_put").map((c) => c.args))
      .toEqual([{ dataUrl: "data:image/png;base64,iVBORw0KGgo=" }]);
    expect(onClose).toHaveBeenCalled();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    ["the program refuses the copy", "В буфер", "Не удалось скопировать: буфер обмена не принял картинку",
      () => { fake.answer = (cmd) => { if (cmd === "clipboard_picture_put") throw { message: "буфер обмена не принял картинку" }; return null; }; },
      async () => true],
    ["the drawing cannot be exported", "В буфер", "Не удалось скопировать: нет холста",
      () => { exportImage.mockRejectedValueOnce(new Error("нет холста")); }, async () => true],
    ["the file is not written", "Сохранить файл", "Не удалось сохранить: файл не записался: No space left on device",
      () => {}, async () => { throw new Error("файл не записался: No space left on device"); }],
  ])("when %s, the panel stays open and says why under «%s»", async (_case, name, text, arrange, onSave) => {
    arrange();
    const onClose = show({}, onSave);
    fireEvent.click(button(name));
    expect(button("Сохранить файл").disabled).toBe(true);
    await settle();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect([button("В буфер").disabled, button("Сохранить файл").disabled]).toEqual([false, false]);
    // The next try starts without the old reason.
    fake.answer = () => null;
    fireEvent.click(button("В буфер"));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
  });
});

describe("the attached tasks of the open sketch", () => {
  const task = (id: string, title: string) => ({ id, title, color: null, folderId: null, schedule: { kind: "none" } });
  let attached: unknown[] = [];
  beforeEach(() => {
    fake.reset();
    fake.answer = (cmd) => (cmd === "attached_tasks" ? attached : null);
  });

  it.each([
    ["none", 0, false, null],
    ["one, on a wide screen", 1, false, "1 задача"],
    ["three, on a wide screen", 3, false, "3 задачи"],
    ["five, on a phone", 5, true, "5"],
  ])("with %s the count button reads %s", async (_case, n, narrow, text) => {
    attached = Array.from({ length: n }, (_, i) => task(`t${i}`, `Задача ${i}`));
    render(<AttachedTasksButton sketchId="s1" narrow={narrow} onMore={() => {}} />);
    await settle();
    const button = screen.queryByTitle("Эскиз прикреплён к задачам");
    expect(button?.textContent?.trim() ?? null).toBe(text);
  });

  it("lists the tasks in a menu whose last item opens the attach panel", async () => {
    attached = [task("t1", "Ремонт кухни"), task("t2", "Купить плитку")];
    const onMore = vi.fn();
    render(<AttachedTasksButton sketchId="s1" narrow={false} onMore={onMore} />);
    await settle();
    fireEvent.click(screen.getByTitle("Эскиз прикреплён к задачам"));
    const menu = screen.getByRole("menu", { name: "Эскиз прикреплён к задачам" });
    expect(within(menu).getAllByRole("menuitem").map((i) => i.textContent)).toEqual(["Ремонт кухни", "Купить плитку", "Прикрепить ещё…"]);
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Прикрепить ещё…" }));
    expect(onMore).toHaveBeenCalled();
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it("reads the tasks again when the attachments change", async () => {
    attached = [];
    render(<AttachedTasksButton sketchId="s1" narrow={false} onMore={() => {}} />);
    await settle();
    attached = [task("t1", "Ремонт кухни")];
    act(() => fake.emit("core-changed", { kinds: ["attachments"] }));
    await settle();
    expect(screen.getByTitle("Эскиз прикреплён к задачам").textContent?.trim()).toBe("1 задача");
  });
});

describe("the zoom and history bar", () => {
  const names = () => within(screen.getByRole("toolbar", { name: "Масштаб и история" })).getAllByRole("button").map((b) => b.getAttribute("aria-label"));

  it.each([
    ["wide screens", false, ["Уменьшить", "Масштаб 125%, сбросить", "Увеличить", "Вписать всё · Shift 1", "Отменить · Ctrl Z", "Повторить · Ctrl Shift Z"]],
    ["phones", true, ["Вписать всё", "Отменить", "Повторить", "Свойства"]],
  ])("on %s", (_case, narrow, expected) => {
    render(<ZoomBar narrow={narrow} zoom={125} propsAvailable onProps={() => {}} />);
    expect(names()).toEqual(expected);
  });

  it.each([
    ["with a panel to show", true, false, 1],
    ["without one", false, true, 0],
  ])("the phone's «Свойства» %s", (_case, available, disabled, opened) => {
    const onProps = vi.fn();
    render(<ZoomBar narrow zoom={100} propsAvailable={available} onProps={onProps} />);
    const button = screen.getByRole("button", { name: "Свойства" }) as HTMLButtonElement;
    expect(button.disabled).toBe(disabled);
    fireEvent.click(button);
    expect(onProps).toHaveBeenCalledTimes(opened);
  });
});
