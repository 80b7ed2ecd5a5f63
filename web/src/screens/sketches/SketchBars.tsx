// The editor's zoom and history bar, and the hint on an empty sheet.
import { IconFitAll, IconMinus, IconPlus, IconRedo, IconSettings, IconUndo } from "../../components/icons";
import { Button, Kbd } from "../../components/ui/kit";
import { runCommand } from "./sketchModule";

export function ZoomBar({ narrow, zoom, propsAvailable, onProps }: {
  narrow: boolean;
  zoom: number;
  propsAvailable: boolean;
  onProps: () => void;
}) {
  if (narrow) {
    return (
      <div className="sk-zoombar" role="toolbar" aria-label="Масштаб и история">
        <Button variant="ghost" icon aria-label="Вписать всё" onClick={() => runCommand("fit")}><IconFitAll /></Button>
        <Button variant="ghost" icon aria-label="Отменить" onClick={() => runCommand("undo")}><IconUndo /></Button>
        <Button variant="ghost" icon aria-label="Повторить" onClick={() => runCommand("redo")}><IconRedo /></Button>
        <span className="sk-divider" />
        <Button variant="ghost" icon aria-label="Свойства" disabled={!propsAvailable} onClick={onProps}><IconSettings /></Button>
      </div>
    );
  }
  return (
    <div className="sk-zoombar" role="toolbar" aria-label="Масштаб и история">
      <Button variant="ghost" icon aria-label="Уменьшить" title="Уменьшить" onClick={() => runCommand("zoomOut")}><IconMinus /></Button>
      <Button variant="ghost" aria-label={`Масштаб ${zoom}%, сбросить`} title="Масштаб 100% · Ctrl 0" onClick={() => runCommand("zoomReset")}>{zoom}%</Button>
      <Button variant="ghost" icon aria-label="Увеличить" title="Увеличить" onClick={() => runCommand("zoomIn")}><IconPlus /></Button>
      <Button variant="ghost" icon aria-label="Вписать всё · Shift 1" title="Вписать всё · Shift 1" onClick={() => runCommand("fit")}><IconFitAll /></Button>
      <span className="sk-divider" />
      <Button variant="ghost" icon aria-label="Отменить · Ctrl Z" title="Отменить · Ctrl Z" onClick={() => runCommand("undo")}><IconUndo /></Button>
      <Button variant="ghost" icon aria-label="Повторить · Ctrl Shift Z" title="Повторить · Ctrl Shift Z" onClick={() => runCommand("redo")}><IconRedo /></Button>
    </div>
  );
}

// The keys of the wide hint, each key cap with what it does.
const HINT_KEYS: readonly (readonly [string, string])[] = [
  ["P", "карандаш"], ["R", "прямоугольник"], ["A", "стрелка"], ["Ctrl V", "вставить картинку"],
];

export function EmptyHint({ narrow }: { narrow: boolean }) {
  return (
    <div className="sk-hint" aria-hidden="true">
      <div className="sk-hint-title">Чистый лист</div>
      {narrow ? (
        <p>Выбери инструмент внизу и рисуй пальцем. Двумя пальцами холст двигается и масштабируется.</p>
      ) : (
        <>
          <p>Выбери инструмент сверху или просто начни рисовать карандашом. Двойной клик — надпись.</p>
          <p className="sk-hint-keys">
            {HINT_KEYS.map(([key, what]) => (
              <span key={key} className="sk-hint-key"><Kbd>{key}</Kbd> {what}</span>
            ))}
          </p>
        </>
      )}
    </div>
  );
}
