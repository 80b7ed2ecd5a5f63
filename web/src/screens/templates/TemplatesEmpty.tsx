// The right side while nothing is opened: what templates are for, and the examples.

import { Button } from "../../components/ui/kit";
import { TEMPLATE_EXAMPLES } from "./templateText";

export function TemplatesEmpty({ onNew, onExample }: { onNew(): void; onExample(name: string): void }) {
  return (
    <section className="tp-empty empty" aria-label="Шаблонов пока нет">
      <h2 className="h3">Шаблонов пока нет</h2>
      <p>Чек-лист для того, что повторяется: сборы, уборка, экзамен. Составишь один раз — дальше жмёшь «Использовать» и отмечаешь.</p>
      <Button variant="primary" onClick={onNew}>Новый шаблон</Button>
      <p className="hint">или начни с примера — его можно переделать</p>
      <div className="tp-chips">
        {TEMPLATE_EXAMPLES.map((name) => (
          <Button key={name} size="sm" onClick={() => onExample(name)}>{name}</Button>
        ))}
      </div>
    </section>
  );
}
