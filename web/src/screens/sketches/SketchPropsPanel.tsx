// The properties panel: colours, fill, text, line and opacity of the selection or of new
// items, and the layer order of the selection. Every choice goes through applyStyle.
import type { ReactNode } from "react";
import {
  IconArrowDown, IconArrowUp, IconBringToFront, IconFillCrossHatch, IconFillHatch, IconFillSolid, IconSendToBack,
  IconSloppiness, IconStrokeWidth, IconTextAlign, IconWand,
} from "../../components/icons";
import { PALETTE_ORDER } from "../../components/ui/kit";
import type { LayerMove } from "./sketchModule";
import type { StyleChange, StyleView } from "./style";

type Option<V> = { value: V; label: string; show: ReactNode };

const FILL_STYLES: Option<StyleView["fillStyle"]>[] = [
  { value: "hachure", label: "Штриховка", show: <IconFillHatch /> },
  { value: "cross-hatch", label: "Сетка", show: <IconFillCrossHatch /> },
  { value: "solid", label: "Сплошная", show: <IconFillSolid /> },
];
const FONT_SIZES: Option<number>[] = [
  { value: 16, label: "Размер S", show: "S" },
  { value: 20, label: "Размер M", show: "M" },
  { value: 28, label: "Размер L", show: "L" },
  { value: 36, label: "Размер XL", show: "XL" },
];
// The drawing editor's font families: hand-drawn, normal and code.
const FONTS: Option<number>[] = [
  { value: 5, label: "От руки", show: "От руки" },
  { value: 6, label: "Обычный", show: "Обычный" },
  { value: 8, label: "Код", show: "Код" },
];
const ALIGNS: Option<StyleView["textAlign"]>[] = [
  { value: "left", label: "По левому краю", show: <IconTextAlign side="left" /> },
  { value: "center", label: "По центру", show: <IconTextAlign side="center" /> },
  { value: "right", label: "По правому краю", show: <IconTextAlign side="right" /> },
];
const WIDTHS: Option<number>[] = [
  { value: 1, label: "Тонкая", show: <IconStrokeWidth width={1} /> },
  { value: 2, label: "Средняя", show: <IconStrokeWidth width={2} /> },
  { value: 4, label: "Жирная", show: <IconStrokeWidth width={4} /> },
];
const STROKE_STYLES: Option<StyleView["strokeStyle"]>[] = [
  { value: "solid", label: "Сплошная", show: <IconStrokeWidth width={2} /> },
  { value: "dashed", label: "Пунктир", show: <IconStrokeWidth width={2} dash="5 3" /> },
  { value: "dotted", label: "Точки", show: <IconStrokeWidth width={2} dash="1 3" /> },
];
const ROUGHNESS: Option<number>[] = [
  { value: 0, label: "Строго ровная", show: <IconSloppiness level={0} /> },
  { value: 1, label: "Рукописная", show: <IconSloppiness level={1} /> },
  { value: 2, label: "Небрежная", show: <IconSloppiness level={2} /> },
];
const LAYERS: Option<LayerMove>[] = [
  { value: "toBack", label: "На задний план", show: <IconSendToBack /> },
  { value: "down", label: "Ниже", show: <IconArrowDown /> },
  { value: "up", label: "Выше", show: <IconArrowUp /> },
  { value: "toFront", label: "На передний план", show: <IconBringToFront /> },
];

export function opacityLabel(opacity: number | undefined): string {
  return opacity === undefined ? "—" : `${opacity}%`;
}

function Choices<V>({ label, options, value, onChoose }: { label: string; options: Option<V>[]; value?: V; onChoose: (v: V) => void }) {
  return (
    <div className="sk-prop-row">
      <span className="sk-prop-label">{label}</span>
      <div role="group" aria-label={label} className="sk-choices">
        {options.map((o) => (
          <button key={String(o.value)} type="button" className={o.value === value ? "sk-choice on" : "sk-choice"}
            aria-label={o.label} title={o.label} aria-pressed={value === undefined ? undefined : o.value === value}
            onClick={() => onChoose(o.value)}>
            {o.show}
          </button>
        ))}
      </div>
    </div>
  );
}

function Swatches({ label, first, value, fill, onChoose }: {
  label: string; first: { value: string; label: string }; value?: string; fill: boolean; onChoose: (name: string) => void;
}) {
  const items = [first, ...PALETTE_ORDER.map((c) => ({ value: c, label: c }))];
  return (
    <div role="group" aria-label={label} className="sk-swatches">
      {items.map((s) => (
        <button key={s.value} type="button" aria-label={s.label} title={s.label} aria-pressed={s.value === value}
          className={`sk-swatch${fill ? " fill" : ""} ${s.value === first.value ? `sk-${first.value}` : `c-${s.value}`}${s.value === value ? " on" : ""}`}
          onClick={() => onChoose(s.value)} />
      ))}
    </div>
  );
}

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="sk-prop-sec">
      <div className="sk-prop-title">{title}</div>
      {children}
    </div>
  );
}

export function SketchPropsPanel({ title, view, selected, onChange, onLayer, asGroup = true }: {
  title: string;
  view: StyleView;
  selected: boolean;
  onChange: (change: StyleChange) => void;
  onLayer: (move: LayerMove) => void;
  // In the phone's bottom sheet the sheet itself carries the name.
  asGroup?: boolean;
}) {
  const opacity = view.opacity ?? 100;
  return (
    <div
      className="sk-props"
      role={asGroup ? "group" : undefined}
      aria-label={asGroup ? `Свойства: ${title}` : undefined}
      // Presses on the buttons leave the focus in the drawing; the slider still takes it to slide.
      onPointerDown={(e) => {
        if ((e.target as Element).closest("button")) e.preventDefault();
      }}
    >
      <div className="sk-props-head">Свойства: {title}</div>
      <Section title={view.lined ? "Линия" : "Цвет"}>
        <Swatches label={view.lined ? "Линия" : "Цвет"} first={{ value: "ink", label: "Чернила" }} value={view.stroke} fill={false}
          onChoose={(name) => onChange({ stroke: name as StyleChange["stroke"] })} />
      </Section>
      {view.fillable && (
        <Section title="Заливка">
          <Swatches label="Заливка" first={{ value: "none", label: "Без заливки" }} value={view.fill} fill
            onChoose={(name) => onChange({ fill: name as StyleChange["fill"] })} />
          <Choices label="Заливка" options={FILL_STYLES} value={view.fillStyle} onChoose={(fillStyle) => onChange({ fillStyle })} />
        </Section>
      )}
      {view.textual && (
        <Section title="Текст">
          <Choices label="Размер текста" options={FONT_SIZES} value={view.fontSize} onChoose={(fontSize) => onChange({ fontSize })} />
          <Choices label="Шрифт" options={FONTS} value={view.fontFamily} onChoose={(fontFamily) => onChange({ fontFamily })} />
          <Choices label="Выравнивание" options={ALIGNS} value={view.textAlign} onChoose={(textAlign) => onChange({ textAlign })} />
        </Section>
      )}
      {view.lined && (
        <Section title="Толщина и стиль">
          <Choices label="Толщина" options={WIDTHS} value={view.strokeWidth} onChoose={(strokeWidth) => onChange({ strokeWidth })} />
          <Choices label="Штрих" options={STROKE_STYLES} value={view.strokeStyle} onChoose={(strokeStyle) => onChange({ strokeStyle })} />
          {view.roughable && (
            <Choices label="Характер линии" options={ROUGHNESS} value={view.roughness} onChoose={(roughness) => onChange({ roughness })} />
          )}
        </Section>
      )}
      <Section title="Прозрачность">
        <div className="sk-prop-row">
          <IconWand width={16} height={16} aria-hidden="true" />
          <input type="range" min={10} max={100} step={10} value={opacity} aria-label="Прозрачность"
            onChange={(e) => onChange({ opacity: Number(e.target.value) })} />
          <span className="sk-prop-value">{opacityLabel(view.opacity)}</span>
        </div>
      </Section>
      {selected && (
        <Section title="Слои">
          <div role="group" aria-label="Слои" className="sk-choices">
            {LAYERS.map((o) => (
              <button key={o.value} type="button" className="sk-choice" aria-label={o.label} title={o.label} onClick={() => onLayer(o.value)}>
                {o.show}
              </button>
            ))}
          </div>
        </Section>
      )}
    </div>
  );
}
